#pragma once

// A small public-key infrastructure made at test time: root, intermediates,
// end-entity certificates with ICP-Brasil holder data, odd encodings and time
// boundaries, a TLS server certificate for 127.0.0.1, and an issuer for PKCS#10
// requests. Nothing is shipped as a file; all validity periods are relative to
// the moment the process makes them, so nothing expires. Each fixture is made
// on first use (thread-safe) and reused for the rest of the process.
//
// The header does not include OpenSSL: x509() and key() hand out the library's
// X509* and EVP_PKEY* under their struct names, usable as such by code that
// includes <openssl/x509.h>.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;

namespace velko::test {

// How a text value is encoded in a name entry or an otherName.
enum class StringType {
    Auto,       // the library's choice (PrintableString for C, else UTF8String)
    Utf8,       // UTF8String with the given UTF-8 bytes
    Printable,  // PrintableString with the given bytes
    Ia5,        // IA5String with the given bytes
    Bmp,        // BMPString: the given UTF-8 text converted to UCS-2 big-endian
    Octet,      // OCTET STRING with the given bytes (otherName values only)
};

struct NameEntry {
    std::string field;  // short name ("CN", "O", "emailAddress") or dotted OID
    std::string value;  // UTF-8 text (converted for Bmp), raw bytes otherwise
    StringType type = StringType::Auto;
};

// "/C=BR/O=Test/CN=Someone" -> entries of type Auto, in that order. A value may
// not contain "/".
std::vector<NameEntry> parseName(const std::string& slashForm);

struct SanEntry {
    enum class Kind { Email, Dns, Ip, Uri, OtherName };
    Kind kind = Kind::Email;
    std::string value;  // for OtherName: the raw value bytes
    std::string oid;    // OtherName only: the type-id
    StringType otherNameType = StringType::Octet;

    static SanEntry email(std::string v) { return {Kind::Email, std::move(v), {}, StringType::Octet}; }
    static SanEntry dns(std::string v) { return {Kind::Dns, std::move(v), {}, StringType::Octet}; }
    static SanEntry ip(std::string v) { return {Kind::Ip, std::move(v), {}, StringType::Octet}; }
    static SanEntry uri(std::string v) { return {Kind::Uri, std::move(v), {}, StringType::Octet}; }
    static SanEntry other(std::string oid, std::string v, StringType t = StringType::Octet) {
        return {Kind::OtherName, std::move(v), std::move(oid), t};
    }
};

class TestCert;

// A key pair: RSA of the given size. Copies share the key.
class TestKey {
public:
    static TestKey generateRsa(int bits = 2048);
    evp_pkey_st* key() const;
    std::string privatePem() const;  // unencrypted PKCS#8
    std::string privateDer() const;  // unencrypted PKCS#8
    std::string publicDer() const;   // SubjectPublicKeyInfo

private:
    friend class TestCert;
    std::shared_ptr<evp_pkey_st> key_;
};

struct CertOptions {
    std::vector<NameEntry> subject;  // empty: CN=Velko Test Certificate
    std::vector<SanEntry> subjectAltNames;
    // Validity, in seconds relative to now, unless the explicit ASN.1 texts are
    // given: 13 characters (YYMMDDHHMMSSZ) make a UTCTime, 15 characters
    // (YYYYMMDDHHMMSSZ) a GeneralizedTime, exactly as written.
    long long notBeforeOffset = -3600;
    long long notAfterOffset = 365LL * 24 * 3600;
    std::string notBefore;
    std::string notAfter;
    bool ca = false;
    int pathLength = -1;  // CA only; -1: no limit
    // Extension values in the library's configuration syntax; empty: omitted.
    // For CA certificates the default or an empty key usage becomes
    // critical,keyCertSign,cRLSign.
    std::string keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
    std::string extendedKeyUsage;
    std::vector<std::string> policies;  // dotted OIDs
    std::vector<std::pair<std::string, std::string>> extraExtensions;  // name, value
    bool version1 = false;  // version 1 certificate without any extension
    const TestCert* issuer = nullptr;  // null: self-signed
    std::string serialHex;              // empty: random 127-bit serial
    int keyBits = 2048;
    std::optional<TestKey> key;  // reuse this key instead of generating one
    std::string digest = "SHA256";
};

// A certificate with its private key. Copies share both.
class TestCert {
public:
    x509_st* x509() const;
    evp_pkey_st* key() const;
    const TestKey& keyPair() const { return key_; }

    std::string certPem() const;
    std::string certDer() const;
    std::string keyPem() const { return key_.privatePem(); }
    std::string keyDer() const { return key_.privateDer(); }
    std::string subjectLine() const;  // the library's one-line form, for messages
    std::string serialHex() const;    // upper-case hexadecimal

    // PKCS#12 with this key and certificate (friendly name = the argument when
    // non-empty) plus the given chain certificates. Modern algorithms (AES,
    // PBKDF2) unless legacy3Des asks for the 3DES/SHA-1 PBE that older tools write.
    std::string pkcs12Der(const std::string& passphrase, const std::vector<const TestCert*>& chain = {},
                          const std::string& friendlyName = {}, bool legacy3Des = false) const;

