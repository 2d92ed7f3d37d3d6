#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "signer/Certificate.h"
#include "signer/CertificateChain.h"
#include "signer/PublicKeyRecord.h"

// The library's certificate-request type, declared without its headers
// (X509_REQ); certificateRequestToBase64 takes it.
struct X509_req_st;

namespace velko::signer {

// Base of every object a store puts behind a PrivateKeyRef (the Windows-store
// key handles, the archive's OpenSSL key, a token's key object and session).
// Making the reference through makePrivateKeyRef and reading it back through
// privateKeyAs lets a store recognise a reference that another store made,
// instead of misreading it.
class PrivateKeyHandle {
public:
    virtual ~PrivateKeyHandle() = default;

protected:
    PrivateKeyHandle() = default;
    PrivateKeyHandle(const PrivateKeyHandle&) = default;
    PrivateKeyHandle& operator=(const PrivateKeyHandle&) = default;
};

// A reference to a new T (derived from PrivateKeyHandle) built from the arguments.
template <typename T, typename... Args>
PrivateKeyRef makePrivateKeyRef(Args&&... args) {
    static_assert(std::is_base_of_v<PrivateKeyHandle, T>, "private keys derive from PrivateKeyHandle");
    std::shared_ptr<PrivateKeyHandle> handle = std::make_shared<T>(std::forward<Args>(args)...);
    return std::static_pointer_cast<void>(handle);
}

// The T behind a reference made by makePrivateKeyRef, sharing its ownership;
// null for an empty reference or one that holds another type.
template <typename T>
std::shared_ptr<T> privateKeyAs(const PrivateKeyRef& ref) {
    if (!ref) return nullptr;
    auto* handle = static_cast<PrivateKeyHandle*>(ref.get());
    T* object = dynamic_cast<T*>(handle);
    if (!object) return nullptr;
    return std::shared_ptr<T>(ref, object);
}

// The one interface over the places where certificates and keys live. The base
// class implements searches, the chain walk, signing wrappers and certificate
// requests on top of the primitive operations each store supplies. Concrete
// repositories are small value-like objects sharing an implementation object;
// one thread at a time uses a repository.
class Repository {
public:
    using Bytes = std::vector<unsigned char>;

    // What an enumeration callback wants next.
    enum class Then { Continue = 0, Stop = 1 };

    // Certificate-kind mask bits, tested in this order: root, CA that may have
    // subordinate CAs, CA that issues only end entities, end entity (any of the
    // low four bits).
    static constexpr int KindRoot = 64;
    static constexpr int KindIntermediateCa = 32;
    static constexpr int KindIssuingCa = 16;
    static constexpr int KindEndEntity = 15;
    static constexpr int KindAll = 255;

    using CertificateVisitor = std::function<void(const Certificate&)>;
    using CertificateFilter = std::function<Then(const Certificate&)>;
    using CertificatePredicate = std::function<bool(const Certificate&)>;

    virtual ~Repository() = default;

    // A new repository of the same class sharing the same implementation object.
    virtual std::unique_ptr<Repository> clone() const = 0;
    // The access secret: a token PIN or an archive pass phrase. The base does nothing.
    virtual void login(const std::wstring& secret);
    virtual void logout();

    // Visits every certificate that matches the kind mask.
    virtual void forEachCertificate(int kindMask, const CertificateVisitor& callback);
    // Throws CertificateNotFoundException "Fingerprint: " + fingerprint. The text
    // is compared exactly: pass it through normalizeFingerprint first.
    virtual Certificate findByFingerprint(const std::string& fingerprint);
    virtual Certificate findByIssuerAndSerial(const CertificateName& issuer, const std::string& serial);
    // The CA (root or intermediate) whose subject is the certificate's issuer and
    // whose RSA key verifies its signature. CertificateNotFoundException "This
    // Certificate is self-signed" for a root, "Issuer not found" otherwise.
    virtual Certificate findIssuer(const Certificate& certificate);
    // The certificate and its issuers up to a root (Complete), or as far as they
    // were found (Partial; also when the walk comes back to a certificate it
    // already holds).
    virtual CertificateChain getChain(const Certificate& certificate);
    // A new key pair of the store under the name and a PKCS#10 request for it,
    // signed by the new key. Throws KeyPairGenerationException; the exceptions
    // of generateKeyPair pass unchanged. The result is never null.
    virtual std::shared_ptr<X509_req_st> createCertificateRequest(const std::wstring& keyName, int bits);
    // Stores the certificate; the meaning of the result is the store's.
    virtual bool addCertificate(const Certificate& certificate) = 0;
    // Signs the data (digested with the named digest) or a ready digest with
    // the certificate's private key; SignatureException.
    virtual Bytes sign(const Bytes& data, const Certificate& certificate, const std::string& digestName);
    virtual Bytes signHash(const Bytes& digest, const Certificate& certificate, const std::string& digestName);
    // PKCS#1 v1.5 decryption with the certificate's private key; DecryptionException.
    virtual Bytes decrypt(const Bytes& data, const Certificate& certificate);
    // Visits the certificates that match the kind mask until the callback stops.
    virtual void forEachCertificate(int kindMask, const CertificateFilter& callback) = 0;
    // The first certificate for which the predicate holds;
    // CertificateNotFoundException with an empty detail when there is none.
    virtual Certificate findCertificate(const CertificatePredicate& predicate);
    virtual PublicKeyRecord generateKeyPair(const std::wstring& keyName, int bits) = 0;
    virtual PrivateKeyRef getPrivateKey(const Certificate& certificate) = 0;
    // Digests the data with the named digest, then signDigest; with the empty
    // name the data are taken as a ready digest (or DigestInfo).
    virtual Bytes signData(const Bytes& data, const PrivateKeyRef& key, const std::string& digestName);
    virtual Bytes signDigest(const std::string& digestName, const Bytes& digest, const PrivateKeyRef& key) = 0;
    virtual Bytes decryptWithKey(const Bytes& data, const PrivateKeyRef& key) = 0;

    // Lets a lambda be passed to forEachCertificate directly: one that returns
    // Then goes to the stopping enumeration, any other to the visiting one.
    // (A subclass that overrides forEachCertificate brings these back with
    // `using Repository::forEachCertificate;`.)
    template <typename Callback,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callback>, CertificateVisitor> &&
                                          !std::is_same_v<std::decay_t<Callback>, CertificateFilter>>>
    void forEachCertificate(int kindMask, Callback&& callback) {
        if constexpr (std::is_same_v<std::invoke_result_t<Callback&, const Certificate&>, Then>)
            forEachCertificate(kindMask, CertificateFilter(std::forward<Callback>(callback)));
        else
            forEachCertificate(kindMask, CertificateVisitor(std::forward<Callback>(callback)));
    }

protected:
    Repository() = default;
    Repository(const Repository&) = default;
    Repository& operator=(const Repository&) = default;
};

// Whether the certificate passes the kind mask (see Repository::Kind*).
bool matchesCertificateKind(const Certificate& certificate, int kindMask);

// From basicConstraints: absent -> true; cA false -> false; no path length
// -> true; else path length > 0.
bool allowsSubordinateCa(const Certificate& certificate);

}  // namespace velko::signer
