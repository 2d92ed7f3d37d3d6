#pragma once

// Certificate chains over the current user's stores: "ROOT" holds the trust
// anchors, "CA", "MY" and "AddressBook" the certificates a chain may pass
// through. The result carries the trust-error bits of the Windows chain
// engine, with every problem found on the way, not only the first.

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "platform/CertStore.h"

namespace velko::platform {

namespace trust {
constexpr std::uint32_t NoError = 0;
constexpr std::uint32_t IsNotTimeValid = 0x1;
constexpr std::uint32_t IsRevoked = 0x4;
constexpr std::uint32_t IsNotSignatureValid = 0x8;
constexpr std::uint32_t IsNotValidForUsage = 0x10;
constexpr std::uint32_t IsUntrustedRoot = 0x20;
constexpr std::uint32_t IsCyclic = 0x80;
constexpr std::uint32_t InvalidExtension = 0x100;
constexpr std::uint32_t InvalidPolicyConstraints = 0x200;
constexpr std::uint32_t InvalidBasicConstraints = 0x400;
constexpr std::uint32_t InvalidNameConstraints = 0x800;
constexpr std::uint32_t IsPartialChain = 0x10000;
constexpr std::uint32_t HasNotSupportedCriticalExt = 0x08000000;
}  // namespace trust

struct CertChain {
    std::uint32_t errorStatus = trust::NoError;
    // The certificate itself first, then each issuer up to the top the engine
    // reached (the root when the chain is complete). Elements that stand in a
    // store are that store's contexts, with their properties.
    std::vector<CertContextPtr> elements;
};

class ChainEngine {
public:
    // Reads the four stores once; the engine then answers from that snapshot.
    static std::optional<ChainEngine> currentUser();

    ChainEngine(ChainEngine&&) noexcept;
    ChainEngine& operator=(ChainEngine&&) noexcept;
    ~ChainEngine();

    // The chain of `certificate` (of any store) at time `at` (now when not
    // given). Nothing, with CRYPT_E_BAD_ENCODE, when its bytes do not parse.
    std::optional<CertChain> build(const CertContext& certificate, std::optional<std::time_t> at = std::nullopt) const;

private:
    struct Impl;
    explicit ChainEngine(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velko::platform
