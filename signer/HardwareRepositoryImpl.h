#pragma once

// The token behind HardwareRepository: one read-write session on the first slot
// that holds a token, and the key, signing and certificate operations on it.
// Implementation header (it includes the PKCS#11 header through Pkcs11Module.h):
// HardwareRepository's public header only names the class and holds it in a
// shared pointer, so that every copy of a repository uses the one session.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "signer/Pkcs11Module.h"
#include "signer/PublicKeyRecord.h"
#include "signer/Repository.h"

namespace velko::signer {

// What a token puts behind its private-key references: the key object's
// handle, and the session it belongs to (handles mean nothing in another one).
// Releasing the reference frees only the reference, never the object.
struct TokenPrivateKey : PrivateKeyHandle {
    TokenPrivateKey(CK_OBJECT_HANDLE key, std::uint64_t sessionSerial) : handle(key), session(sessionSerial) {}
    CK_OBJECT_HANDLE handle;
    std::uint64_t session;  // HardwareRepositoryImpl::serial() of the maker; 0 for none
};

// A new private-key reference to a token object of the session with that serial.
PrivateKeyRef makeTokenKeyRef(CK_OBJECT_HANDLE key, std::uint64_t sessionSerial = 0);
// The object handle behind a reference made by makeTokenKeyRef; 0 for none,
// also for a reference that another store made.
CK_OBJECT_HANDLE tokenKeyHandle(const PrivateKeyRef& reference);

class Certificate;

// "<subject display name> (<begin> ~ <end>)" with both validity dates as
// dd/mm/yyyy (UTC, as the certificate holds them): the label a certificate and
// its private key take on the token. The name's bytes (UTF-8) stay as they are.
std::string makeCertificateLabel(const Certificate& certificate);

class HardwareRepositoryImpl {
public:
    // Loads the module (std::runtime_error "Module not loaded..." passes as it
    // is), initialises it and opens the session on the first slot with a token.
    // Any other failure finalises what was started and throws
    // InitializationException ("No Slots Found" without a token).
    explicit HardwareRepositoryImpl(const std::wstring& modulePath);
    ~HardwareRepositoryImpl();
    HardwareRepositoryImpl(const HardwareRepositoryImpl&) = delete;
    HardwareRepositoryImpl& operator=(const HardwareRepositoryImpl&) = delete;

    CK_SLOT_ID slot() const { return slot_; }
    // Tells this session's key references from those of any other session of
    // the process (never 0, never reused).
    std::uint64_t serial() const { return serial_; }
    // The handle behind a key reference of this session; 0 for an empty
    // reference, another store's, or another session's.
    CK_OBJECT_HANDLE keyHandleOf(const PrivateKeyRef& reference) const;
    CK_SESSION_HANDLE sessionHandle() const { return session_.handle(); }
    const Pkcs11FunctionTable& functions() const { return functions_; }

    // The PIN goes to the token as UTF-8. Already logged in counts as success;
    // any other refusal throws RepositoryAccessException with the CKR_ name.
    void login(const std::wstring& pin);
    // C_Logout, then the session closes and the module is let go, whatever the
    // token answered; a refused logout then throws RepositoryAccessException.
    // Further operations fail with the module's answer to a closed session.
    void logout();

    // Token questions; they throw the bare HardwareException.
    bool isUserPinLocked() const;
    std::string tokenSerialNumber() const;
    // 0 below 1024 bits, 1 below 2048, 2 from 2048 (largest RSA key of CKM_RSA_PKCS).
    int getKeySizeClass() const;

    // All objects of the class, collected and the search ended before the first
    // visit; visits in the order found until `visit` answers false. Returns
    // false when the walk was stopped.
    bool findObjects(CK_OBJECT_CLASS objectClass, const std::function<bool(CK_OBJECT_HANDLE)>& visit) const;

    // Modulus, public exponent and CKA_ID of a key object ("getAttributeValue").
    PublicKeyRecord getPublicKeyAttributes(CK_OBJECT_HANDLE key) const;
    // CKA_VALUE of an object ("getAttributeValue").
    std::vector<unsigned char> getValue(CK_OBJECT_HANDLE object) const;

    // The private key of a public key: by a search on modulus and exponent, and
    // when the token finds none that way, by a trial signature with each private
    // key, recovered with the public key and compared with what was signed. A key
    // that refuses to sign is passed over. 0 when there is none.
    CK_OBJECT_HANDLE findPrivateKey(const PublicKeyRecord& publicKey) const;

    // DER of a PKCS#1 DigestInfo (the digest's algorithm with a NULL parameter).
    // SignatureException for an unknown digest name.
    static std::vector<unsigned char> buildDigestInfo(const std::vector<unsigned char>& digest,
                                                      const std::string& digestName);

    // CKM_RSA_PKCS over the DigestInfo of `data` (a digest of that name), or over
    // `data` as it is when the name is empty. SignatureException on failure.
    std::vector<unsigned char> sign(const std::string& digestName, const std::vector<unsigned char>& data,
                                    CK_OBJECT_HANDLE key) const;
    // CKM_RSA_PKCS decryption. DecryptionException on failure.
    std::vector<unsigned char> decrypt(const std::vector<unsigned char>& data, CK_OBJECT_HANDLE key) const;

    // An RSA key pair on the token (public exponent 65537), both halves with the
    // label (UTF-8) and one new 8-byte CKA_ID from a cryptographic random source.
    // Returns the public key's modulus, exponent and CKA_ID with a reference to
    // the private key. MemoryDeviceFullException when the token is full,
    // KeyPairGenerationException otherwise.
    PublicKeyRecord generateKeyPair(const std::wstring& label, unsigned long modulusBits);

    // The DER of every certificate object, in the order found, until `visit`
    // answers false. Failures are the bare HardwareException.
    void forEachCertificateValue(const std::function<bool(const std::vector<unsigned char>&)>& visit) const;

    // What storing a certificate needs to know of it.
    struct CertificateObject {
        std::vector<unsigned char> der;
        std::vector<unsigned char> subjectDer;
        std::string label;             // written byte for byte
        bool endEntity = false;        // only then is its key pair looked for
        PublicKeyRecord publicKey;     // modulus and exponent
    };
    // False, writing nothing, when the token already holds these DER bytes.
    // Otherwise for an end-entity certificate the CKA_ID of its public key on the
    // token is taken and its private key takes the label; then the certificate
    // object is created. MemoryDeviceFullException when the token is full,
    // CertificateAdditionException for every other failure.
    bool addCertificate(const CertificateObject& certificate);
    // The same for a certificate: its DER, subject, label (makeCertificateLabel),
    // end-entity test and public key.
    bool addCertificate(const Certificate& certificate);

private:
    Pkcs11FunctionTable functions_;
    std::uint64_t serial_;
    CK_SLOT_ID slot_ = 0;
    Pkcs11Session session_;
};

}  // namespace velko::signer
