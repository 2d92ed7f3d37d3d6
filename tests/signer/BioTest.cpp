/*
 * Tests the OpenSSL BIO adapters over C++ streams and over a byte vector. A BIO is either created
 * with BIO_new on an adapter method and then given its stream or vector through BIO_ctrl with a
 * BioCtrlAttach command, or made by newStreamBio or newVectorBio, which do both steps. Reads,
 * writes, puts, gets and flush are driven through the ordinary BIO calls. DER and PEM certificate
 * encoding is then run through the adapters to show the library can use them as its I/O.
 */
#include "signer/Bio.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "platform/OpenSsl.h"

namespace velko::signer {
namespace {

using Bytes = std::vector<unsigned char>;

// The method type and names are what BIO_method_type and BIO_method_name report for each adapter,
// so they are fixed here.
TEST(StreamBio, MethodsIdentifyThemselves) {
    ossl::BioPtr stream(BIO_new(stdStreamAdapterMethod()));
    ossl::BioPtr vector(BIO_new(stdVectorStreamAdapterMethod()));
    ASSERT_TRUE(stream && vector);
    EXPECT_EQ(BIO_method_type(stream.get()), 0x432);
    EXPECT_STREQ(BIO_method_name(stream.get()), "std_stream_adapter");
    EXPECT_STREQ(BIO_method_name(vector.get()), "std_vector_stream_adapter");
}

TEST(StreamBio, ReadsAndWritesAttachedStreams) {
    // The string is built with an explicit length of 11 so the zero byte after "hello" is kept;
    // reads must pass it through rather than stop at it.
    std::istringstream in(std::string("hello\0world", 11));
    std::ostringstream out;
    ossl::BioPtr bio(BIO_new(stdStreamAdapterMethod()));
    // Input and output are attached separately, each pointer cast to its stream base type, and
    // each attach returns 1.
    ASSERT_EQ(BIO_ctrl(bio.get(), BioCtrlAttachInput, 0, static_cast<std::istream*>(&in)), 1);
    ASSERT_EQ(BIO_ctrl(bio.get(), BioCtrlAttachOutput, 0, static_cast<std::ostream*>(&out)), 1);

    char buffer[8];
    EXPECT_EQ(BIO_read(bio.get(), buffer, 8), 8);
    EXPECT_EQ(std::string(buffer, 8), std::string("hello\0wo", 8));
    // After 8 of the 11 bytes, the second read returns the remaining 3, and the third finds the
    // end of the stream and returns zero or less.
    EXPECT_EQ(BIO_read(bio.get(), buffer, 8), 3);
    EXPECT_LE(BIO_read(bio.get(), buffer, 8), 0);

    EXPECT_EQ(BIO_write(bio.get(), "abc", 3), 3);
    // puts writes the string without its terminator, so it reports 3 and the output gains "def".
    EXPECT_EQ(BIO_puts(bio.get(), "def"), 3);
    EXPECT_EQ(BIO_flush(bio.get()), 1);
    EXPECT_EQ(out.str(), "abcdef");
}

// With nothing attached, reads and writes fail rather than succeed. An attached output stream
// already in a failed state makes write and puts return exactly -1.
TEST(StreamBio, WithoutStreamOrWithFailedStreamReportsFailure) {
    ossl::BioPtr bio(BIO_new(stdStreamAdapterMethod()));
    char buffer[4];
    EXPECT_LE(BIO_write(bio.get(), "x", 1), 0);
    EXPECT_LE(BIO_read(bio.get(), buffer, 4), 0);

    std::ostringstream out;
    out.setstate(std::ios::failbit);
    BIO_ctrl(bio.get(), BioCtrlAttachOutput, 0, static_cast<std::ostream*>(&out));
    EXPECT_EQ(BIO_write(bio.get(), "x", 1), -1);
    EXPECT_EQ(BIO_puts(bio.get(), "x"), -1);
}

// Streams that throw on failure must not throw through the library's C code:
// the BIO reports the short read or the failed write like any other.
TEST(StreamBio, StreamsThatThrowReportInsteadOfThrowing) {
    std::istringstream in("abc");
    in.exceptions(std::ios::failbit | std::ios::badbit);
    // The default std::streambuf overflow returns eof, so the first write through this buffer
    // fails, sets badbit and, with the mask below, throws.
    struct Refusing : std::streambuf {};  // takes no byte: every write fails
    Refusing sink;
    std::ostream out(&sink);
    out.exceptions(std::ios::failbit | std::ios::badbit);
    // newStreamBio attaches both sides at once; either side may be null, as later tests show.
    ossl::BioPtr bio(newStreamBio(&in, &out));
    ASSERT_TRUE(bio);
    char buffer[8];
    int got = -2;
    EXPECT_NO_THROW(got = BIO_read(bio.get(), buffer, 8));
    EXPECT_EQ(got, 3);
    // This second read hits the end of "abc", which sets failbit and would throw under these
    // exception masks. The BIO must catch that and report end of data instead.
    EXPECT_NO_THROW(got = BIO_read(bio.get(), buffer, 8));
    EXPECT_LE(got, 0);
    EXPECT_NO_THROW(got = BIO_gets(bio.get(), buffer, 8));
    EXPECT_LE(got, 0);
    EXPECT_NO_THROW(got = BIO_write(bio.get(), "x", 1));
    EXPECT_EQ(got, -1);
    EXPECT_NO_THROW(got = BIO_puts(bio.get(), "x"));
    EXPECT_EQ(got, -1);
}

// gets reads up to and including the newline and returns the number of bytes stored, not counting
// the terminator.
TEST(StreamBio, GetsReadsOneTerminatedLine) {
    std::istringstream in("first line\nsecond\n");
    ossl::BioPtr bio(newStreamBio(&in, nullptr));
    char buffer[64];
    // Filling with 'X' makes a missing terminator visible, because EXPECT_STREQ would then run
    // into the fill.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(BIO_gets(bio.get(), buffer, sizeof buffer), 11);
    EXPECT_STREQ(buffer, "first line\n");
    // A short buffer gets size - 1 bytes and its terminator, never more.
    char small[4];
    EXPECT_EQ(BIO_gets(bio.get(), small, sizeof small), 3);
    EXPECT_STREQ(small, "sec");
    // The rest of a partly read line comes on the next call, so a short buffer loses no bytes.
    EXPECT_EQ(BIO_gets(bio.get(), buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "ond\n");
}

// d2i_X509_bio reads DER in pieces, while PEM reads line by line through gets, so both access
// patterns are exercised.
TEST(StreamBio, CarriesDerCertificatesBothWays) {
    // A certificate written through the output side is read back through the input side.
    ossl::EvpPkeyPtr key(EVP_RSA_gen(1024));
    ossl::X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 42);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());

