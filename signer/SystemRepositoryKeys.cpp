// Keys of the system stores: generation, acquisition, signing, decryption.

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <stdexcept>

#include "platform/LastError.h"
#include "platform/OpenSsl.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepository.h"
#include "signer/SystemRepositoryInternal.h"

namespace velko::signer {

namespace err = platform::err;
using platform::CertContextPtr;
using systemstore::raiseLastError;

namespace {

// Key operations of SystemRepository over the platform key wrappers. generateKeyPair makes a
// legacy key in a new container and converts its exported blob into an OpenSSL key, for the public
// record and the archive that waits for the certificate. It returns a reference that owns the
// container handle. getPrivateKey and hasPrivateKey try the key-storage route before the legacy
// one. Signing and decryption unwrap a WindowsPrivateKeyRef and report failures through the
// thread's last error, which raiseLastError turns into an exception.
constexpr unsigned kGeneratedModulusBits = 2048;

// Each caller here throws its own exception when this answers null.
std::shared_ptr<WindowsPrivateKeyRef> windowsKeyOf(const PrivateKeyRef& key) {
    return privateKeyAs<WindowsPrivateKeyRef>(key);
}

// Clears a buffer that held private key material when it goes out of scope.
class Cleansed {
public:
    // Holds only a reference. Declared after the buffer, it is destroyed first, so it wipes the
    // buffer on return and on throw alike.
    explicit Cleansed(platform::Bytes& bytes) : bytes_(bytes) {}
    ~Cleansed() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }
    Cleansed(const Cleansed&) = delete;
    Cleansed& operator=(const Cleansed&) = delete;

private:
    platform::Bytes& bytes_;
};

}  // namespace

PublicKeyRecord SystemRepository::generateKeyPair(const std::wstring& keyName, int /*bits*/) {
    try {
        platform::KeyGenerationOptions options;
        // The bits argument is ignored: every generated key is 2048 bits.
        options.modulusBits = kGeneratedModulusBits;
        // Both protection levels of the legacy provider make exportable keys;
        // the stand-in's containers have no user-protection prompt to choose.
        options.exportable = true;
        options.keySpec = platform::kAtSignature;
        // A new container or nothing: an existing container keeps its key.
        std::optional<platform::CryptoApiKey> handle = platform::generateKeyInNewContainer(keyName, options);
        if (!handle) raiseLastError("CryptAcquireContext");

        std::optional<platform::Bytes> blob = handle->exportPrivateKeyBlob();
        if (!blob) raiseLastError("CryptExportKey");
        const Cleansed cleansed(*blob);
        // Shared ownership, so that the same key can also be handed to the archive below.
        std::shared_ptr<EVP_PKEY> key(systemstore::keyFromBlob(blob->data(), blob->size(), false),
                                      [](EVP_PKEY* k) { EVP_PKEY_free(k); });
        if (!key) {
            // The error keyFromBlob left on the OpenSSL queue is dropped, so it does not linger
            // for later OpenSSL calls.
            ERR_clear_error();
            throw std::runtime_error("Could not create EVP_PKEY structure");
        }
        PublicKeyRecord record = rsaPublicKeyOf(key.get());
        waitForCertificate(ArchiveRepository::withGeneratedKey(key, keyName));
        // The container handle moves into the returned reference, which from then on owns and
        // releases it.
        record.privateKeyRef = makePrivateKeyRef<WindowsPrivateKeyRef>(std::move(*handle), platform::kAtSignature);
        return record;
    } catch (const KeyPairGenerationException&) {
        throw;
    } catch (const std::exception& e) {
        throw KeyPairGenerationException(e.what());
    }
}

