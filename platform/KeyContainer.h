#pragma once

// Named private-key containers of the current user and the two kinds of key
// handle the stores hand out.
//
// A container is one file <platformRoot()>/keys/<name>.key, mode 0600: a few
// "Field: value" lines (provider kind, key spec, exportable) followed by the
// key as a PEM "PRIVATE KEY" (PKCS#8) block, so `openssl pkey -in` reads it.
// A container is created once with its key and never given another key.
//
// CryptoAPI-style handles report failures like the rest of the platform layer
// (false or nothing, and the last error). CNG-style handles answer a status
// code (0 success) and also leave it as the last error, so either way of
// checking sees the failure. A handle is released exactly once: by release()
// or, when that was never called, by its destructor; every use after release
// fails with NTE_INVALID_HANDLE.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CertStore.h"

namespace velko::platform {

enum class HashAlgorithm { SHA1, SHA256, SHA384, SHA512 };

// "SHA1", "SHA256", "SHA384", "SHA512", exactly as written; anything else is
// nothing with NTE_BAD_ALGID.
std::optional<HashAlgorithm> hashAlgorithmByName(std::string_view name);

struct KeyGenerationOptions {
    unsigned modulusBits = 2048;
    bool exportable = false;
    std::uint32_t keySpec = kAtSignature;
};

class CryptoApiKey {
public:
    CryptoApiKey();  // an empty handle, as after release()
    CryptoApiKey(CryptoApiKey&&) noexcept;
    CryptoApiKey& operator=(CryptoApiKey&&) noexcept;
    ~CryptoApiKey();

    bool valid() const;
    // Empty / 0 / false on a released handle.
    std::wstring containerName() const;
    std::uint32_t keySpec() const;
    bool exportable() const;

    // Digests `data` and signs the digest (PKCS#1 v1.5 with the DigestInfo of
    // the algorithm). The signature comes big-endian, as PKCS#1 defines it.
    std::optional<Bytes> signData(HashAlgorithm algorithm, const Bytes& data) const;

    // The key as a PRIVATEKEYBLOB (blob header, RSA2 public key header, the
    // numbers little-endian). NTE_BAD_KEY_STATE when the key is not exportable.
    std::optional<Bytes> exportPrivateKeyBlob() const;

    // True the first time; false with NTE_INVALID_HANDLE afterwards.
    bool release();

    struct Impl;
    explicit CryptoApiKey(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

class CngKey {
public:
    CngKey();
    CngKey(CngKey&&) noexcept;
    CngKey& operator=(CngKey&&) noexcept;
    ~CngKey();

    bool valid() const;
    std::wstring containerName() const;
    std::uint32_t keySpec() const;

    // Signs a digest with PKCS#1 v1.5 padding. `algorithm` names the digest
    // ("SHA1", "SHA256", "SHA384", "SHA512") whose DigestInfo wraps it; empty
    // pads the bytes as given. Answers 0 and the signature, or a status
    // (NTE_INVALID_PARAMETER for an unknown name or a digest of the wrong
    // length, NTE_INVALID_HANDLE after release, ...) and no signature.
    std::uint32_t signHash(std::string_view algorithm, const Bytes& digest, Bytes& signature) const;

    // Decrypts PKCS#1 v1.5 padded data. NTE_BAD_DATA when the input is not
    // something this key encrypted.
    std::uint32_t decrypt(const Bytes& data, Bytes& plain) const;

    // 0 the first time; NTE_INVALID_HANDLE afterwards.
    std::uint32_t release();

    struct Impl;
    explicit CngKey(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

// Creates the container with a fresh RSA key. An existing container is never
// touched: NTE_EXISTS. ERROR_INVALID_PARAMETER for an empty name.
std::optional<CryptoApiKey> generateKeyInNewContainer(const std::wstring& containerName,
                                                      const KeyGenerationOptions& options);

bool keyContainerExists(const std::wstring& containerName);

// Removes the container and its key. False with NTE_BAD_KEYSET when there is
// no such container.
bool deleteKeyContainer(const std::wstring& containerName);

// The private key that a certificate's key-provider link names. Without a
// link: CRYPT_E_NO_KEY_PROPERTY. A link of the other kind: NTE_BAD_PROV_TYPE.
// The container missing or unreadable: NTE_BAD_KEYSET.
std::optional<CryptoApiKey> acquireCryptoApiKey(const CertContext& certificate);
std::optional<CngKey> acquireCngKey(const CertContext& certificate);

}  // namespace velko::platform
