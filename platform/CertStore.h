#pragma once

// The current user's certificate stores and in-memory stores.
//
// A system store is a folder <platformRoot()>/stores/<NAME>/ holding one DER
// file per certificate, named by the lower-case hexadecimal SHA-1 of its bytes
// ("<sha1>.der"), and, when the certificate has properties, a "<sha1>.props"
// text file beside it. Every write goes to a temporary file in the same folder
// that is renamed into place, so readers never see half a file and two
// processes adding at once lose nothing.
//
// Failures follow the platform convention: the call answers false, null or
// nothing and sets the calling thread's last error (platform/LastError.h).

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct x509_st;

namespace velko::platform {

using Bytes = std::vector<std::uint8_t>;
using Sha1 = std::array<std::uint8_t, 20>;

// The store names the program uses, in the order lookups search them.
inline constexpr const char* kStoreMy = "MY";
inline constexpr const char* kStoreAddressBook = "AddressBook";
inline constexpr const char* kStoreCa = "CA";
inline constexpr const char* kStoreRoot = "ROOT";

// 40 hexadecimal digits, either case, optionally separated by blanks and
// colons; anything else (empty, odd, other characters, another length) is no
// fingerprint at all.
std::optional<Sha1> parseSha1(std::string_view text);
std::string sha1Hex(const Sha1& sha1);  // lower case, no separators
Sha1 sha1Of(const Bytes& data);

enum class KeyProviderKind {
    CryptoApi,  // legacy provider handles: hash-and-sign in one call
    Cng,        // key-storage handles: sign a digest, decrypt; status returns
};

// Key specs as the stores report them.
inline constexpr std::uint32_t kAtKeyExchange = 1;
inline constexpr std::uint32_t kAtSignature = 2;
// Provider type of the CryptoAPI-style RSA provider.
inline constexpr std::uint32_t kProvRsaAes = 24;

// The link from a certificate to the container that holds its private key.
struct KeyProviderInfo {
    std::wstring containerName;
    std::wstring providerName;
    std::uint32_t providerType = 0;
    KeyProviderKind kind = KeyProviderKind::CryptoApi;
    std::uint32_t flags = 0;
    std::uint32_t keySpec = kAtSignature;

    bool operator==(const KeyProviderInfo& o) const {
        return containerName == o.containerName && providerName == o.providerName &&
               providerType == o.providerType && kind == o.kind && flags == o.flags && keySpec == o.keySpec;
    }
    bool operator!=(const KeyProviderInfo& o) const { return !(*this == o); }
};

class CertStore;

// One certificate of a store with its properties. Contexts of a system store
// write property changes through to the store's files; contexts of a memory
// store keep them in memory. A context is a snapshot: it does not see changes
// that another context or process makes later.
class CertContext {
    struct Token {};

public:
    struct Origin;  // where property changes go; defined by the implementation
    CertContext(Token, Bytes encoded, const Sha1& sha1, std::shared_ptr<Origin> origin);
    ~CertContext();
    CertContext(const CertContext&) = delete;
    CertContext& operator=(const CertContext&) = delete;

    const Bytes& encoded() const { return encoded_; }
    // The certificate as the store parsed it when it checked the bytes, owned
    // by the context; share it with X509_up_ref (Certificate::fromX509 does)
    // rather than parse the bytes once more. Never null for a context that a
    // store hands out.
    const x509_st* x509() const noexcept { return x509_.get(); }
    const Sha1& sha1() const { return sha1_; }
    std::string sha1Hex() const { return platform::sha1Hex(sha1_); }
    // The store the context belongs to ("MY", ...); empty for a memory store.
    const std::string& storeName() const;

    const std::optional<std::wstring>& friendlyName() const { return friendlyName_; }
    const std::optional<KeyProviderInfo>& keyProviderInfo() const { return keyProviderInfo_; }

    // Set (or with nullopt remove) a property. For a system store the change
    // is written to the store at once; false with the last error when that
    // fails (CRYPT_E_NOT_FOUND when the certificate has left the store).
    bool setFriendlyName(const std::optional<std::wstring>& name);
    bool setKeyProviderInfo(const std::optional<KeyProviderInfo>& info);

private:
    friend class CertStore;
    friend struct CertContextAccess;
    bool writeProperties(const std::optional<std::wstring>& name, const std::optional<KeyProviderInfo>& info);

    struct X509Free {
        void operator()(x509_st* x509) const noexcept;
    };

    Bytes encoded_;
    std::unique_ptr<x509_st, X509Free> x509_;
    Sha1 sha1_;
    std::shared_ptr<Origin> origin_;
    std::optional<std::wstring> friendlyName_;
    std::optional<KeyProviderInfo> keyProviderInfo_;
};
using CertContextPtr = std::shared_ptr<CertContext>;

enum class AddDisposition {
    // Add unless the same certificate is already there; then fail with
    // CRYPT_E_EXISTS and leave the stored copy and its properties alone.
    Newer,
    // Add without looking: a memory store takes a second copy, a system store
    // (one file per certificate) replaces the stored copy and its properties.
    Always,
};

class CertStore {
public:
    // Opens one of the four stores of the current user, creating its folder
    // when missing. Null and ERROR_INVALID_PARAMETER for any other name.
    static std::optional<CertStore> openSystem(std::string_view name);
    static CertStore openMemory();

    CertStore(CertStore&&) noexcept;
    CertStore& operator=(CertStore&&) noexcept;
    ~CertStore();

    // "MY", ... for a system store, empty for a memory store.
    const std::string& name() const;
    bool isMemory() const;
    // The folder of a system store (empty for a memory store).
    const std::filesystem::path& folder() const;

    // Adds a DER certificate. CRYPT_E_BAD_ENCODE when the bytes are not one
    // certificate. On success `added` (when given) receives the stored context.
    bool addEncoded(const Bytes& der, AddDisposition disposition, CertContextPtr* added = nullptr);
    // Adds a context of any store, with its properties.
    bool addContext(const CertContext& context, AddDisposition disposition, CertContextPtr* added = nullptr);

    // Direct look-up by SHA-1; null with CRYPT_E_NOT_FOUND when absent. The
    // text form takes what parseSha1 takes; an empty or malformed text is
    // simply not found.
    CertContextPtr find(const Sha1& sha1) const;
    CertContextPtr find(std::string_view fingerprint) const;

    // Visits every certificate, system stores in the order of their SHA-1
    // texts and memory stores in the order of adding, until the callback
    // answers false. Files that are not a certificate stored under its own
    // SHA-1 are passed over. False with the last error when the store cannot
    // be read; true (last error 0) otherwise, also when the callback stopped.
    bool forEach(const std::function<bool(const CertContextPtr&)>& visit) const;
    std::vector<CertContextPtr> certificates() const;

private:
    struct Impl;
    explicit CertStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velko::platform