    void writeCertPem(const std::filesystem::path& file) const;
    void writeCertDer(const std::filesystem::path& file) const;
    void writeKeyPem(const std::filesystem::path& file) const;

private:
    friend TestCert issue(const CertOptions& options);
    std::shared_ptr<x509_st> cert_;
    TestKey key_;
};

// Writes several certificates into one PEM file, in the given order.
void writeChainPem(const std::filesystem::path& file, const std::vector<const TestCert*>& certs);

// Makes one certificate from the options (throws std::runtime_error on failure).
TestCert issue(const CertOptions& options);

// The holder data values carried by person() and company(), in the layouts of
// the ICP-Brasil otherName entries (fixed-width digits with their fillers).
namespace icp {
inline constexpr const char* kBirthDate = "15031980";             // DDMMYYYY
inline constexpr const char* kCpf = "12345678909";                // 11
inline constexpr const char* kPisPasep = "10987654321";           // 11
inline constexpr const char* kRg = "000001234567890";             // 15
inline constexpr const char* kExpedidor = "SSPSP ";               // 6: issuing body + UF
inline constexpr const char* kCei = "123456789012";               // 12
inline constexpr const char* kVoterInscricao = "012345678901";    // 12
inline constexpr const char* kVoterZona = "123";                  // 3
inline constexpr const char* kVoterSecao = "0456";                // 4
inline constexpr const char* kVoterMunicipio = "SAO PAULO SP          ";  // 22
inline constexpr const char* kCompanyName = "EMPRESA DE TESTE LTDA";
inline constexpr const char* kCnpj = "11222333000181";            // 14
inline constexpr const char* kCompanyCei = "987654321098";        // 12
inline constexpr const char* kResponsibleCpf = "98765432100";     // 11
inline constexpr const char* kPersonEmail = "joao.teste@example.com";
inline constexpr const char* kCompanyEmail = "contato@example.com";
// Policies carried by person() (A1 then A3) and company() (A3).
inline constexpr const char* kPolicyA1 = "2.16.76.1.2.1.5";
inline constexpr const char* kPolicyA3 = "2.16.76.1.2.3.7";

std::string personValue();     // 2.16.76.1.3.1: birth, CPF, PIS, RG, expedidor (51)
std::string voterValue();      // 2.16.76.1.3.5: inscrição, zona, seção, município (41)
std::string responsibleValue();  // 2.16.76.1.3.4: like .1 for the responsible person
}  // namespace icp

struct SignOptions {
    // Key usage of the issued certificate in the configuration syntax; empty: none.
    std::string keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment";
    // Adds person holder data (2.16.76.1.3.1/.5/.6, e-mail) and an A3 policy.
    bool icpBrasil = false;
    long long validitySeconds = 365LL * 24 * 3600;
    const TestCert* issuer = nullptr;  // null: the intermediate
    // The issued certificate's subject; empty: the request's own.
    std::vector<NameEntry> subject;
    // Alternative names; when given they replace those icpBrasil adds.
    std::vector<SanEntry> subjectAltNames;
    // Policies (dotted OIDs); when given they replace the one icpBrasil adds.
    std::vector<std::string> policies;
};

// The process-wide test PKI. All accessors are thread-safe; the certificates
// are made on first use.
class TestPki {
public:
    static const TestPki& instance();

    const TestCert& root() const;                // self-signed CA
    const TestCert& intermediate() const;        // CA, pathlen 0, issued by root
    const TestCert& upperIntermediate() const;   // CA, pathlen 1, issued by root
    const TestCert& lowerIntermediate() const;   // CA, pathlen 0, issued by upperIntermediate
    const TestCert& deepEndEntity() const;       // issued by lowerIntermediate

    const TestCert& person() const;   // ICP-Brasil person: .1, .5, .6, e-mail, A1 + A3 policies
    const TestCert& company() const;  // ICP-Brasil company: .4, .2, .3, .7, e-mail, A3 policy
    const TestCert& expired() const;      // ended a day ago
    const TestCert& notYetValid() const;  // starts in a day
    const TestCert& selfSignedV1() const; // version 1, no extensions
    const TestCert& bmpNames() const;     // subject CN and O as BMPString "João Ação"
    const TestCert& utf8Names() const;    // subject CN and O as UTF8String "João Ação"
    // notBefore 500101000000Z and notAfter 491231235959Z, both UTCTime.
    const TestCert& utcTimeBoundary() const;
    // The same instants as GeneralizedTime (19500101000000Z, 20491231235959Z).
    const TestCert& generalizedTimeBoundary() const;
    // TLS server: CN=localhost, DNS:localhost, IP:127.0.0.1, serverAuth; issued by root.
    const TestCert& tlsServer() const;

    // Issues a certificate for a PKCS#10 request (DER, or PEM) with the
    // intermediate and returns the certificate's DER. Throws
    // std::runtime_error when the request does not decode or its signature
    // does not verify.
    std::string signRequest(const std::string& csrDer, const SignOptions& options = {}) const;

    // issue() with the intermediate as issuer unless the options name one (use
    // the free issue() for a self-signed certificate).
    TestCert issue(CertOptions options) const;

    // Writes root.pem, intermediate.pem (and their .key.pem) into a folder.
    void writeCaFiles(const std::filesystem::path& folder) const;

    struct Impl;
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

private:
    TestPki();
    std::unique_ptr<Impl> impl_;
};

inline const TestPki& testPki() { return TestPki::instance(); }

}  // namespace velko::test
