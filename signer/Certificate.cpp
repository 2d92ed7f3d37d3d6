/*
 * Wraps a parsed OpenSSL X.509 certificate in an immutable value and reads its names, serial,
 * fingerprint, public key and CA status, with free helpers for name text, name comparison and
 * fingerprint text. Each factory ends with one OpenSSL certificate held by a CertificateImpl
 * behind a shared_ptr, so copies of a Certificate share it. On failure, the factories,
 * getFingerprint and getPublicKey clear the OpenSSL error queue, so later OpenSSL calls do not see
 * stale errors. Serial and fingerprint texts both come from hexPairs, and normalizeFingerprint and
 * fingerprintToBytes use the same blank-separated form.
 */
#include "signer/Certificate.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "platform/OpenSsl.h"
#include "signer/Base64.h"
#include "signer/CertificateNames.h"
#include "signer/Exceptions.h"

namespace velko::signer {

// Holds the one OpenSSL certificate; its X509Ptr is destroyed along with the last Certificate copy
// that shares this impl.
class Certificate::CertificateImpl {
public:
    explicit CertificateImpl(ossl::X509Ptr certificate) : x509(std::move(certificate)) {}
    ossl::X509Ptr x509;
};

namespace {

ossl::X509Ptr decodeDer(const unsigned char* data, std::size_t length) {
    // d2i_X509 takes a long length, so a size above LONG_MAX is refused rather than narrowed; null
    // or empty input gives null at once.
    if (!data || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a copy and data is
    // left unchanged.
    const unsigned char* p = data;
    ossl::X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
    return certificate;
}

ossl::X509Ptr decodePem(const std::string& text) {
    // BIO_new_mem_buf takes an int length, hence the INT_MAX bound.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    ossl::BioPtr bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    if (!bio) return nullptr;
    return ossl::X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

Certificate Certificate::fromDer(const unsigned char* data, std::size_t length) {
    initializeCryptoLibrary();
    ossl::X509Ptr certificate = decodeDer(data, length);
    if (!certificate) {
        ERR_clear_error();
        throw BaseException("Certificate is not valid DER (d2i_X509)");
    }
    return Certificate(std::make_shared<CertificateImpl>(std::move(certificate)));
}

Certificate Certificate::fromBase64(const std::string& text) {
    initializeCryptoLibrary();
    ossl::X509Ptr certificate = decodePem(text);
    // The second attempt reads the string's own bytes as DER, for binary data handed in as a
    // string.
    if (!certificate) certificate = decodeDer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    if (!certificate) {
        // base64Decode reports bad text with std::invalid_argument; it is caught so that every
        // failed attempt ends in the single message below.
        try {
            const std::vector<unsigned char> der = base64Decode(text);
            certificate = decodeDer(der.data(), der.size());
        } catch (const std::invalid_argument&) {
        }
    }
    // Clears the errors left by failed attempts, even when a later attempt succeeded.
    ERR_clear_error();
    if (!certificate) {
        // The text may be anything a caller mistook for a certificate, a key
        // file among them: quote only its start.
        constexpr std::size_t kQuoted = 40;
        // For a 100-character text, shown is its first 40 characters plus "..."; a text of 40
        // characters or fewer is quoted whole.
        const std::string shown = text.size() > kQuoted ? text.substr(0, kQuoted) + "..." : text;
        throw std::invalid_argument("Base64 passado [" + shown + "] não é válido");
    }
    return Certificate(std::make_shared<CertificateImpl>(std::move(certificate)));
}

Certificate Certificate::fromX509(const x509_st* certificate) {
    initializeCryptoLibrary();
    if (!certificate) throw BaseException("Cannot copy certificate (X509_dup)");
    // The library's object is shared by reference count rather than copied:
    // nothing in the program modifies a certificate once parsed, and a copy
    // would decode the whole certificate, key included, once more. It also
    // keeps every certificate OpenSSL could parse usable, where a copy can fail.
    auto* shared = const_cast<x509_st*>(certificate);
    // X509_up_ref returns 1 on success; the reference it adds is the one the new X509Ptr holds,
    // and the caller's own reference is left alone.
    if (X509_up_ref(shared) != 1) {
        ERR_clear_error();
        throw BaseException("Cannot copy certificate (X509_dup)");
    }
    return Certificate(std::make_shared<CertificateImpl>(ossl::X509Ptr(shared)));
}

x509_st* Certificate::x509() const noexcept { return impl_->x509.get(); }

CertificateName Certificate::getSubjectName() const { return certificateNameOf(X509_get_subject_name(x509())); }

CertificateName Certificate::getIssuerName() const { return certificateNameOf(X509_get_issuer_name(x509())); }

std::vector<unsigned char> Certificate::getSubjectDer() const { return nameDer(X509_get_subject_name(x509())); }

std::string Certificate::getSerialNumber() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509());
    const int length = serial ? ASN1_STRING_length(serial) : 0;
    // The library keeps the value 0 without content bytes; it is still one byte.
    if (length <= 0) return "00";
    // Content bytes 0x0a 0x4f, for example, give "0a 4f".
    return hexPairs(ASN1_STRING_get0_data(serial), static_cast<std::size_t>(length));
}

std::string Certificate::getFingerprint() const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 over the certificate gives 20 bytes, which hexPairs writes as 20 pairs joined by 19
    // blanks.
    if (X509_digest(x509(), EVP_sha1(), digest, &length) != 1) {
        ERR_clear_error();
        return {};
    }
    return hexPairs(digest, length);
}

std::vector<unsigned char> Certificate::toDer() const {
    // The first pass, with no output buffer, only measures the length. The second pass writes into
    // the sized vector, advances out, and must report the same length.
    const int length = i2d_X509(x509(), nullptr);
    if (length <= 0) throw SerializationException("Cannot encode certificate (i2d_X509)");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (i2d_X509(x509(), &out) != length) throw SerializationException("Cannot encode certificate (i2d_X509)");
    return der;
}

PublicKeyRecord Certificate::getPublicKey() const {
    // By the get0 convention the key stays owned by the certificate, so nothing is freed here.
    const EVP_PKEY* key = X509_get0_pubkey(x509());
    if (!key) {
        ERR_clear_error();
        throw BaseException("Error unpacking public key");
    }
    return rsaPublicKeyOf(key);
}

std::string Certificate::getNameEntry() const {
    for (const auto& [oid, value] : getSubjectName().entries) {
        if (OBJ_txt2nid(oid.c_str()) == NID_commonName) return value;
    }
    throw BaseException("Name Entry Not Found");
}

bool Certificate::isUnmarkedSelfSigned() const {
    // X509_check_ca answers 0 only for a certificate that is not a CA in any form.
    if (X509_check_ca(x509()) != 0) return false;
    if (X509_get_ext_by_NID(x509(), NID_basic_constraints, -1) >= 0) return false;
    return sameName(getSubjectName(), getIssuerName());
}

bool Certificate::isRoot() const {
    if (isUnmarkedSelfSigned()) return true;
    // X509_check_ca fills the cached extension flags that EXFLAG_SS is read from.
    return X509_check_ca(x509()) >= 1 && (X509_get_extension_flags(x509()) & EXFLAG_SS) != 0;
}

bool Certificate::isEndEntity() const {
    // An unmarked self-signed certificate counts as a root, not an end entity; otherwise any
    // certificate that X509_check_ca does not rank as a CA is one.
    if (isUnmarkedSelfSigned()) return false;
    return X509_check_ca(x509()) < 1;
}

bool Certificate::operator==(const Certificate& other) const {
    // Copies share impl_, so this check avoids hashing both certificates.
    if (impl_ == other.impl_) return true;
    return getFingerprint() == other.getFingerprint();
}

std::string nameToString(const CertificateName& name) {
    std::string text;
    for (const auto& [oid, value] : name.entries) {
        const int nid = OBJ_txt2nid(oid.c_str());
        const char* shortName = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        text += "/";
        text += shortName ? shortName : oid;
        text += "=";
        text += value;
    }
    return text;
}

bool sameName(const CertificateName& a, const CertificateName& b) {
    if (a.entries.size() != b.entries.size()) return false;
    // Sorted copies compare equal exactly when both names hold the same (OID, value) pairs the
    // same number of times; the inputs keep their order.
    auto left = a.entries;
    auto right = b.entries;
    std::sort(left.begin(), left.end());
    std::sort(right.begin(), right.end());
    return left == right;
}

std::string normalizeFingerprint(const std::string& text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        // Blanks and colons are dropped; every other character, non-hex ones included, passes
        // through.
        if (c == ' ' || c == ':') continue;
        // ASCII only: a locale must not change what a fingerprint looks like.
        compact += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string result;
    result.reserve(compact.size() + compact.size() / 2);
    // Regroups the text into pairs: "AB:CD:EF" becomes "abcdef", then "ab cd ef". An odd count
    // leaves a lone last character, so "abc" gives "ab c".
    for (std::size_t i = 0; i < compact.size(); ++i) {
        if (i > 0 && i % 2 == 0) result += ' ';
        result += compact[i];
    }
    return result;
}

bool fingerprintToBytes(const std::string& fingerprint, std::array<unsigned char, 20>& out) {
    out.fill(0);
    // Builds the result in a local array, so a text that fails partway leaves out zeroed rather
    // than half written.
    std::array<unsigned char, 20> bytes{};
    std::istringstream in(fingerprint);
    std::string word;
    std::size_t count = 0;
    while (in >> word) {
        // One or two validated hex digits always fit in a byte, so stoul below cannot throw or
        // overflow.
        if (count == bytes.size() || word.size() > 2 ||
            !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isxdigit(c); }))
            return false;
        bytes[count++] = static_cast<unsigned char>(std::stoul(word, nullptr, 16));
    }
    if (count != bytes.size()) return false;
    out = bytes;
    return true;
}

std::string hexPairs(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The early return keeps length * 3 - 1 from wrapping around when length is zero.
    if (length == 0) return text;
    text.reserve(length * 3 - 1);
    for (std::size_t i = 0; i < length; ++i) {
        if (i > 0) text += ' ';
        // The high nibble is written first, so 0xc3 gives "c3".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace velko::signer
