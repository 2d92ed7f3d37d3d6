/*
 * Tests the base64 helpers against fixed vectors, against the openssl command-line tool, and
 * through a signed certificate request. Encoding is expected to give padded standard-alphabet text
 * on a single line. Decoding accepts that text, or the same text with its padding left off, and
 * throws std::invalid_argument on anything else. Each test builds its own data and shares nothing
 * with the others.
 */
#include "signer/Base64.h"

#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/OpenSsl.h"
#include "tests/support/TempDir.h"

namespace velko::signer {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the string's characters byte for byte, so "foo" becomes {'f','o','o'} with no terminator.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, EncodeAndDecodeTable) {
    // RFC 4648 test vectors plus bytes that use every bit of the alphabet's edges.
    struct Case {
        Bytes bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {bytesOf("f"), "Zg=="},
        {bytesOf("fo"), "Zm8="},
        {bytesOf("foo"), "Zm9v"},
        {bytesOf("foob"), "Zm9vYg=="},
        {bytesOf("fooba"), "Zm9vYmE="},
        {bytesOf("foobar"), "Zm9vYmFy"},
        {{0x00}, "AA=="},
        {{0xFB, 0xEF, 0xFF}, "++//"},
        {{0x00, 0x00, 0x00, 0xFF}, "AAAA/w=="},
    };
    // Each row is checked both ways, so encoder and decoder are pinned to the same text. Input
    // length modulo three decides the padding: 1 byte gives two characters and "==", 2 bytes give
    // three and "=", and 3 bytes give four with none, as the "f", "fo" and "foo" rows show.
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    }
}

// Missing padding is accepted as long as the leftover characters can still complete whole bytes:
// "Zg" carries 12 bits, which is enough for one byte.
TEST(Base64, UnpaddedTextDecodes) {
    EXPECT_EQ(base64Decode("Zg"), bytesOf("f"));
    EXPECT_EQ(base64Decode("Zm8"), bytesOf("fo"));
    EXPECT_EQ(base64Decode("Zm9vYg"), bytesOf("foob"));
}

// Decoding is strict: no whitespace and no foreign characters are allowed. Padding may only end a
// final group of four. A single trailing character holds just 6 bits and cannot form a byte, so
// "Zm9vY" and "Z" fail.
TEST(Base64, InvalidTextIsRejected) {
    const char* invalid[] = {
        "Zm9v Yg==",    // blank
        "Zm9v\nYg==",   // line break
        "Zm9v\r\n",     // line end at the end
        "Zm9v*g==",     // outside the alphabet
        "Zm9vY",        // last character cannot complete a byte
        "Z",            //
        "Zm=v",         // padding inside a group
        "Zg==Zm9v",     // padding followed by more data
        "Zg=",          // incomplete padding
        "Z===",         // more padding than a group can hold
        "====",         //
        "Zm9v-_",       // URL-safe alphabet
    };
    for (const char* text : invalid) EXPECT_THROW(base64Decode(text), std::invalid_argument) << text;
    // The embedded zero byte is passed with an explicit length of 4, so it reaches the decoder
    // instead of cutting the text at "Zm"; it must be rejected like any character outside the
    // alphabet.
    EXPECT_THROW(base64Decode(std::string("Zm\0v", 4)), std::invalid_argument);
}

// Sizes sit around multiples of three (57 is 19 × 3), so every padding case is covered at both
// small and larger lengths. -A keeps openssl's output on one line, matching base64Encode.
TEST(Base64, AgreesWithOpensslCommandLine) {
    test::TempDir dir;
    // A fixed seed gives the same random bytes on every run.
    std::mt19937 rng(7);
    for (std::size_t size : {1u, 2u, 3u, 57u, 58u, 59u, 1000u}) {
        Bytes data(size);
        for (auto& b : data) b = static_cast<unsigned char>(rng());
        test::writeFile(dir / "data.bin", std::string(data.begin(), data.end()));

        auto encoded = test::runCommand("openssl base64 -A -in '" + (dir / "data.bin").string() + "'");
        ASSERT_EQ(encoded.status, 0);
        // openssl ends its output with a line ending, which the loop below strips before
        // comparing.
        std::string expected = encoded.output;
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
        const std::string ours = base64Encode(data);
        EXPECT_EQ(ours, expected) << size;

        test::writeFile(dir / "text.b64", ours);
        // The decode direction checks both that openssl reads our text and that our decoder reads
        // openssl's.
        auto decoded = test::runCommand("openssl base64 -d -A -in '" + (dir / "text.b64").string() + "'");
        ASSERT_EQ(decoded.status, 0);
        EXPECT_EQ(decoded.output, std::string(data.begin(), data.end())) << size;
        EXPECT_EQ(base64Decode(expected), data) << size;
    }
}

// certificateRequestToBase64 is expected to give the DER of the signed request as bare base64,
// with no PEM header (hence no '-') and no newlines.
TEST(Base64, CertificateRequestIsItsDerInBase64) {
    ossl::EvpPkeyPtr key(EVP_RSA_gen(1024));
    ASSERT_TRUE(key);
    ossl::X509ReqPtr request(X509_REQ_new());
    X509_REQ_set_version(request.get(), 0);
    X509_NAME* name = X509_REQ_get_subject_name(request.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Req"), -1, -1, 0);
    X509_REQ_set_pubkey(request.get(), key.get());
    ASSERT_GT(X509_REQ_sign(request.get(), key.get(), EVP_sha256()), 0);

    const std::string text = certificateRequestToBase64(request.get());
    EXPECT_EQ(text.find_first_of("\n-"), std::string::npos);
    const Bytes der = base64Decode(text);
    const unsigned char* p = der.data();
    // d2i advances p past the bytes it consumed. p landing exactly at the end shows the decoded
    // bytes are one request with nothing left over.
    ossl::X509ReqPtr back(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    ASSERT_TRUE(back);
    EXPECT_EQ(p, der.data() + der.size());
    // A passing signature check shows the round trip kept the signed content intact.
    EXPECT_EQ(X509_REQ_verify(back.get(), key.get()), 1);
}

}  // namespace
}  // namespace velko::signer
