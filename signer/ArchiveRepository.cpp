#include "signer/ArchiveRepository.h"

#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "platform/WipedString.h"
#include "signer/Bio.h"
#include "signer/Exceptions.h"

namespace velko::signer {

using Bytes = Repository::Bytes;

class ArchiveRepositoryImpl {
public:
    ossl::Pkcs12Ptr pkcs12;
    int state = ArchiveRepository::ArchiveEmpty;
    std::wstring keyContainerName;
    std::shared_ptr<EVP_PKEY> privateKey;
    ossl::X509Ptr certificate;
    ossl::X509StackPtr caCertificates;
    std::wstring constructionText;

    explicit ArchiveRepositoryImpl(std::wstring text) : constructionText(std::move(text)) {}
};

namespace {

// What the archive puts behind its private-key references.
struct ArchivePrivateKey : PrivateKeyHandle {
    explicit ArchivePrivateKey(std::shared_ptr<EVP_PKEY> k) : key(std::move(k)) {}
    std::shared_ptr<EVP_PKEY> key;
};

std::shared_ptr<EVP_PKEY> shareKey(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, [](EVP_PKEY* k) { EVP_PKEY_free(k); });
}

// Throws ArchiveException when `failed`: the oldest error on OpenSSL's queue,
// or the fallback text when the queue is empty, followed by the step's label.
// The rest of the queue is dropped so that it cannot surface in a later step.
void checkOpenSsl(bool failed, const char* label, const char* fallback) {
    if (!failed) return;
    std::string text = fallback;
    if (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    ERR_clear_error();
    throw ArchiveException(text, label);
}

// Key derivations a PKCS#12 may ask for before it is read: real archives use a
// few thousand rounds each; a crafted one can ask for billions and hang the
// reader. The MAC and every encryption of the archive share this budget.
constexpr long MaxIterations = 10000000;

struct SafeBagStackDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const noexcept {
        sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free);
    }
};
using SafeBagStackPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagStackDeleter>;
struct Pkcs7StackDeleter {
    void operator()(STACK_OF(PKCS7) * s) const noexcept { sk_PKCS7_pop_free(s, PKCS7_free); }
};
using Pkcs7StackPtr = std::unique_ptr<STACK_OF(PKCS7), Pkcs7StackDeleter>;

// The rounds a password-based encryption algorithm asks for (PKCS#12 and
// PKCS#5 v1 schemes, and PBKDF2 under PBES2); 0 when it names none or cannot
// be read, which leaves the algorithm for the library to refuse.
long pbeIterations(const X509_ALGOR* algorithm) {
    if (!algorithm || !algorithm->parameter) return 0;
    long iterations = 0;
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        std::unique_ptr<PBE2PARAM, ossl::Deleter<PBE2PARAM_free>> pbes2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        if (pbes2 && pbes2->keyfunc && OBJ_obj2nid(pbes2->keyfunc->algorithm) == NID_id_pbkdf2 &&
            pbes2->keyfunc->parameter) {
            std::unique_ptr<PBKDF2PARAM, ossl::Deleter<PBKDF2PARAM_free>> kdf(static_cast<PBKDF2PARAM*>(
                ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
            if (kdf && kdf->iter) iterations = ASN1_INTEGER_get(kdf->iter);
        }
    } else {
        std::unique_ptr<PBEPARAM, ossl::Deleter<PBEPARAM_free>> pbe(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        if (pbe && pbe->iter) iterations = ASN1_INTEGER_get(pbe->iter);
    }
    // A count too large for a long reads as -1: as much as anything can ask.
    return iterations < 0 ? std::numeric_limits<long>::max() : iterations;
}

// Takes the rounds from the budget; false once it is spent.
bool spend(long& budget, long iterations) {
    if (iterations > budget) return false;
    budget -= iterations;
    return true;
}

bool bagsWithinBudget(const STACK_OF(PKCS12_SAFEBAG) * bags, long& budget, int depth) {
    if (depth > 8) return false;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_pkcs8ShroudedKeyBag: {
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            if (!spend(budget, pbeIterations(algorithm))) return false;
            break;
        }
        case NID_safeContentsBag:
            if (!bagsWithinBudget(PKCS12_SAFEBAG_get0_safes(bag), budget, depth + 1)) return false;
            break;
        default:
            break;
        }
    }
    return true;
}