    std::stringstream data;
    {
        // Each writing BIO lives in its own block, so it is destroyed before the same stream is
        // read.
        ossl::BioPtr out(newStreamBio(nullptr, &data));
        ASSERT_EQ(i2d_X509_bio(out.get(), cert.get()), 1);
    }
    // One stringstream serves first as output and then as input. Its get position is still at the
    // start, so the reader sees every written byte.
    ossl::BioPtr in(newStreamBio(&data, nullptr));
    ossl::X509Ptr back(d2i_X509_bio(in.get(), nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(X509_cmp(back.get(), cert.get()), 0);

    // The same through PEM, which reads line by line.
    std::stringstream pem;
    {
        ossl::BioPtr out(newStreamBio(nullptr, &pem));
        ASSERT_EQ(PEM_write_bio_X509(out.get(), cert.get()), 1);
    }
    ossl::BioPtr pemIn(newStreamBio(&pem, nullptr));
    ossl::X509Ptr fromPem(PEM_read_bio_X509(pemIn.get(), nullptr, nullptr, nullptr));
    ASSERT_TRUE(fromPem);
    EXPECT_EQ(X509_cmp(fromPem.get(), cert.get()), 0);
}

// The vector BIO keeps its own read position: each read continues where the last one ended. Writes
// append to the vector without moving that position.
TEST(VectorBio, ReadsGoOnWhereTheLastOneStopped) {
    Bytes bytes{1, 2, 3, 4, 5};
    ossl::BioPtr bio(BIO_new(stdVectorStreamAdapterMethod()));
    ASSERT_EQ(BIO_ctrl(bio.get(), BioCtrlAttachVector, 0, &bytes), 1);
    unsigned char buffer[3];
    ASSERT_EQ(BIO_read(bio.get(), buffer, 3), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{1, 2, 3}));
    ASSERT_EQ(BIO_read(bio.get(), buffer, 3), 2);
    EXPECT_EQ(Bytes(buffer, buffer + 2), (Bytes{4, 5}));
    EXPECT_LE(BIO_read(bio.get(), buffer, 3), 0);

    // Writes append; the appended bytes are then readable.
    EXPECT_EQ(BIO_write(bio.get(), "\x06\x07", 2), 2);
    EXPECT_EQ(BIO_puts(bio.get(), "ab"), 2);
    EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5, 6, 7, 'a', 'b'}));
    // The read after appending starts at the old end, index 5, and returns the newly appended
    // bytes.
    ASSERT_EQ(BIO_read(bio.get(), buffer, 3), 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{6, 7, 'a'}));
}

TEST(VectorBio, WithoutVectorReportsFailure) {
    ossl::BioPtr bio(BIO_new(stdVectorStreamAdapterMethod()));
    char buffer[4];
    EXPECT_LE(BIO_write(bio.get(), "x", 1), 0);
    EXPECT_LE(BIO_read(bio.get(), buffer, 4), 0);
}

// One BIO both writes and reads. The DER goes into the vector, and because the read position
// starts at zero, the same BIO reads it back.
TEST(VectorBio, CarriesADerCertificate) {
    ossl::EvpPkeyPtr key(EVP_RSA_gen(1024));
    ossl::X509Ptr cert(X509_new());
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());

    Bytes bytes;
    ossl::BioPtr bio(newVectorBio(&bytes));
    ASSERT_EQ(i2d_X509_bio(bio.get(), cert.get()), 1);
    // i2d_X509 with a null output returns the encoded length, so this shows the vector holds
    // exactly one DER certificate and nothing else.
    EXPECT_EQ(static_cast<int>(bytes.size()), i2d_X509(cert.get(), nullptr));
    ossl::X509Ptr back(d2i_X509_bio(bio.get(), nullptr));
    ASSERT_TRUE(back);
    EXPECT_EQ(X509_cmp(back.get(), cert.get()), 0);
}

}  // namespace
}  // namespace velko::signer
