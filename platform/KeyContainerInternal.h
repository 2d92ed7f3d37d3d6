#pragma once

// Container files for the PFX functions. Implementation detail of platform/.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/CertStore.h"
#include "platform/OpenSsl.h"

namespace velko::platform::keys {

struct ContainerInfo {
    KeyProviderKind kind = KeyProviderKind::CryptoApi;
    std::uint32_t keySpec = kAtSignature;
    bool exportable = false;
};

std::filesystem::path containerFile(const std::wstring& containerName);

// Writes a new container; never replaces one. 0 or the stand-in error code
// (NTE_EXISTS when the container is already there).
std::uint32_t createContainer(const std::wstring& containerName, EVP_PKEY* key, const ContainerInfo& info);

struct LoadedKey {
    ossl::EvpPkeyPtr key;
    ContainerInfo info;
};
// NTE_BAD_KEYSET when the container is missing or cannot be read.
std::optional<LoadedKey> loadContainer(const std::wstring& containerName, std::uint32_t& error);

}  // namespace velko::platform::keys
