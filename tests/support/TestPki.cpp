/*
 * Builds a small X.509 test PKI with OpenSSL: RSA keys, certificates signed by a chosen issuer or
 * by themselves, PKCS#12 bundles and signed requests, with PEM and DER output. CertOptions flows
 * through issue into buildCertificate, which sets serial, names and validity, adds extensions for
 * version 3, and then signs with the issuer's key. TestPki is one process-wide object whose fixed
 * certificates are each made on first request and then kept. A child's builder calls its issuer's
 * accessor first, so the issuer always exists before the child. Every OpenSSL failure throws
 * std::runtime_error through fail.
 */
#include "tests/support/TestPki.h"

#include <mutex>
#include <stdexcept>

#include <openssl/pem.h>
#include <openssl/rand.h>

#include "platform/OpenSsl.h"
#include "tests/support/TempDir.h"

namespace velko::test {

namespace {

// Throws with the OpenSSL error text appended in parentheses when drainErrors returns any, so a
// failed call reports both the step and the library's reason.
[[noreturn]] void fail(const std::string& what) {
    std::string detail = ossl::drainErrors();
    throw std::runtime_error("test PKI: " + what + (detail.empty() ? std::string() : " (" + detail + ")"));
}

// Copies the whole contents of a memory BIO; a length of zero or less yields an empty string
// without reading data.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, static_cast<std::size_t>(n)) : std::string();
}

// Growable in-memory BIO that the PEM, PKCS#8 and PKCS#12 writers fill and bioText reads back.
ossl::BioPtr memBio() {
    ossl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) fail("BIO_new");
    return bio;
}

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Maps an explicit StringType to its ASN.1 tag; Auto has no tag of its own and falls back to
// UTF8String, which is what an otherName value of type Auto ends up as.
int asn1TypeOf(StringType type) {
    switch (type) {
        case StringType::Utf8: return V_ASN1_UTF8STRING;
        case StringType::Printable: return V_ASN1_PRINTABLESTRING;
        case StringType::Ia5: return V_ASN1_IA5STRING;
        case StringType::Bmp: return V_ASN1_BMPSTRING;
        case StringType::Octet: return V_ASN1_OCTET_STRING;
        case StringType::Auto: break;
    }
    return V_ASN1_UTF8STRING;
}

// UTF-8 text -> UCS-2 big-endian bytes of a BMPString.
std::string toBmpBytes(const std::string& utf8) {
    // ASN1_mbstring_copy re-encodes UTF-8 as two bytes per character, e.g. U+00E7 becomes 00 E7,
    // so a four-character word gives eight bytes.
    ASN1_STRING* out = nullptr;
    if (ASN1_mbstring_copy(&out, bytes(utf8), static_cast<int>(utf8.size()), MBSTRING_UTF8, B_ASN1_BMPSTRING) < 0)
        fail("BMPString conversion of " + utf8);
    std::string result(reinterpret_cast<const char*>(ASN1_STRING_get0_data(out)),
                       static_cast<std::size_t>(ASN1_STRING_length(out)));
    // out was allocated by the conversion and is freed only after its bytes were copied.
    ASN1_STRING_free(out);
    return result;
}

// The raw value bytes and ASN.1 type for an entry of the given encoding.
std::pair<std::string, int> encodedValue(const std::string& value, StringType type) {
    // Only BMP needs re-encoding; every other type keeps the caller's bytes unchanged under the
    // chosen tag, so Printable or IA5 text is not checked here.
    if (type == StringType::Bmp) return {toBmpBytes(value), V_ASN1_BMPSTRING};
    return {value, asn1TypeOf(type)};
}

// Appends each entry as its own RDN at the end of the name (position -1, set 0), in list order, so
// the order parseName returns becomes the certificate's order.
void addNameEntries(X509_NAME* name, const std::vector<NameEntry>& entries) {
    for (const auto& e : entries) {
        // Flag 0 lets OBJ_txt2obj accept short names such as CN as well as dotted OIDs.
        ossl::Asn1ObjectPtr obj(OBJ_txt2obj(e.field.c_str(), 0));
        if (!obj) fail("unknown name field " + e.field);
        int ok;
        // Auto hands UTF-8 to OpenSSL, which picks the string type itself; explicit types pass
        // pre-encoded bytes with a fixed tag.
        if (e.type == StringType::Auto) {
            ok = X509_NAME_add_entry_by_OBJ(name, obj.get(), MBSTRING_UTF8, bytes(e.value),
                                            static_cast<int>(e.value.size()), -1, 0);
        } else {
            auto [raw, asnType] = encodedValue(e.value, e.type);
            ok = X509_NAME_add_entry_by_OBJ(name, obj.get(), asnType, bytes(raw), static_cast<int>(raw.size()), -1,
                                            0);
        }
        if (!ok) fail("name entry " + e.field + "=" + e.value);
    }
}

