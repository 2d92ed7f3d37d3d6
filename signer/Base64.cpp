/*
 * Encodes bytes as padded Base64 text and decodes it back through a 256-entry table built at
 * compile time from the 64-character alphabet. Decoding checks the padding and the length first.
 * It then shifts six bits per character into a small buffer and emits a byte each time eight bits
 * are held. The request helper encodes a certificate request as DER with the library's two-call
 * pattern and passes the bytes to the encoder.
 */
#include "signer/Base64.h"

#include <array>
#include <stdexcept>

#include "platform/OpenSsl.h"
#include "signer/Exceptions.h"

namespace velko::signer {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every entry starts at -1, so any character outside the alphabet, "=" included, is rejected when
// looked up; each alphabet character maps to its index.
constexpr std::array<signed char, 256> makeDecodeTable() {
    std::array<signed char, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr auto decodeTable = makeDecodeTable();

}  // namespace

std::string base64Encode(std::vector<unsigned char> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit group, read as four 6-bit indices: "Man" (0x4D 0x61 0x6E)
        // gives 0x4D616E, indices 19, 22, 5, 46, text "TWFu".
        const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One leftover byte yields two characters and "==", two leftover bytes yield three
        // characters and "="; the byte 0x4D alone gives indices 19 and 16, text "TQ==".
        const unsigned group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        text += alphabet[(group >> 18) & 63];
        text += alphabet[(group >> 12) & 63];
        text += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        text += '=';
    }
    return text;
}

std::vector<unsigned char> base64Decode(std::string text) {
    // Padding is only ever the last one or two characters of a group of four;
    // an "=" elsewhere means the text is not Base64, and dropping what follows
    // it would hand back silently truncated data.
    std::size_t dataLength = text.size();
    while (dataLength > 0 && text[dataLength - 1] == '=') --dataLength;
    // "TQ=" is rejected because it has padding but a length of 3; "TQ" without padding passes and
    // decodes to one byte. A lone data character in its last group carries only 6 bits, so it can
    // never complete a byte.
    const std::size_t padding = text.size() - dataLength;
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0) || dataLength % 4 == 1)
        throw std::invalid_argument("Invalid Base64 text");

    std::vector<unsigned char> bytes;
    bytes.reserve(dataLength * 3 / 4);
    unsigned buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataLength; ++i) {
        const int value = decodeTable[static_cast<unsigned char>(text[i])];
        if (value < 0) throw std::invalid_argument("Invalid Base64 text");
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        // The top eight bits are emitted and only the rest are kept, so the buffer holds at most
        // 12 bits; bits still left after the last character (4 of them for "TQ") are dropped.
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<unsigned char>(buffer >> bits));
            buffer &= (1u << bits) - 1;
        }
    }
    text.clear();
    return bytes;
}

std::string certificateRequestToBase64(X509_req_st* request) {
    // The first call, with no output, returns the DER length; the second writes into the vector
    // and advances out. A length that differs between the two calls also counts as failure.
    const int length = i2d_X509_REQ(request, nullptr);
    if (length <= 0) throw SerializationException("Cannot encode certificate request (i2d_X509_REQ)");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    if (i2d_X509_REQ(request, &out) != length)
        throw SerializationException("Cannot encode certificate request (i2d_X509_REQ)");
    return base64Encode(std::move(der));
}

}  // namespace velko::signer
