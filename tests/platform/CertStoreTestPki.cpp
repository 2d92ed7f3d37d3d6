#include "tests/platform/CertStoreTestPki.h"

#include <array>
#include <mutex>
#include <stdexcept>

#include <openssl/pem.h>

namespace velko::test::store {

EVP_PKEY* rsaKey(int index) {
    static std::array<ossl::EvpPkeyPtr, 6> keys;
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    auto& key = keys.at(static_cast<std::size_t>(index));
    if (!key) key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048)));
    if (!key) throw std::runtime_error("RSA key generation failed");
    return key.get();
}

TestCert makeCert(const CertSpec& spec) {
    TestCert cert;
    cert.key = rsaKey(spec.keyIndex);
    cert.x509.reset(X509_new());
    X509* x = cert.x509.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), spec.serial);
    X509_gmtime_adj(X509_getm_notBefore(x), spec.notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), spec.notAfterDays * 86400);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Velko Test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, spec.issuer ? X509_get_subject_name(spec.issuer->x509.get()) : name);
    X509_set_pubkey(x, cert.key);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, spec.issuer ? spec.issuer->x509.get() : x, x, nullptr, nullptr, 0);
    auto addExtension = [&](int nid, const char* value) {
        ossl::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
        if (!ext || !X509_add_ext(x, ext.get(), -1)) throw std::runtime_error("extension");
    };
    addExtension(NID_basic_constraints, spec.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    addExtension(NID_key_usage, spec.ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    addExtension(NID_subject_key_identifier, "hash");
    if (spec.issuer || spec.ca) addExtension(NID_authority_key_identifier, "keyid:always");
    EVP_PKEY* signer = spec.issuer ? spec.issuer->key : cert.key;
    if (!X509_sign(x, signer, EVP_sha256())) throw std::runtime_error("X509_sign");
    unsigned char* der = nullptr;
    const int length = i2d_X509(x, &der);
    cert.der.assign(der, der + length);
    OPENSSL_free(der);
    return cert;
}

void writeCertPem(const std::filesystem::path& file, const TestCert& cert) {
    ossl::BioPtr bio(BIO_new_file(file.c_str(), "w"));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert.x509.get())) throw std::runtime_error("write cert");
}

void writeKeyPem(const std::filesystem::path& file, EVP_PKEY* key) {
    ossl::BioPtr bio(BIO_new_file(file.c_str(), "w"));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("write key");
}

void writePublicKeyPem(const std::filesystem::path& file, EVP_PKEY* key) {
    ossl::BioPtr bio(BIO_new_file(file.c_str(), "w"));
    if (!bio || !PEM_write_bio_PUBKEY(bio.get(), key)) throw std::runtime_error("write public key");
}

platform::Bytes toBytes(const std::string& s) { return platform::Bytes(s.begin(), s.end()); }
std::string toString(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

platform::CertStore StoreTest::open(const std::string& name) const {
    auto store = platform::CertStore::openSystem(name);
    if (!store) throw std::runtime_error("cannot open store " + name);
    return std::move(*store);
}

}  // namespace velko::test::store
