/*
 * Adapts HardwareRepositoryImpl to the Repository interface: most operations forward to the shared
 * implementation. This layer checks arguments, decodes and filters certificates, and converts
 * failures into the exception of the running operation. Private key references carry the
 * implementation's session serial, so signDigest and decryptWithKey refuse a reference that
 * keyHandleOf does not recognise before any token call.
 */
#include "signer/HardwareRepository.h"

#include <optional>
#include <utility>

#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepositoryImpl.h"

namespace velko::signer {

namespace {

// Runs initializeCryptoLibrary before the implementation is built, so it is in place before the
// module and session are opened.
std::shared_ptr<HardwareRepositoryImpl> openToken(const std::wstring& modulePath) {
    initializeCryptoLibrary();
    return std::make_shared<HardwareRepositoryImpl>(modulePath);
}

// A handle from another session may name some unrelated object of this one:
// such a reference is refused before the token sees it.
constexpr const char* kForeignKey = "Private key does not belong to this token";

}  // namespace

HardwareRepository::HardwareRepository(const std::wstring& modulePath) : impl_(openToken(modulePath)) {}

HardwareRepository::HardwareRepository(std::shared_ptr<HardwareRepositoryImpl> impl) : impl_(std::move(impl)) {}

HardwareRepository::~HardwareRepository() = default;

std::unique_ptr<Repository> HardwareRepository::clone() const {
    // The clone shares impl_, so both use the one session, and a logout through either ends it for
    // both.
    return std::unique_ptr<Repository>(new HardwareRepository(impl_));
}

void HardwareRepository::login(const std::wstring& pin) { impl_->login(pin); }

void HardwareRepository::logout() { impl_->logout(); }

bool HardwareRepository::isUserPinLocked() const { return impl_->isUserPinLocked(); }

std::string HardwareRepository::tokenSerialNumber() const { return impl_->tokenSerialNumber(); }

int HardwareRepository::getKeySizeClass() const { return impl_->getKeySizeClass(); }

std::string HardwareRepository::makeCertificateLabel(const Certificate& certificate) {
    return signer::makeCertificateLabel(certificate);
}

bool HardwareRepository::addCertificate(const Certificate& certificate) { return impl_->addCertificate(certificate); }

void HardwareRepository::forEachCertificate(int kindMask, const CertificateFilter& callback) {
    try {
        // Each certificate object's CKA_VALUE reaches this lambda as DER. Returning false stops
        // the token walk, so the callback's Then::Continue is the only answer that lets the walk
        // go on.
        impl_->forEachCertificateValue([&](const Bytes& der) {
            std::optional<Certificate> certificate;
            try {
                certificate = Certificate::fromDer(der);
            } catch (const BaseException&) {
                // Some other application's object that is not a certificate we
                // can read: it must not hide the token's other certificates.
                return true;
            }
            if (!matchesCertificateKind(*certificate, kindMask)) return true;
            return callback(*certificate) == Then::Continue;
        });
    } catch (const CertificateSearchingException&) {
        // Rethrown unchanged so the message does not get the searching prefix twice; any other
        // exception, including one from the callback, is wrapped with its text.
        throw;
    } catch (const std::exception& e) {
        throw CertificateSearchingException(e.what());
    }
}

PublicKeyRecord HardwareRepository::generateKeyPair(const std::wstring& label, int bits) {
    // A negative size would reach the token as an enormous unsigned number.
    if (bits <= 0) throw KeyPairGenerationException("Invalid key size " + std::to_string(bits));
    return impl_->generateKeyPair(label, static_cast<unsigned long>(bits));
}

PrivateKeyRef HardwareRepository::getPrivateKey(const Certificate& certificate) {
    try {
        // The lookup's result is unused: it only establishes that the certificate is on this token
        // before the private key search.
        findByFingerprint(certificate.getFingerprint());
    } catch (const CertificateNotFoundException&) {
        throw SignatureException("Certificate not found in this hardware");
    }
    const CK_OBJECT_HANDLE key = impl_->findPrivateKey(certificate.getPublicKey());
    if (key == CK_INVALID_HANDLE) throw SignatureException("No Private Key found for this certificate");
    // The reference records the implementation's serial, which keyHandleOf compares later.
    return makeTokenKeyRef(key, impl_->serial());
}

Repository::Bytes HardwareRepository::signDigest(const std::string& digestName, const Bytes& digest,
                                                 const PrivateKeyRef& key) {
    // CK_INVALID_HANDLE here means the reference is not a token key or was made by another
    // implementation instance.
    const CK_OBJECT_HANDLE handle = impl_->keyHandleOf(key);
    if (handle == CK_INVALID_HANDLE) throw SignatureException(kForeignKey);
    return impl_->sign(digestName, digest, handle);
}

Repository::Bytes HardwareRepository::decryptWithKey(const Bytes& data, const PrivateKeyRef& key) {
    const CK_OBJECT_HANDLE handle = impl_->keyHandleOf(key);
    if (handle == CK_INVALID_HANDLE) throw DecryptionException(kForeignKey);
    return impl_->decrypt(data, handle);
}

}  // namespace velko::signer
