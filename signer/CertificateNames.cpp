/*
 * Turns OpenSSL strings, object identifiers and distinguished names into plain strings and bytes.
 * certificateNameOf walks a name entry by entry, pairing each attribute's dotted OID from oidText
 * (names not allowed) with its value text from asn1Text, then attaches the name's DER from
 * nameDer. Each helper returns an empty result on null input, and asn1Text and nameDer clear the
 * thread's error queue after a failed library call.
 */
#include "signer/CertificateNames.h"

#include <openssl/err.h>

namespace velko::signer {

std::string asn1Text(const ASN1_STRING* value) {
    if (!value) return {};
    unsigned char* utf8 = nullptr;
    // A negative length means the string could not be converted; otherwise utf8 is a library
    // allocation that owner frees after the copy below.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length >= 0) {
        ossl::OpenSslBuffer<unsigned char> owner(utf8);
        return std::string(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    }
    // Conversion failed, so the raw bytes are returned instead; a zero or negative length gives an
    // empty string.
    ERR_clear_error();
    const int rawLength = ASN1_STRING_length(value);
    if (rawLength <= 0) return {};
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<std::size_t>(rawLength));
}

std::string oidText(const ASN1_OBJECT* object, bool allowNames) {
    if (!object) return {};
    const int noName = allowNames ? 0 : 1;
    char small[128];
    // OBJ_obj2txt reports the full text length even when it truncates, so a 200-character OID
    // fails the 128-byte check and is written again into 201 bytes, leaving room for the
    // terminator, then trimmed to 200.
    const int needed = OBJ_obj2txt(small, sizeof small, object, noName);
    if (needed <= 0) return {};
    if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, static_cast<std::size_t>(needed));
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, noName);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::vector<unsigned char> nameDer(const X509_NAME* name) {
    if (!name) return {};
    const unsigned char* encoded = nullptr;
    std::size_t length = 0;
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &encoded, &length) != 1 || !encoded) {
        ERR_clear_error();
        return {};
    }
    return std::vector<unsigned char>(encoded, encoded + length);
}

CertificateName certificateNameOf(const X509_NAME* name) {
    CertificateName result;
    if (!name) return result;
    const int count = X509_NAME_entry_count(name);
    result.entries.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        result.entries.emplace_back(oidText(X509_NAME_ENTRY_get_object(entry), false),
                                    asn1Text(X509_NAME_ENTRY_get_data(entry)));
    }
    result.der = nameDer(name);
    return result;
}

}  // namespace velko::signer
