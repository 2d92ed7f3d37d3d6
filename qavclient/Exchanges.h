#pragma once

#include "qavclient/OrderDetails.h"
#include "qavclient/OrderSent.h"

#include <cstdint>
#include <string>

namespace velko::qavclient {

// Looks the order up and, unless it is a renewal, authenticates it with the two
// emission codes. A renewal order comes back after the lookup; its
// authentication is sendRenewalSignature.
OrderDetails startOrder(const std::string& origin, std::uint64_t orderNumber, const std::string& code1,
                        const std::string& code2);

// Authenticates a renewal order with a signature made by the certificate being
// renewed over textToSign().
OrderDetails sendRenewalSignature(const std::string& signature, const OrderDetails& order);

// Submits the certificate request (Base64 DER of a PKCS#10 request, without PEM
// lines) for the authenticated order and returns the issued certificate.
// RequestRefusedException when the server answered with its refusal; the
// transfer is not stopped by the program's stop request.
OrderSent sendCsr(const OrderDetails& order, const std::string& request, const std::string& origin);

// The text that a renewal signature signs. The server expects this exact text
// whatever the origin.
std::string textToSign(const std::string& origin);

// Form-value encoding: ASCII letters and digits as they are, every other byte
// as '%' and two upper-case hexadecimal digits.
std::string percentEncode(const std::string& text);

}  // namespace velko::qavclient
