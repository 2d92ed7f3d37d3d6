#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/KeyContainer.h"
#include "signer/ArchiveRepository.h"
#include "signer/Repository.h"

namespace velko::signer {

// The private key of a store certificate, as SystemRepository hands it out:
// either a key-storage (CNG-style) handle, which signs digests and decrypts,
// or a legacy (CryptoAPI-style) handle, which hashes and signs in one call.
// The reference owns its handle and releases it exactly once: by release(),
// or when the last copy of the reference goes away. Operations never release
// it, so one reference serves any number of operations; after release() every
// operation with it fails.
class WindowsPrivateKeyRef : public PrivateKeyHandle {
public:
    WindowsPrivateKeyRef(platform::CngKey key, std::uint32_t keySpec);
    WindowsPrivateKeyRef(platform::CryptoApiKey key, std::uint32_t keySpec);
    ~WindowsPrivateKeyRef() override;
    WindowsPrivateKeyRef(const WindowsPrivateKeyRef&) = delete;
    WindowsPrivateKeyRef& operator=(const WindowsPrivateKeyRef&) = delete;

    bool isCng() const { return cng_.has_value(); }
    std::uint32_t keySpec() const { return keySpec_; }
    // Set while the reference still holds a handle that it must release.
    bool callerFree() const { return !released_; }

    // Releases the handle now. True the first time, false afterwards.
    bool release();

    // The handles; null for the other kind. A released handle answers every
    // use with the invalid-handle error.
    const platform::CngKey* cngKey() const { return cng_ ? &*cng_ : nullptr; }
    const platform::CryptoApiKey* cryptoApiKey() const { return cryptoApi_ ? &*cryptoApi_ : nullptr; }

private:
    std::optional<platform::CngKey> cng_;
    std::optional<platform::CryptoApiKey> cryptoApi_;
    std::uint32_t keySpec_ = 0;
    bool released_ = false;
};

// The Repository over the current user's certificate stores "MY" (personal),
// "AddressBook" (other people), "CA" (intermediate authorities) and "ROOT"
// (trusted roots), with their private keys. Handled by value: copies and
// clones share one implementation object, which caches the last certificate
// looked up. One thread at a time.
class SystemRepository : public Repository {
public:
    class SystemRepositoryImpl;

    SystemRepository();
    SystemRepository(const SystemRepository&) = default;
    SystemRepository& operator=(const SystemRepository&) = default;
    ~SystemRepository() override;

    std::unique_ptr<Repository> clone() const override;
    // A direct look-up in "MY", "AddressBook", "CA", "ROOT" (the first store
    // holding it wins). CertificateNotFoundException "Fingerprint: " + text,
    // also for an empty or malformed text; CertificateSearchingException when
    // a store cannot be read.
    Certificate findByFingerprint(const std::string& fingerprint) override;
    // The chain the chain engine builds for a store certificate. Complete,
    // Partial (an issuer is missing), NotValidInTime (the only problem is an
    // expired certificate), Other with no certificates when the engine refuses
    // it, and Other with the chain for any other problem (an untrusted root,
    // several problems at once).
    CertificateChain getChain(const Certificate& certificate) override;
    // An end-entity certificate whose key waits from generateKeyPair goes to
    // "MY" with that key; otherwise end entities go to "AddressBook", roots to
    // "ROOT" and other authorities to "CA". True when newly added, false when
    // the store already holds it. CertificateAdditionException.
    bool addCertificate(const Certificate& certificate) override;
    using Repository::forEachCertificate;
    // The stores that the mask selects ("MY" for bit 1, "AddressBook" for bit
    // 2, "CA" for any bit above 15, "ROOT" for bit 64) in that order, filtered
    // by the mask; a root standing in both "CA" and "ROOT" is visited once.
    // CertificateSearchingException; the callback's exceptions pass unchanged.
    void forEachCertificate(int kindMask, const CertificateFilter& callback) override;
    // A new exportable 2048-bit RSA key in a new container of that name (an
    // existing container is never touched), waiting for its certificate.
    // KeyPairGenerationException.
    PublicKeyRecord generateKeyPair(const std::wstring& keyName, int bits) override;
    // The certificate's key, a key-storage handle when there is one, else a
    // legacy one. CapiException (CryptAcquireCertificatePrivateKey) without key.
    PrivateKeyRef getPrivateKey(const Certificate& certificate) override;
    // A legacy key hashes and signs itself (digest names "SHA1", "SHA256",
    // "SHA384", "SHA512"; CapiException naming the failed call); a key-storage
    // key takes the default.
    Bytes signData(const Bytes& data, const PrivateKeyRef& key, const std::string& digestName) override;
    // Key-storage keys only; SignatureException.
    Bytes signDigest(const std::string& digestName, const Bytes& digest, const PrivateKeyRef& key) override;
    // PKCS#1 v1.5; key-storage keys only; DecryptionException.
    Bytes decryptWithKey(const Bytes& data, const PrivateKeyRef& key) override;

    // Whether a private key is reachable for the store certificate.
    bool hasPrivateKey(const Certificate& certificate);
    // The store certificate with its private key as an opened archive.
    // CertificateHasNoAssociatedPrivateKeyException, PrivateKeyIsNotExtractableException,
    // CertificateExtractionException.
    ArchiveRepository exportArchive(const Certificate& certificate);
    // Puts the archive's certificates into "MY", the holder's with its key and
    // its subject as friendly name. A certificate already in "MY" keeps its
    // copy and gains the key when its own is missing or unreachable.
    // CertificateAdditionException; the archive's own failures pass unchanged.
    void importArchive(ArchiveRepository& archive, bool bindToContainer);

    // Whether generated keys ask for strong protection. No constructor or
    // caller sets it; it starts false and clones copy it.
    bool strongKeyProtection() const { return strongKeyProtection_; }

private:
    // The store copy of the certificate (CertificateNotFoundException; a
    // store that cannot be read: CapiException).
    platform::CertContextPtr findStoreContext(const Certificate& certificate);
    // Keeps a generated key's archive until addCertificate brings its certificate.
    void waitForCertificate(ArchiveRepository archive);

    std::shared_ptr<SystemRepositoryImpl> impl_;
    bool strongKeyProtection_ = false;
};

}  // namespace velko::signer
