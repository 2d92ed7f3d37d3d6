#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "signer/Repository.h"

struct evp_pkey_st;

namespace velko::signer {

class ArchiveRepositoryImpl;

// The Repository over one PKCS#12 archive held in memory: read from DER and
// opened with a pass phrase, or made empty so that a key pair can be generated
// in it and the issued certificate added. save writes it back as PKCS#12 DER
// (RC2-40 certificate bags, 3DES key bag, 2048 iterations, SHA-1 MAC) so that
// older readers take it too. Copies and clones share one archive.
class ArchiveRepository : public Repository {
public:
    enum ArchiveState : int {
        ArchiveRead = 0,              // PKCS#12 read, not opened
        ArchiveOpened = 1,            // opened with its pass phrase, or just saved
        ArchiveEmpty = 2,             // nothing held
        ArchiveKeyGenerated = 3,      // key pair generated, no certificate yet
        ArchiveCertificateAdded = 4,  // the certificate of the key was added
    };

    // An empty archive. The text is kept with the archive and used by nothing.
    ArchiveRepository();
    explicit ArchiveRepository(const std::wstring& text);
    // Reads PKCS#12 DER from the stream; InitializationException when it is
    // not PKCS#12.
    ArchiveRepository(std::istream& der, const std::wstring& text);
    // An archive holding a key made elsewhere (the system store's key
    // generation), waiting for its certificate. KeyPairGenerationException for
    // a null key.
    static ArchiveRepository withGeneratedKey(std::shared_ptr<evp_pkey_st> key, const std::wstring& keyContainerName);

    ArchiveRepository(const ArchiveRepository&) = default;
    ArchiveRepository& operator=(const ArchiveRepository&) = default;
    ~ArchiveRepository() override;

    std::unique_ptr<Repository> clone() const override;
    // Opens a read archive with its pass phrase (the wide text as UTF-8).
    // RepositoryAccessException for a wrong pass phrase, which leaves the archive
    // read and not opened. In any other state it does nothing.
    void login(const std::wstring& passPhrase) override;
    // The certificate of the archive's key replaces the archive's certificate;
    // an authority certificate is appended to the authorities. False for any
    // other certificate. CertificateAdditionException.
    bool addCertificate(const Certificate& certificate) override;
    using Repository::forEachCertificate;
    // The archive's own certificate (for any end-entity bit of the mask), then
    // the authorities that pass the mask. CertificateSearchingException.
    void forEachCertificate(int kindMask, const CertificateFilter& callback) override;
    // A new RSA key pair with exponent 65537; it replaces everything the
    // archive held. KeyPairGenerationException.
    PublicKeyRecord generateKeyPair(const std::wstring& keyContainerName, int bits) override;
    // SignatureException unless the archive is open and holds this certificate
    // and a key.
    PrivateKeyRef getPrivateKey(const Certificate& certificate) override;
    // PKCS#1 v1.5 over a DigestInfo of the named digest, or over the given bytes
    // as they are for the empty name. SignatureException.
    Bytes signDigest(const std::string& digestName, const Bytes& digest, const PrivateKeyRef& key) override;
    // PKCS#1 v1.5 decryption. DecryptionException.
    Bytes decryptWithKey(const Bytes& data, const PrivateKeyRef& key) override;

    // Writes the archive as PKCS#12 DER protected by the pass phrase. Needs an
    // opened archive or one whose certificate was added, holding both key and
    // certificate; SerializationException otherwise.
    void save(const std::wstring& passPhrase, std::ostream& out);
    // The name given to the last generateKeyPair; empty otherwise.
    std::wstring keyContainerName() const;
    ArchiveState state() const;

private:
    explicit ArchiveRepository(std::shared_ptr<ArchiveRepositoryImpl> impl);
    std::shared_ptr<ArchiveRepositoryImpl> impl_;
};

}  // namespace velko::signer