// Whether reading the archive with the pass phrase stays within the budget.
// Bags inside an encrypted content are looked at after decrypting it, which
// its own count, already taken from the budget, keeps cheap. Contents that do
// not decode are left for the library to refuse.
bool iterationsWithinBudget(PKCS12* pkcs12, const std::string& pass, long budget) {
    const ASN1_INTEGER* macIterations = nullptr;
    PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, pkcs12);
    if (macIterations) {
        const long rounds = ASN1_INTEGER_get(macIterations);
        // An empty pass phrase is tried twice, as no password and as the empty one.
        if (!spend(budget, rounds < 0 ? std::numeric_limits<long>::max() : rounds) ||
            (pass.empty() && !spend(budget, rounds)))
            return false;
    }
    Pkcs7StackPtr contents(PKCS12_unpack_authsafes(pkcs12));
    for (int i = 0; contents && i < sk_PKCS7_num(contents.get()); ++i) {
        PKCS7* content = sk_PKCS7_value(contents.get(), i);
        if (PKCS7_type_is_data(content)) {
            SafeBagStackPtr bags(PKCS12_unpack_p7data(content));
            if (bags && !bagsWithinBudget(bags.get(), budget, 0)) return false;
        } else if (PKCS7_type_is_encrypted(content) && content->d.encrypted && content->d.encrypted->enc_data) {
            if (!spend(budget, pbeIterations(content->d.encrypted->enc_data->algorithm))) return false;
            SafeBagStackPtr bags(
                PKCS12_unpack_p7encdata(content, pass.empty() ? nullptr : pass.c_str(), static_cast<int>(pass.size())));
            if (!bags && pass.empty()) bags.reset(PKCS12_unpack_p7encdata(content, "", 0));
            if (bags && !bagsWithinBudget(bags.get(), budget, 0)) return false;
        }
    }
    return true;
}

bool iterationsWithinBudget(PKCS12* pkcs12, const std::string& pass) {
    const bool within = iterationsWithinBudget(pkcs12, pass, MaxIterations);
    // Decryption attempts above leave errors that are not the archive's.
    ERR_clear_error();
    return within;
}

bool isRsa(const EVP_PKEY* key) { return key && EVP_PKEY_is_a(key, "RSA") == 1; }

// The archive's RSA key behind a reference made by this class, or an
// ArchiveException with the label and text of a key that cannot be used.
EVP_PKEY* rsaKeyOf(const PrivateKeyRef& ref, const char* label) {
    const std::shared_ptr<ArchivePrivateKey> handle = privateKeyAs<ArchivePrivateKey>(ref);
    EVP_PKEY* key = handle ? handle->key.get() : nullptr;
    checkOpenSsl(!isRsa(key), label, "Cannot get RSA key from private key");
    return key;
}

bool isAuthority(const Certificate& certificate) {
    return certificate.isUnmarkedSelfSigned() || X509_check_ca(certificate.x509()) >= 1;
}

}  // namespace

ArchiveRepository::ArchiveRepository() : ArchiveRepository(std::wstring()) {}

ArchiveRepository::ArchiveRepository(const std::wstring& text)
    : impl_(std::make_shared<ArchiveRepositoryImpl>(text)) {
    initializeCryptoLibrary();
    impl_->state = ArchiveEmpty;
}

ArchiveRepository::ArchiveRepository(std::istream& der, const std::wstring& text)
    : impl_(std::make_shared<ArchiveRepositoryImpl>(text)) {
    initializeCryptoLibrary();
    ERR_clear_error();
    try {
        ossl::BioPtr bio(newStreamBio(&der, nullptr));
        checkOpenSsl(!bio, "BIO_new", "Cannot allocate BIO");
        impl_->pkcs12.reset(d2i_PKCS12_bio(bio.get(), nullptr));
        checkOpenSsl(!impl_->pkcs12, "d2i_PKCS12_bio", "");
    } catch (const ArchiveException& e) {
        throw InitializationException(e.what());
    }
    impl_->state = ArchiveRead;
}

