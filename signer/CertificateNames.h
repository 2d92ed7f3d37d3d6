#pragma once

// Text of OpenSSL names, strings and object identifiers, shared by the
// certificate and its detail. Implementation detail of the certificate library.

#include <string>
#include <vector>

#include "platform/OpenSsl.h"
#include "signer/Certificate.h"

namespace velko::signer {

// The text of an ASN.1 string as UTF-8, whatever its string type (BMPString,
// UniversalString, T61String...); its raw bytes when it is not a text type.
std::string asn1Text(const ASN1_STRING* value);

// Dotted numeric text of an OID, or with `allowNames` the library's long name
// where it has one. Never cut short.
std::string oidText(const ASN1_OBJECT* object, bool allowNames);

CertificateName certificateNameOf(const X509_NAME* name);
std::vector<unsigned char> nameDer(const X509_NAME* name);

}  // namespace velko::signer