// Builds a subjectAltName list; each GENERAL_NAME passes to the stack only after a successful
// push, and each value passes into its GENERAL_NAME only through a set0 call.
ossl::GeneralNamesPtr makeAltNames(const std::vector<SanEntry>& entries) {
    ossl::GeneralNamesPtr names(GENERAL_NAMES_new());
    if (!names) fail("GENERAL_NAMES_new");
    for (const auto& e : entries) {
        std::unique_ptr<GENERAL_NAME, ossl::Deleter<GENERAL_NAME_free>> gen(GENERAL_NAME_new());
        if (!gen) fail("GENERAL_NAME_new");
        if (e.kind == SanEntry::Kind::OtherName) {
            // Flag 1 accepts only dotted numeric OIDs here.
            ossl::Asn1ObjectPtr oid(OBJ_txt2obj(e.oid.c_str(), 1));
            if (!oid) fail("otherName OID " + e.oid);
            auto [raw, asnType] = encodedValue(e.value, e.otherNameType);
            std::unique_ptr<ASN1_STRING, ossl::Deleter<ASN1_STRING_free>> str(ASN1_STRING_type_new(asnType));
            std::unique_ptr<ASN1_TYPE, ossl::Deleter<ASN1_TYPE_free>> value(ASN1_TYPE_new());
            if (!str || !value || !ASN1_STRING_set(str.get(), raw.data(), static_cast<int>(raw.size())))
                fail("otherName value");
            // str's ownership moves into value; oid and value are released from their smart
            // pointers only after set0_othername succeeded, so on failure they are still freed.
            ASN1_TYPE_set(value.get(), asnType, str.release());
            if (!GENERAL_NAME_set0_othername(gen.get(), oid.get(), value.get())) fail("otherName");
            oid.release();
            value.release();
        } else if (e.kind == SanEntry::Kind::Ip) {
            ASN1_OCTET_STRING* ip = a2i_IPADDRESS(e.value.c_str());
            if (!ip) fail("IP address " + e.value);
            GENERAL_NAME_set0_value(gen.get(), GEN_IPADD, ip);
        } else {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            // On failure the IA5 string is freed by hand, since no smart pointer holds it yet.
            if (!text || !ASN1_STRING_set(text, e.value.data(), static_cast<int>(e.value.size()))) {
                ASN1_IA5STRING_free(text);
                fail("alternative name " + e.value);
            }
            // Any remaining kind other than Email and Dns is written as a URI.
            int type = e.kind == SanEntry::Kind::Email ? GEN_EMAIL : e.kind == SanEntry::Kind::Dns ? GEN_DNS : GEN_URI;
            GENERAL_NAME_set0_value(gen.get(), type, text);
        }
        if (!sk_GENERAL_NAME_push(names.get(), gen.get())) fail("sk_GENERAL_NAME_push");
        gen.release();
    }
    return names;
}

// Adds an extension from OpenSSL's config-text syntax without a config database; the context names
// issuer and subject certificates so values like hash and keyid can read their keys.
void addConfExtension(X509* cert, X509* issuer, const std::string& name, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    ossl::X509ExtensionPtr ext(X509V3_EXT_nconf(nullptr, &ctx, name.c_str(), value.c_str()));
    if (!ext) fail("extension " + name + "=" + value);
    if (!X509_add_ext(cert, ext.get(), -1)) fail("X509_add_ext " + name);
}

