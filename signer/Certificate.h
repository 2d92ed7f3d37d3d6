#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "signer/PublicKeyRecord.h"

struct x509_st;

namespace velko::signer {

class CertificateDetail;

// An X.509 name as the library hands it out: its entries in stored order, each
// (numeric OID text such as "2.5.4.3", value as UTF-8 text), and the DER of the
// whole name.
struct CertificateName {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<unsigned char> der;
};

// The program's one certificate type: an immutable value over an X.509
// certificate. Copies are cheap and share the same certificate.
class Certificate {
public:
    class CertificateImpl;

    // Throws BaseException when the bytes are not a DER certificate.
    static Certificate fromDer(const unsigned char* data, std::size_t length);
    static Certificate fromDer(const std::vector<unsigned char>& der) { return fromDer(der.data(), der.size()); }
    // PEM text, DER bytes held in a string, or Base64 of the DER, tried in that
    // order. Throws std::invalid_argument "Base64 passado [<text>] não é válido".
    static Certificate fromBase64(const std::string& text);
    // Keeps its own reference; the caller keeps ownership of `certificate`.
    static Certificate fromX509(const x509_st* certificate);

    CertificateName getSubjectName() const;
    CertificateName getIssuerName() const;
    std::vector<unsigned char> getSubjectDer() const;
    // Serial number bytes as lower-case hex pairs separated by blanks ("0a 4f 00 c3").
    std::string getSerialNumber() const;
    // SHA-1 of the DER in the same form (59 characters); empty when it cannot be computed.
    std::string getFingerprint() const;
    std::vector<unsigned char> toDer() const;
    // Throws BaseException "Error unpacking public key" without a decodable key,
    // and rsaPublicKeyOf's exceptions for a key that is not RSA.
    PublicKeyRecord getPublicKey() const;
    // Value of the first commonName of the subject; BaseException "Name Entry Not Found".
    std::string getNameEntry() const;

    // Self-signed without being marked as a CA: no basicConstraints and no CA
    // indication, subject equal to issuer.
    bool isUnmarkedSelfSigned() const;
    bool isRoot() const;
    bool isEndEntity() const;

    std::unique_ptr<CertificateDetail> getDetail() const;

    // Same certificate object, or the same fingerprint.
    bool operator==(const Certificate& other) const;
    bool operator!=(const Certificate& other) const { return !(*this == other); }

    // The held OpenSSL certificate for the library's own OpenSSL work. It stays
    // owned by the certificate and must not be modified.
    x509_st* x509() const noexcept;

private:
    explicit Certificate(std::shared_ptr<CertificateImpl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<CertificateImpl> impl_;
};

// "/C=BR/CN=X" form of a name for logs and messages; empty for an empty name.
std::string nameToString(const CertificateName& name);

// Same entries (OID and value) the same number of times, in any order.
bool sameName(const CertificateName& a, const CertificateName& b);

// Brings a fingerprint typed or stored in any form ("AB:CD:EF", "abcdef",
// "Ab cD eF") into the form of Certificate::getFingerprint ("ab cd ef"). Never throws.
std::string normalizeFingerprint(const std::string& text);

// Reads the 20 hexadecimal numbers of a SHA-1 fingerprint text (separated by
// white space) into bytes. False, with `out` zeroed, when the text does not hold
// exactly 20 such numbers.
bool fingerprintToBytes(const std::string& fingerprint, std::array<unsigned char, 20>& out);

// Bytes as lower-case hexadecimal pairs separated by one blank: the serial and
// fingerprint text form.
std::string hexPairs(const unsigned char* bytes, std::size_t length);

}  // namespace velko::signer