PrivateKeyRef SystemRepository::getPrivateKey(const Certificate& certificate) {
    const CertContextPtr context = findStoreContext(certificate);
    if (auto cng = platform::acquireCngKey(*context)) {
        const std::uint32_t spec = cng->keySpec();
        return makePrivateKeyRef<WindowsPrivateKeyRef>(std::move(*cng), spec);
    }
    // The key-storage failure code is saved and then cleared, so the legacy attempt starts without
    // it.
    const std::uint32_t cngError = platform::lastError();
    platform::setLastError(0);
    if (auto legacy = platform::acquireCryptoApiKey(*context)) {
        const std::uint32_t spec = legacy->keySpec();
        return makePrivateKeyRef<WindowsPrivateKeyRef>(std::move(*legacy), spec);
    }
    // A key-storage link whose container is unusable: report that, not the
    // wrong kind of the second attempt.
    if (platform::lastError() == err::NteBadProvType) platform::setLastError(cngError);
    raiseLastError("CryptAcquireCertificatePrivateKey");
}

bool SystemRepository::hasPrivateKey(const Certificate& certificate) {
    const CertContextPtr context = findStoreContext(certificate);
    // Each probe's failure code is cleared, so a false answer leaves no last error for a later
    // raiseLastError to pick up.
    bool found = platform::acquireCngKey(*context).has_value();
    platform::setLastError(0);
    if (!found) {
        found = platform::acquireCryptoApiKey(*context).has_value();
        platform::setLastError(0);
    }
    return found;
}

Repository::Bytes SystemRepository::signData(const Bytes& data, const PrivateKeyRef& key,
                                             const std::string& digestName) {
    const std::shared_ptr<WindowsPrivateKeyRef> handle = windowsKeyOf(key);
    if (!handle) throw SignatureException("Not a private key of the system stores");
    // Key-storage keys take the base implementation.
    if (handle->isCng()) return Repository::signData(data, key, digestName);
    const std::optional<platform::HashAlgorithm> algorithm = platform::hashAlgorithmByName(digestName);
    // An unknown digest name fails here, under the hashing call's name.
    if (!algorithm) raiseLastError("CryptCreateHash");
    std::optional<platform::Bytes> signature = handle->cryptoApiKey()->signData(*algorithm, data);
    // An empty signature counts as a failure too.
    if (!signature || signature->empty()) raiseLastError("CryptSignHash");
    // The stand-in answers the PKCS#1 byte order already: nothing to reverse.
    return std::move(*signature);
}

Repository::Bytes SystemRepository::signDigest(const std::string& digestName, const Bytes& digest,
                                               const PrivateKeyRef& key) {
    try {
        const std::shared_ptr<WindowsPrivateKeyRef> handle = windowsKeyOf(key);
        if (!handle) throw SignatureException("Not a private key of the system stores");
        const platform::CngKey* cng = handle->cngKey();
        platform::Bytes signature;
        // A legacy key has no key-storage handle to sign a digest with.
        const std::uint32_t status = cng ? cng->signHash(digestName, digest, signature) : err::NteInvalidHandle;
        if (status != err::Success || signature.empty()) {
            // A call that reported success but produced nothing gets NteBadSignature, so the
            // exception carries a code.
            platform::setLastError(status != err::Success ? status : err::NteBadSignature);
            raiseLastError("NCryptSignHash");
        }
        return signature;
    } catch (const SignatureException&) {
        throw;
    } catch (const std::exception& e) {
        throw SignatureException(e.what());
    }
}

Repository::Bytes SystemRepository::decryptWithKey(const Bytes& data, const PrivateKeyRef& key) {
    try {
        const std::shared_ptr<WindowsPrivateKeyRef> handle = windowsKeyOf(key);
        if (!handle) throw DecryptionException("Not a private key of the system stores");
        const platform::CngKey* cng = handle->cngKey();
        platform::Bytes plain;
        // A legacy key fails with NteInvalidHandle; an empty plaintext counts as success.
        const std::uint32_t status = cng ? cng->decrypt(data, plain) : err::NteInvalidHandle;
        if (status != err::Success) {
            platform::setLastError(status);
            raiseLastError("NCryptDecrypt");
        }
        return plain;
    } catch (const DecryptionException&) {
        throw;
    } catch (const std::exception& e) {
        throw DecryptionException(e.what());
    }
}

}  // namespace velko::signer