// Sets notBefore when begin is true, else notAfter. Empty text means now plus offset seconds; 13
// characters are read as UTCTime (YYMMDDHHMMSSZ), 15 as GeneralizedTime, and any other length
// throws.
void setTime(X509* cert, bool begin, const std::string& text, long long offset) {
    if (text.empty()) {
        ASN1_TIME* t = begin ? X509_getm_notBefore(cert) : X509_getm_notAfter(cert);
        if (!X509_gmtime_adj(t, static_cast<long>(offset))) fail("X509_gmtime_adj");
        return;
    }
    ossl::Asn1TimePtr t(ASN1_TIME_new());
    int ok = 0;
    if (text.size() == 13)
        ok = ASN1_UTCTIME_set_string(t.get(), text.c_str());
    else if (text.size() == 15)
        ok = ASN1_GENERALIZEDTIME_set_string(t.get(), text.c_str());
    if (!ok) fail("time text " + text);
    if (!(begin ? X509_set1_notBefore(cert, t.get()) : X509_set1_notAfter(cert, t.get()))) fail("set time");
}

// Empty hex picks a random serial of 127 bits with the top one set, so the value lies in [2^126,
// 2^127), is positive and encodes in 16 DER bytes with no padding byte; otherwise the hex text is
// parsed as given.
void setSerial(X509* cert, const std::string& hex) {
    BIGNUM* raw = nullptr;
    if (hex.empty()) {
        raw = BN_new();
        if (!raw || !BN_rand(raw, 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY)) {
            BN_free(raw);
            fail("BN_rand");
        }
    } else if (!BN_hex2bn(&raw, hex.c_str())) {
        fail("serial " + hex);
    }
    // Takes ownership of the number from either branch so both paths free it.
    ossl::BignumPtr bn(raw);
    if (!BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) fail("BN_to_ASN1_INTEGER");
}

// Builds certificatePolicies with one POLICYINFO per OID and no qualifiers, replacing each new
// entry's policyid with the parsed OID.
void addPolicies(X509* cert, const std::vector<std::string>& oids) {
    std::unique_ptr<CERTIFICATEPOLICIES, ossl::Deleter<CERTIFICATEPOLICIES_free>> policies(
        sk_POLICYINFO_new_null());
    if (!policies) fail("sk_POLICYINFO_new_null");
    for (const auto& oid : oids) {
        std::unique_ptr<POLICYINFO, ossl::Deleter<POLICYINFO_free>> info(POLICYINFO_new());
        if (!info) fail("POLICYINFO_new");
        ASN1_OBJECT_free(info->policyid);
        info->policyid = OBJ_txt2obj(oid.c_str(), 1);
        if (!info->policyid) fail("policy OID " + oid);
        if (!sk_POLICYINFO_push(policies.get(), info.get())) fail("sk_POLICYINFO_push");
        info.release();
    }
    if (!X509_add1_ext_i2d(cert, NID_certificate_policies, policies.get(), 0, X509V3_ADD_DEFAULT))
        fail("certificatePolicies");
}

