#pragma once

#include <string>
#include <vector>

struct X509_req_st;

namespace velko::signer {

// RFC 4648 Base64 with the standard alphabet, "=" padding to a multiple of four
// characters, no line breaks.
std::string base64Encode(std::vector<unsigned char> bytes);

// Decodes Base64 with or without its final "=" padding. Throws
// std::invalid_argument for any character outside the alphabet (blanks and line
// breaks included), for "=" anywhere but as the final padding, and for a length
// whose last character cannot complete a byte.
std::vector<unsigned char> base64Decode(std::string text);

// The DER of a certificate request as Base64, without PEM header or line breaks:
// the text the issuance server takes.
std::string certificateRequestToBase64(X509_req_st* request);

}  // namespace velko::signer