ArchiveRepository::ArchiveRepository(std::shared_ptr<ArchiveRepositoryImpl> impl) : impl_(std::move(impl)) {}

ArchiveRepository::~ArchiveRepository() = default;

ArchiveRepository ArchiveRepository::withGeneratedKey(std::shared_ptr<EVP_PKEY> key,
                                                      const std::wstring& keyContainerName) {
    if (!key) throw KeyPairGenerationException("Could not create EVP_PKEY structure");
    ArchiveRepository archive;
    archive.impl_->privateKey = std::move(key);
    archive.impl_->keyContainerName = keyContainerName;
    archive.impl_->state = ArchiveKeyGenerated;
    return archive;
}

std::unique_ptr<Repository> ArchiveRepository::clone() const {
    return std::unique_ptr<Repository>(new ArchiveRepository(impl_));
}

void ArchiveRepository::login(const std::wstring& passPhrase) {
    if (impl_->state != ArchiveRead) return;
    ERR_clear_error();
    // UTF-8, not the byte-per-character narrowing: OpenSSL turns a UTF-8 pass
    // phrase into the BMPString that PKCS#12 keys are derived from, so every
    // character keeps its identity (and Latin-1 ones come out as before).
    const platform::WipedString<char> pass(velko::toUtf8(passPhrase));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    try {
        // A crafted file can ask for billions of key-derivation rounds; refuse
        // it rather than hang.
        checkOpenSsl(!iterationsWithinBudget(impl_->pkcs12.get(), pass.text()), "PKCS12_parse",
                     "Iteration count too high");
        const int parsed = PKCS12_parse(impl_->pkcs12.get(), pass.text().c_str(), &key, &certificate, &authorities);
        checkOpenSsl(parsed != 1, "PKCS12_parse", "");
    } catch (const ArchiveException& e) {
        throw RepositoryAccessException(e.what());
    }
    impl_->privateKey = key ? shareKey(key) : nullptr;
    impl_->certificate.reset(certificate);
    impl_->caCertificates.reset(authorities);
    impl_->state = ArchiveOpened;
}

namespace {

PublicKeyRecord archiveKeyRecord(const ArchiveRepositoryImpl& impl) {
    if (impl.state == ArchiveRepository::ArchiveRead || impl.state == ArchiveRepository::ArchiveEmpty ||
        !impl.privateKey)
        throw BaseException("Cannot extract public key. It lacks a public key.");
    return rsaPublicKeyOf(impl.privateKey.get());
}

}  // namespace