// Builds and signs one certificate. subjectName / publicKey, when given, take
// the place of options.subject / the generated or given key (used for requests).
ossl::X509Ptr buildCertificate(const CertOptions& o, EVP_PKEY* subjectKey, const X509_NAME* subjectName) {
    ossl::X509Ptr cert(X509_new());
    if (!cert) fail("X509_new");
    // A version 1 certificate skips every extension below.
    if (!X509_set_version(cert.get(), o.version1 ? X509_VERSION_1 : X509_VERSION_3)) fail("X509_set_version");
    setSerial(cert.get(), o.serialHex);

    // A given subjectName comes from a certificate request and wins; otherwise options.subject is
    // used, or a fixed default name when it is empty.
    if (subjectName) {
        if (!X509_set_subject_name(cert.get(), subjectName)) fail("X509_set_subject_name");
    } else {
        ossl::X509NamePtr name(X509_NAME_new());
        if (!name) fail("X509_NAME_new");
        addNameEntries(name.get(), o.subject.empty() ? parseName("/CN=Velko Test Certificate") : o.subject);
        if (!X509_set_subject_name(cert.get(), name.get())) fail("X509_set_subject_name");
    }
    // With no issuer the certificate is self-issued: its issuer name is its own subject, and below
    // the signing key is subjectKey, which must then hold a private key.
    X509* issuerCert = o.issuer ? o.issuer->x509() : cert.get();
    if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert))) fail("X509_set_issuer_name");
    setTime(cert.get(), true, o.notBefore, o.notBeforeOffset);
    setTime(cert.get(), false, o.notAfter, o.notAfterOffset);
    if (!X509_set_pubkey(cert.get(), subjectKey)) fail("X509_set_pubkey");

    if (!o.version1) {
        // A pathLength below zero leaves pathlen out, so -1 means no limit, while 0 gives
        // critical,CA:TRUE,pathlen:0.
        if (o.ca) {
            std::string bc = "critical,CA:TRUE";
            if (o.pathLength >= 0) bc += ",pathlen:" + std::to_string(o.pathLength);
            addConfExtension(cert.get(), issuerCert, "basicConstraints", bc);
        }
        std::string keyUsage = o.keyUsage;
        // A CA whose key usage is empty or still the CertOptions default gets certificate and CRL
        // signing instead, so CA callers need not set it.
        if (o.ca && (keyUsage.empty() || keyUsage == CertOptions{}.keyUsage)) keyUsage = "critical,keyCertSign,cRLSign";
        if (!keyUsage.empty()) addConfExtension(cert.get(), issuerCert, "keyUsage", keyUsage);
        if (!o.extendedKeyUsage.empty())
            addConfExtension(cert.get(), issuerCert, "extendedKeyUsage", o.extendedKeyUsage);
        // Both identifiers are derived: hash from the subject's key, keyid from the issuer
        // certificate given in the context.
        addConfExtension(cert.get(), issuerCert, "subjectKeyIdentifier", "hash");
        addConfExtension(cert.get(), issuerCert, "authorityKeyIdentifier", "keyid");
        if (!o.subjectAltNames.empty()) {
            auto names = makeAltNames(o.subjectAltNames);
            if (!X509_add1_ext_i2d(cert.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT))
                fail("subjectAltName");
        }
        if (!o.policies.empty()) addPolicies(cert.get(), o.policies);
        // Extra extensions are added last, in their stored order, after all the fixed ones.
        for (const auto& [name, value] : o.extraExtensions) addConfExtension(cert.get(), issuerCert, name, value);
    }

    EVP_PKEY* signingKey = o.issuer ? o.issuer->key() : subjectKey;
    // The digest is looked up by its text name, e.g. sha256; an unknown name throws before
    // signing.
    const EVP_MD* md = EVP_get_digestbyname(o.digest.c_str());
    if (!md) fail("digest " + o.digest);
    // X509_sign returns the signature length, so zero or below means failure.
    if (X509_sign(cert.get(), signingKey, md) <= 0) fail("X509_sign");
    return cert;
}

