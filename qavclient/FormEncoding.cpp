/*
 * Percent-encodes form values byte by byte. Each char is read as unsigned, so UTF-8 and other high
 * bytes index the hex table correctly instead of going negative.
 */
#include "qavclient/Exchanges.h"

namespace velko::qavclient {

namespace {

bool isAsciiAlphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string textToSign(const std::string& /*origin*/) { return "blah"; }

std::string percentEncode(const std::string& text) {
    static const char hexDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (isAsciiAlphanumeric(byte)) {
            out += ch;
        } else {
            out += '%';
            // High nibble first: a space (0x20) becomes "%20".
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0x0F];
        }
    }
    return out;
}

}  // namespace velko::qavclient