bool ArchiveRepository::addCertificate(const Certificate& certificate) {
    ERR_clear_error();
    try {
        const PublicKeyRecord archiveKey = archiveKeyRecord(*impl_);
        bool sameKey = false;
        try {
            sameKey = samePublicKey(archiveKey, certificate.getPublicKey());
        } catch (const BaseException&) {
            // A certificate without an RSA key cannot be the key's certificate;
            // it may still be an authority.
            ERR_clear_error();
        }
        if (sameKey) {
            ossl::X509Ptr copy(X509_dup(certificate.x509()));
            checkOpenSsl(!copy, "X509_dup", "Memory allocation failure");
            impl_->certificate = std::move(copy);
            impl_->state = ArchiveCertificateAdded;
            return true;
        }
        const int state = impl_->state;
        if (isAuthority(certificate) &&
            (state == ArchiveOpened || state == ArchiveKeyGenerated || state == ArchiveCertificateAdded)) {
            ossl::X509Ptr copy(X509_dup(certificate.x509()));
            checkOpenSsl(!copy, "X509_dup", "Memory allocation failure");
            if (!impl_->caCertificates) {
                impl_->caCertificates.reset(sk_X509_new_null());
                checkOpenSsl(!impl_->caCertificates, "sk_X509_push", "Memory allocation failure");
            }
            checkOpenSsl(sk_X509_push(impl_->caCertificates.get(), copy.get()) <= 0, "sk_X509_push",
                         "Memory allocation failure");
            copy.release();
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        throw CertificateAdditionException(e.what());
    }
}

void ArchiveRepository::forEachCertificate(int kindMask, const CertificateFilter& callback) {
    try {
        const int state = impl_->state;
        if (state != ArchiveOpened && state != ArchiveKeyGenerated && state != ArchiveCertificateAdded)
            throw BaseException("PKCS#12's Content is empty or user was not logged in");
        // The archive's own certificate stands for the end entity whatever it is.
        if ((kindMask & 1) && state != ArchiveKeyGenerated && impl_->certificate) {
            if (callback(Certificate::fromX509(impl_->certificate.get())) == Then::Stop) return;
        }
        // A copy of the list, so that a callback adding certificates to this
        // archive does not disturb the walk.
        std::vector<Certificate> authorities;
        const int count = impl_->caCertificates ? sk_X509_num(impl_->caCertificates.get()) : 0;
        for (int i = 0; i < count; ++i) {
            if (X509* authority = sk_X509_value(impl_->caCertificates.get(), i))
                authorities.push_back(Certificate::fromX509(authority));
        }
        for (const Certificate& authority : authorities) {
            if (!matchesCertificateKind(authority, kindMask)) continue;
            if (callback(authority) == Then::Stop) return;
        }
    } catch (const BaseException& e) {
        throw CertificateSearchingException(e.what());
    }
}

PublicKeyRecord ArchiveRepository::generateKeyPair(const std::wstring& keyContainerName, int bits) {
    ERR_clear_error();
    std::shared_ptr<EVP_PKEY> key;
    PublicKeyRecord record;
    try {
        checkOpenSsl(bits <= 0, "RSA_generate_key", "Invalid key size");
        // The key is made before anything held is dropped, so a failure leaves
        // the archive as it was.
        EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
        checkOpenSsl(!made, "RSA_generate_key", "");
        key = shareKey(made);
        record = rsaPublicKeyOf(key.get());
    } catch (const ArchiveException& e) {
        throw KeyPairGenerationException(e.what());
    } catch (const BaseException& e) {
        throw KeyPairGenerationException(e.what());
    }
    impl_->pkcs12.reset();
    impl_->certificate.reset();
    impl_->caCertificates.reset();
    impl_->privateKey = key;
    impl_->keyContainerName = keyContainerName;
    impl_->state = ArchiveKeyGenerated;
    record.privateKeyRef = makePrivateKeyRef<ArchivePrivateKey>(key);
    return record;
}

PrivateKeyRef ArchiveRepository::getPrivateKey(const Certificate& certificate) {
    switch (impl_->state) {
    case ArchiveRead:
        throw SignatureException("Not logged");
    case ArchiveEmpty:
        throw SignatureException("There isn't any private key");
    case ArchiveKeyGenerated:
        throw SignatureException("Certificate not present");
    default:
        break;
    }
    if (!impl_->privateKey) throw SignatureException("There isn't any private key");
    if (!impl_->certificate) throw SignatureException("Certificate not present");
    const std::string held = Certificate::fromX509(impl_->certificate.get()).getFingerprint();
    if (held.empty() || held != certificate.getFingerprint())
        throw SignatureException("Certificate not match in this archive");
    return makePrivateKeyRef<ArchivePrivateKey>(impl_->privateKey);
}

Bytes ArchiveRepository::signDigest(const std::string& digestName, const Bytes& digest, const PrivateKeyRef& key) {
    ERR_clear_error();
    try {
        EVP_PKEY* rsa = rsaKeyOf(key, "EVP_PKEY_get1_RSA");
        const EVP_MD* md = nullptr;
        if (!digestName.empty()) {
            const int nid = OBJ_txt2nid(digestName.c_str());
            md = nid != NID_undef ? EVP_get_digestbynid(nid) : nullptr;
            if (!md) {
                ERR_clear_error();
                throw SignatureException("Hash algorithm not found");
            }
        }
        const char* label = md ? "RSA_sign" : "RSA_private_encrypt";
        ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(rsa, nullptr));
        checkOpenSsl(!ctx, label, "");
        checkOpenSsl(EVP_PKEY_sign_init(ctx.get()) != 1, label, "");
        checkOpenSsl(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1, label, "");
        if (md) checkOpenSsl(EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1, label, "");
        Bytes signature(static_cast<std::size_t>(EVP_PKEY_get_size(rsa)));
        std::size_t length = signature.size();
        checkOpenSsl(EVP_PKEY_sign(ctx.get(), signature.data(), &length, digest.data(), digest.size()) != 1, label,
                     "");
        signature.resize(length);
        return signature;
    } catch (const ArchiveException& e) {
        throw SignatureException(e.what());
    }
}