// i2d_X509 allocates buf when it is passed as null; owned frees it after the copy.
std::string derOf(X509* cert) {
    unsigned char* buf = nullptr;
    int n = i2d_X509(cert, &buf);
    if (n <= 0) fail("i2d_X509");
    ossl::OpenSslBuffer<unsigned char> owned(buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Alternative names shared by person() and by signRequest with icpBrasil: one email and three
// otherName entries carrying the icp field strings under fixed OIDs.
std::vector<SanEntry> personAltNames() {
    return {SanEntry::email(icp::kPersonEmail), SanEntry::other("2.16.76.1.3.1", icp::personValue()),
            SanEntry::other("2.16.76.1.3.6", icp::kCei), SanEntry::other("2.16.76.1.3.5", icp::voterValue())};
}

}  // namespace

// Parses /K=V/K=V text, e.g. /C=BR/CN=x gives {C,BR} and {CN,x}, all Auto; empty input gives no
// entries. Each entry splits at its first '=', so values may hold '=' but never '/'; a missing
// leading '/' or '=' throws invalid_argument.
std::vector<NameEntry> parseName(const std::string& slashForm) {
    std::vector<NameEntry> out;
    std::size_t pos = 0;
    while (pos < slashForm.size()) {
        if (slashForm[pos] != '/') throw std::invalid_argument("name must start with /: " + slashForm);
        std::size_t next = slashForm.find('/', pos + 1);
        std::string part = slashForm.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
        std::size_t eq = part.find('=');
        if (eq == std::string::npos) throw std::invalid_argument("name entry without =: " + part);
        out.push_back({part.substr(0, eq), part.substr(eq + 1), StringType::Auto});
        // The next pass starts at the following '/', or the loop ends after the last entry.
        pos = next == std::string::npos ? slashForm.size() : next;
    }
    return out;
}

namespace icp {
// Concatenates the fixed icp fields with no separators in this order; responsibleValue differs
// only in its CPF field.
std::string personValue() {
    return std::string(kBirthDate) + kCpf + kPisPasep + kRg + kExpedidor;
}
std::string voterValue() {
    return std::string(kVoterInscricao) + kVoterZona + kVoterSecao + kVoterMunicipio;
}
std::string responsibleValue() {
    return std::string(kBirthDate) + kResponsibleCpf + kPisPasep + kRg + kExpedidor;
}
}  // namespace icp

// ---- TestKey ----

TestKey TestKey::generateRsa(int bits) {
    // Each call generates a fresh key; bits such as 2048 are passed straight through.
    EVP_PKEY* raw = EVP_RSA_gen(static_cast<unsigned int>(bits));
    if (!raw) fail("RSA key generation");
    TestKey key;
    // The shared_ptr makes copies of a TestKey share one EVP_PKEY, freed with the last copy.
    key.key_ = std::shared_ptr<EVP_PKEY>(raw, EVP_PKEY_free);
    return key;
}

evp_pkey_st* TestKey::key() const { return key_.get(); }

// Writes the private key as unencrypted PEM, with no cipher or passphrase.
std::string TestKey::privatePem() const {
    auto bio = memBio();
    if (!PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("PEM_write_bio_PrivateKey");
    return bioText(bio.get());
}

// Writes the private key as unencrypted PKCS#8 DER, read back from the memory BIO.
std::string TestKey::privateDer() const {
    auto bio = memBio();
    if (!i2d_PKCS8PrivateKey_bio(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr))
        fail("i2d_PKCS8PrivateKey_bio");
    return bioText(bio.get());
}

// Encodes SubjectPublicKeyInfo DER; the buffer allocated by i2d_PUBKEY is released through owned.
std::string TestKey::publicDer() const {
    unsigned char* buf = nullptr;
    int n = i2d_PUBKEY(key_.get(), &buf);
    if (n <= 0) fail("i2d_PUBKEY");
    ossl::OpenSslBuffer<unsigned char> owned(buf);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// ---- TestCert ----

x509_st* TestCert::x509() const { return cert_.get(); }
// Returns the key held in key_, which TestCert copies share.
evp_pkey_st* TestCert::key() const { return key_.key(); }

std::string TestCert::certPem() const {
    auto bio = memBio();
    if (!PEM_write_bio_X509(bio.get(), cert_.get())) fail("PEM_write_bio_X509");
    return bioText(bio.get());
}

std::string TestCert::certDer() const { return derOf(cert_.get()); }

// X509_NAME_oneline gives the slash form, the same form parseName reads; a null result gives an
// empty string.
std::string TestCert::subjectLine() const {
    ossl::OpenSslBuffer<char> line(X509_NAME_oneline(X509_get_subject_name(cert_.get()), nullptr, 0));
    return line ? std::string(line.get()) : std::string();
}

// BN_bn2hex prints whole bytes in uppercase, so a serial set from a reads back as 0A.
std::string TestCert::serialHex() const {
    ossl::BignumPtr bn(ASN1_INTEGER_to_BN(X509_get_serialNumber(cert_.get()), nullptr));
    if (!bn) fail("ASN1_INTEGER_to_BN");
    ossl::OpenSslBuffer<char> hex(BN_bn2hex(bn.get()));
    return hex ? std::string(hex.get()) : std::string();
}

// Bundles key, certificate and chain into PKCS#12 DER. Each chain certificate gets an extra
// reference before being pushed into cas, and that reference is dropped again if the push fails.
std::string TestCert::pkcs12Der(const std::string& passphrase, const std::vector<const TestCert*>& chain,
                                const std::string& friendlyName, bool legacy3Des) const {
    ossl::X509StackPtr cas(sk_X509_new_null());
    if (!cas) fail("sk_X509_new_null");
    for (const TestCert* c : chain) {
        X509_up_ref(c->x509());
        if (!sk_X509_push(cas.get(), c->x509())) {
            X509_free(c->x509());
            fail("sk_X509_push");
        }
    }
    // legacy3Des uses triple-DES for key and certificate bags and MAC iteration -1 to skip the
    // built-in MAC, which is added afterwards with SHA-1 and 2048 iterations; otherwise nid 0 and
    // zero counts keep OpenSSL's defaults.
    int nid = legacy3Des ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    // An empty friendlyName adds no name attribute.
    ossl::Pkcs12Ptr p12(PKCS12_create(passphrase.c_str(), friendlyName.empty() ? nullptr : friendlyName.c_str(),
                                      key(), cert_.get(), cas.get(), nid, nid, 0, legacy3Des ? -1 : 0, 0));
    if (!p12) fail("PKCS12_create");
    if (legacy3Des && !PKCS12_set_mac(p12.get(), passphrase.c_str(), -1, nullptr, 0, 2048, EVP_sha1()))
        fail("PKCS12_set_mac");
    auto bio = memBio();
    if (!i2d_PKCS12_bio(bio.get(), p12.get())) fail("i2d_PKCS12_bio");
    return bioText(bio.get());
}

void TestCert::writeCertPem(const std::filesystem::path& file) const { writeFile(file, certPem()); }
void TestCert::writeCertDer(const std::filesystem::path& file) const { writeFile(file, certDer()); }
void TestCert::writeKeyPem(const std::filesystem::path& file) const { writeFile(file, keyPem()); }

// Concatenates the PEM blocks in the given order into one file.
void writeChainPem(const std::filesystem::path& file, const std::vector<const TestCert*>& certs) {
    std::string text;
    for (const TestCert* c : certs) text += c->certPem();
    writeFile(file, text);
}

// With no key in options a fresh RSA key of keyBits is made; with no issuer the certificate signs
// itself. The certificate moves into a shared_ptr so TestCert copies share it.
TestCert issue(const CertOptions& options) {
    TestCert result;
    result.key_ = options.key ? *options.key : TestKey::generateRsa(options.keyBits);
    ossl::X509Ptr cert = buildCertificate(options, result.key_.key(), nullptr);
    result.cert_ = std::shared_ptr<X509>(cert.release(), X509_free);
    return result;
}

// ---- TestPki ----

namespace {
// Holds one fixed certificate: the flag runs its builder once and the optional then keeps the
// result.
struct Lazy {
    std::once_flag once;
    std::optional<TestCert> cert;
};

// std::call_once builds the certificate once even with concurrent callers; if the builder throws,
// the flag stays unset and a later call tries again. The returned reference lives as long as the
// slot.
template <typename Make>
const TestCert& lazily(Lazy& slot, Make make) {
    std::call_once(slot.once, [&] { slot.cert = make(); });
    return *slot.cert;
}

// End-entity options under the given issuer; every other field keeps its CertOptions default.
CertOptions endEntity(const TestCert& issuer, const std::string& subject) {
    CertOptions o;
    o.issuer = &issuer;
    o.subject = parseName(subject);
    return o;
}

// CA options whose validity starts 30 days back (-2,592,000 s) and ends ten 365-day years ahead
// (315,360,000 s).
CertOptions caOptions(const TestCert* issuer, const std::string& subject, int pathLength) {
    CertOptions o;
    o.issuer = issuer;
    o.subject = parseName(subject);
    o.ca = true;
    o.pathLength = pathLength;
    o.keyUsage = "critical,keyCertSign,cRLSign";
    o.notBeforeOffset = -30LL * 24 * 3600;
    o.notAfterOffset = 10LL * 365 * 24 * 3600;
    return o;
}

// Non-ASCII organisation, unit and common name in the chosen string type; the country stays
// PrintableString in both variants.
std::vector<NameEntry> portugueseNames(StringType type) {
    return {{"C", "BR", StringType::Printable},
            {"O", "Organização de Teste", type},
            {"OU", "Ação Social", type},
            {"CN", "João Ação", type}};
}
}  // namespace

// One Lazy slot for each fixed-certificate accessor below.
struct TestPki::Impl {
    Lazy root, intermediate, upper, lower, deep, person, company, expired, notYetValid, v1, bmp, utf8, utc,
        generalized, tls;
};

TestPki::TestPki() : impl_(std::make_unique<Impl>()) {}
TestPki::~TestPki() = default;

// A function-local static, initialized thread-safely on first use and kept until exit, so
// references from its accessors stay valid for the whole test process.
const TestPki& TestPki::instance() {
    static const TestPki pki;
    return pki;
}

// Self-signed root; pathLength -1 leaves its path length unlimited.
const TestCert& TestPki::root() const {
    return lazily(impl_->root, [] {
        return velko::test::issue(caOptions(nullptr, "/C=BR/O=Velko Test PKI/CN=Velko Test Root CA", -1));
    });
}

// Issued by root with pathlen 0, so it may sign only end entities; it is the default issuer for
// most certificates here.
const TestCert& TestPki::intermediate() const {
    return lazily(impl_->intermediate, [this] {
        return velko::test::issue(
            caOptions(&root(), "/C=BR/O=Velko Test PKI/OU=Autoridade de Teste/CN=Velko Test Intermediate CA", 0));
    });
}

// Upper (pathlen 1) and lower (pathlen 0) form a two-CA path below root that ends in
// deepEndEntity.
const TestCert& TestPki::upperIntermediate() const {
    return lazily(impl_->upper, [this] {
        return velko::test::issue(caOptions(&root(), "/C=BR/O=Velko Test PKI/CN=Velko Test Upper CA", 1));
    });
}

const TestCert& TestPki::lowerIntermediate() const {
    return lazily(impl_->lower, [this] {
        return velko::test::issue(
            caOptions(&upperIntermediate(), "/C=BR/O=Velko Test PKI/CN=Velko Test Lower CA", 0));
    });
}

// Completes a four-certificate chain: root, upper, lower and this one.
const TestCert& TestPki::deepEndEntity() const {
    return lazily(impl_->deep, [this] {
        return velko::test::issue(
            endEntity(lowerIntermediate(), "/C=BR/O=Velko Test PKI/CN=Velko Test Deep End Entity"));
    });
}

// Gets the person alternative names, two policies and client and email use.
const TestCert& TestPki::person() const {
    return lazily(impl_->person, [this] {
        CertOptions o = endEntity(intermediate(), "/C=BR/O=ICP-Brasil/OU=Velko Test PKI/OU=Pessoa Fisica A3/CN=JOAO "
                                                  "DA SILVA TESTE:12345678909");
        o.subjectAltNames = personAltNames();
        o.policies = {icp::kPolicyA1, icp::kPolicyA3};
        o.extendedKeyUsage = "clientAuth,emailProtection";
        return velko::test::issue(o);
    });
}

// Gets otherName entries built from the icp company constants plus an email, with one policy.
const TestCert& TestPki::company() const {
    return lazily(impl_->company, [this] {
        CertOptions o = endEntity(intermediate(), "/C=BR/O=ICP-Brasil/OU=Velko Test PKI/OU=Pessoa Juridica A3/"
                                                  "CN=EMPRESA DE TESTE LTDA:11222333000181");
        o.subjectAltNames = {SanEntry::other("2.16.76.1.3.4", icp::responsibleValue()),
                             SanEntry::other("2.16.76.1.3.2", icp::kCompanyName),
                             SanEntry::other("2.16.76.1.3.3", icp::kCnpj),
                             SanEntry::other("2.16.76.1.3.7", icp::kCompanyCei),
                             SanEntry::email(icp::kCompanyEmail)};
        o.policies = {icp::kPolicyA3};
        o.extendedKeyUsage = "clientAuth,emailProtection";
        return velko::test::issue(o);
    });
}

// Valid from two years ago until one day (86,400 s) ago, so it is expired whenever the tests run.
const TestCert& TestPki::expired() const {
    return lazily(impl_->expired, [this] {
        CertOptions o = endEntity(intermediate(), "/C=BR/O=Velko Test PKI/CN=Velko Test Expired");
        o.notBeforeOffset = -2LL * 365 * 24 * 3600;
        o.notAfterOffset = -24LL * 3600;
        return velko::test::issue(o);
    });
}

// Starts one day from now and lasts a year, so it is not yet valid when tests run.
const TestCert& TestPki::notYetValid() const {
    return lazily(impl_->notYetValid, [this] {
        CertOptions o = endEntity(intermediate(), "/C=BR/O=Velko Test PKI/CN=Velko Test Not Yet Valid");
        o.notBeforeOffset = 24LL * 3600;
        o.notAfterOffset = 365LL * 24 * 3600;
        return velko::test::issue(o);
    });
}

// No issuer and version1 give a self-signed v1 certificate without any extension.
const TestCert& TestPki::selfSignedV1() const {
    return lazily(impl_->v1, [] {
        CertOptions o;
        o.subject = parseName("/C=BR/O=Velko Test PKI/CN=Velko Test V1 Self-Signed");
        o.version1 = true;
        return velko::test::issue(o);
    });
}

// Carries the same names as utf8Names, encoded as BMPString instead.
const TestCert& TestPki::bmpNames() const {
    return lazily(impl_->bmp, [this] {
        CertOptions o;
        o.issuer = &intermediate();
        o.subject = portugueseNames(StringType::Bmp);
        return velko::test::issue(o);
    });
}

const TestCert& TestPki::utf8Names() const {
    return lazily(impl_->utf8, [this] {
        CertOptions o;
        o.issuer = &intermediate();
        o.subject = portugueseNames(StringType::Utf8);
        return velko::test::issue(o);
    });
}

// Uses UTCTime dates at the range ends: under the RFC 5280 two-digit rule 50 reads as 1950 and 49
// as 2049; generalizedTimeBoundary states the same instants with four-digit years.
const TestCert& TestPki::utcTimeBoundary() const {
    return lazily(impl_->utc, [this] {
        CertOptions o = endEntity(intermediate(), "/C=BR/O=Velko Test PKI/CN=Velko Test UTCTime 1950-2049");
        o.notBefore = "500101000000Z";
        o.notAfter = "491231235959Z";
        return velko::test::issue(o);
    });
}

const TestCert& TestPki::generalizedTimeBoundary() const {
    return lazily(impl_->generalized, [this] {
        CertOptions o = endEntity(intermediate(), "/C=BR/O=Velko Test PKI/CN=Velko Test GeneralizedTime 1950-2049");
        o.notBefore = "19500101000000Z";
        o.notAfter = "20491231235959Z";
        return velko::test::issue(o);
    });
}

const TestCert& TestPki::tlsServer() const {
    return lazily(impl_->tls, [this] {
        CertOptions o = endEntity(root(), "/C=BR/O=Velko Test PKI/CN=localhost");
        o.subjectAltNames = {SanEntry::dns("localhost"), SanEntry::ip("127.0.0.1")};
        o.keyUsage = "critical,digitalSignature,keyEncipherment";
        o.extendedKeyUsage = "serverAuth";
        return velko::test::issue(o);
    });
}

// Accepts PEM, detected by a leading -----BEGIN, or DER; a request that does not decode, or whose
// self-signature does not verify with its own key, throws.
std::string TestPki::signRequest(const std::string& csrDer, const SignOptions& options) const {
    ossl::X509ReqPtr req;
    if (csrDer.rfind("-----BEGIN", 0) == 0) {
        ossl::BioPtr bio(BIO_new_mem_buf(csrDer.data(), static_cast<int>(csrDer.size())));
        if (bio) req.reset(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
    } else {
        const unsigned char* p = bytes(csrDer);
        req.reset(d2i_X509_REQ(nullptr, &p, static_cast<long>(csrDer.size())));
    }
    if (!req) fail("certificate request does not decode");
    EVP_PKEY* publicKey = X509_REQ_get0_pubkey(req.get());
    if (!publicKey) fail("certificate request without public key");
    if (X509_REQ_verify(req.get(), publicKey) != 1) fail("certificate request signature does not verify");

    // Issuer defaults to intermediate. icpBrasil adds the person alternative names and the A3
    // policy, and nonempty explicit lists replace them; a nonempty subject replaces the request's
    // subject name.
    CertOptions o;
    o.issuer = options.issuer ? options.issuer : &intermediate();
    o.keyUsage = options.keyUsage;
    o.notAfterOffset = options.validitySeconds;
    if (options.icpBrasil) {
        o.subjectAltNames = personAltNames();
        o.policies = {icp::kPolicyA3};
    }
    if (!options.subjectAltNames.empty()) o.subjectAltNames = options.subjectAltNames;
    if (!options.policies.empty()) o.policies = options.policies;
    o.subject = options.subject;
    // buildCertificate gets only the request's public key; signing uses the issuer's key, since
    // o.issuer is always set here.
    ossl::X509Ptr cert =
        buildCertificate(o, publicKey, o.subject.empty() ? X509_REQ_get_subject_name(req.get()) : nullptr);
    return derOf(cert.get());
}

// Unlike the free issue, which self-signs when no issuer is set, this defaults to intermediate as
// issuer.
TestCert TestPki::issue(CertOptions options) const {
    if (!options.issuer) options.issuer = &intermediate();
    return velko::test::issue(options);
}

// Writes root and intermediate certificates and their private keys as four PEM files in folder.
void TestPki::writeCaFiles(const std::filesystem::path& folder) const {
    root().writeCertPem(folder / "root.pem");
    root().writeKeyPem(folder / "root.key.pem");
    intermediate().writeCertPem(folder / "intermediate.pem");
    intermediate().writeKeyPem(folder / "intermediate.key.pem");
}

}  // namespace velko::test
