#pragma once

#include <memory>
#include <string>

#include "signer/Repository.h"

namespace velko::signer {

class HardwareRepositoryImpl;

// The Repository over a PKCS#11 token: the certificates on the token, RSA key
// pairs generated there, signing and decrypting with its private keys, and an
// issued certificate stored next to its key. One read-write session on the
// first slot that holds a token, shared by every copy and clone; the session
// ends with the last of them, or with logout.
class HardwareRepository : public Repository {
public:
    // Loads the module at the path (kept loaded for the process) and opens the
    // session. std::runtime_error "Module not loaded" for a file that is not a
    // usable module; InitializationException for everything else, "No Slots
    // Found" among them when no token is present.
    explicit HardwareRepository(const std::wstring& modulePath);
    HardwareRepository(const HardwareRepository&) = default;
    HardwareRepository& operator=(const HardwareRepository&) = default;
    ~HardwareRepository() override;

    std::unique_ptr<Repository> clone() const override;
    // The user PIN, sent to the token as UTF-8; already logged in counts as
    // success. RepositoryAccessException with the token's CKR_ name otherwise.
    void login(const std::wstring& pin) override;
    // Logs out and ends the session, whatever the token answers to the logout
    // (RepositoryAccessException when it refused). Every later operation of
    // this repository and its copies fails with the token's answer.
    void logout() override;

    // Stores the certificate with the label of makeCertificateLabel; an
    // end-entity certificate takes the CKA_ID of its public key on the token
    // and gives its label to its private key. False, writing nothing, when the
    // token already holds it. MemoryDeviceFullException when the token is full,
    // CertificateAdditionException otherwise.
    bool addCertificate(const Certificate& certificate) override;
    using Repository::forEachCertificate;
    // The token's certificates that pass the kind mask, in the order the token
    // finds them; an object whose value is not an X.509 certificate is passed
    // over. CertificateSearchingException.
    void forEachCertificate(int kindMask, const CertificateFilter& callback) override;
    // An RSA key pair (exponent 65537) on the token, both halves under the
    // label (UTF-8) and one new random 8-byte CKA_ID; the record carries that
    // CKA_ID and a reference to the private key. MemoryDeviceFullException when
    // the token is full, KeyPairGenerationException otherwise.
    PublicKeyRecord generateKeyPair(const std::wstring& label, int bits) override;
    // The private key of a certificate that is on the token. SignatureException
    // "Certificate not found in this hardware" or "No Private Key found for
    // this certificate".
    PrivateKeyRef getPrivateKey(const Certificate& certificate) override;
    // PKCS#1 v1.5 on the token over a DigestInfo of the named digest, or over
    // the bytes as they are for the empty name. The key must come from this
    // repository (or a copy). SignatureException.
    Bytes signDigest(const std::string& digestName, const Bytes& digest, const PrivateKeyRef& key) override;
    // PKCS#1 v1.5 decryption on the token. DecryptionException.
    Bytes decryptWithKey(const Bytes& data, const PrivateKeyRef& key) override;

    // Token questions; they throw the bare HardwareException.
    bool isUserPinLocked() const;
    // The serial number the token reports, without its blank padding.
    std::string tokenSerialNumber() const;
    // The largest RSA key the token makes: 0 below 1024 bits, 1 below 2048, 2 from 2048.
    int getKeySizeClass() const;

    // "<subject display name> (<begin> ~ <end>)", both dates dd/mm/yyyy: the
    // label a stored certificate and its private key take.
    static std::string makeCertificateLabel(const Certificate& certificate);

private:
    explicit HardwareRepository(std::shared_ptr<HardwareRepositoryImpl> impl);
    std::shared_ptr<HardwareRepositoryImpl> impl_;
};

}  // namespace velko::signer