Bytes ArchiveRepository::decryptWithKey(const Bytes& data, const PrivateKeyRef& key) {
    ERR_clear_error();
    try {
        EVP_PKEY* rsa = rsaKeyOf(key, "EVP_PKEY_CTX_new");
        ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(rsa, nullptr));
        checkOpenSsl(!ctx, "EVP_PKEY_CTX_new", "");
        checkOpenSsl(EVP_PKEY_decrypt_init(ctx.get()) != 1, "EVP_PKEY_decrypt_init", "");
        std::size_t length = 0;
        checkOpenSsl(EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data.data(), data.size()) != 1,
                     "EVP_PKEY_decrypt", "");
        Bytes plain(length);
        checkOpenSsl(EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, data.data(), data.size()) != 1,
                     "EVP_PKEY_decrypt", "");
        plain.resize(length);
        return plain;
    } catch (const ArchiveException& e) {
        throw DecryptionException(e.what());
    }
}

void ArchiveRepository::save(const std::wstring& passPhrase, std::ostream& out) {
    ERR_clear_error();
    const int state = impl_->state;
    if ((state != ArchiveOpened && state != ArchiveCertificateAdded) || !impl_->certificate || !impl_->privateKey)
        throw SerializationException("Cannot save. It lacks either certificate, private key or CA.");
    const platform::WipedString<char> pass(velko::toUtf8(passPhrase));
    const std::string friendlyName = Certificate::fromX509(impl_->certificate.get()).getNameEntry();
    try {
        // The algorithms older readers expect: RC2-40 for the certificates,
        // 3DES for the key, 2048 iterations, a SHA-1 MAC with one iteration.
        ossl::Pkcs12Ptr created(PKCS12_create(pass.text().c_str(), friendlyName.c_str(), impl_->privateKey.get(),
                                              impl_->certificate.get(), impl_->caCertificates.get(),
                                              NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                              NID_pbe_WithSHA1And40BitRC2_CBC, PKCS12_DEFAULT_ITER, -1, 0));
        checkOpenSsl(!created, "PKCS12_create", "Cannot create PKCS#12");
        // The MAC is added apart: the library's own default digest is no longer SHA-1.
        checkOpenSsl(PKCS12_set_mac(created.get(), pass.text().c_str(), -1, nullptr, 0, 1, EVP_sha1()) != 1,
                     "PKCS12_create", "Cannot create PKCS#12");
        impl_->pkcs12 = std::move(created);
        impl_->state = ArchiveOpened;
        ossl::BioPtr bio(newStreamBio(nullptr, &out));
        checkOpenSsl(!bio, "BIO_new", "Memory allocation failure");
        checkOpenSsl(i2d_PKCS12_bio(bio.get(), impl_->pkcs12.get()) != 1, "i2d_PKCS12_bio", "");
    } catch (const ArchiveException& e) {
        throw SerializationException(e.what());
    }
}

std::wstring ArchiveRepository::keyContainerName() const { return impl_->keyContainerName; }

ArchiveRepository::ArchiveState ArchiveRepository::state() const {
    return static_cast<ArchiveState>(impl_->state);
}

}  // namespace velko::signer
