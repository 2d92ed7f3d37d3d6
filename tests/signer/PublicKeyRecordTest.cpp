/*
 * Checks the RSA public-key record helpers and the digest functions, using one RSA key made by
 * OpenSSL. A record is built from the key, turned back into an EVP_PKEY, and compared. Non-RSA
 * keys are refused. The record comparison ignores leading zero bytes of the exponent but not of
 * the modulus. The test also covers moving a record, digests chosen by name, DigestInfo encoding,
 * and verifying PKCS#1 v1.5 signatures made by rawSign.
 */
#include "signer/PublicKeyRecord.h"

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "platform/OpenSsl.h"
#include "signer/Exceptions.h"

namespace velko::signer {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text) {
    Bytes bytes;
    // Each two hex digits make one byte. A lone trailing digit is dropped, and "" gives no bytes.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes.push_back(std::stoi(text.substr(i, 2), nullptr, 16));
    return bytes;
}

const ossl::EvpPkeyPtr& testKey() {
    // The key is made on first use and then shared by every test, so records and signatures from
    // different calls belong to one key.
    static ossl::EvpPkeyPtr key(EVP_RSA_gen(1024));
    return key;
}

// PKCS#1 v1.5 signing with the shared key. With md set, OpenSSL wraps input in a DigestInfo for
// that hash before padding. With null, input is padded as it is.
Bytes rawSign(const Bytes& input, const EVP_MD* md) {
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(testKey().get(), nullptr));
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    if (md) EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    std::size_t size = 0;
    // A null output buffer only asks for the size. The second call writes the signature, and
    // resize keeps only the length actually written.
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &size, input.data(), input.size()), 1);
    Bytes signature(size);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), signature.data(), &size, input.data(), input.size()), 1);
    signature.resize(size);
    return signature;
}

TEST(PublicKeyRecord, RsaKeyRoundTrip) {
    const PublicKeyRecord record = rsaPublicKeyOf(testKey().get());
    // 1024 bits is 128 bytes, and the first byte is not zero, so the modulus has no leading zero
    // byte.
    EXPECT_EQ(record.modulus.size(), 128u);
    EXPECT_NE(record.modulus.front(), 0);
    // This is the default exponent of EVP_RSA_gen, 65537, as big-endian bytes.
    EXPECT_EQ(record.publicExponent, (Bytes{0x01, 0x00, 0x01}));
    EXPECT_TRUE(record.keyId.empty());

    ossl::EvpPkeyPtr rebuilt(makeRsaPublicKey(record));
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(EVP_PKEY_eq(rebuilt.get(), testKey().get()), 1);
    EXPECT_TRUE(samePublicKey(rsaPublicKeyOf(rebuilt.get()), record));
}

TEST(PublicKeyRecord, NonRsaKeysAreRefused) {
    // An EC key and a null key must both end in BaseException.
    ossl::EvpPkeyPtr ec(EVP_EC_gen("P-256"));
    try {
        rsaPublicKeyOf(ec.get());
        FAIL();
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Cannot get RSA key from private key");
    }
    EXPECT_THROW(rsaPublicKeyOf(nullptr), BaseException);
}

TEST(PublicKeyRecord, SamePublicKey) {
    const Bytes modulus = hex("c0ffee0123");
    // Leading zero bytes of the exponent are ignored: "0000010001" equals "010001" and "" equals
    // "00". A modulus with a leading 00 byte does not match.
    struct Case {
        Bytes modulusA, exponentA, modulusB, exponentB;
        bool same;
    } cases[] = {
        {modulus, hex("010001"), modulus, hex("010001"), true},
        {modulus, hex("010001"), modulus, hex("0000010001"), true},
        {modulus, hex("00010001"), modulus, hex("010001"), true},
        {modulus, hex("010001"), modulus, hex("020001"), false},
        {modulus, hex("010001"), modulus, hex("03"), false},
        {modulus, hex("03"), modulus, hex("0103"), false},
        {modulus, hex(""), modulus, hex("00"), true},
        {modulus, hex("010001"), hex("00c0ffee0123"), hex("010001"), false},
        {modulus, hex("010001"), hex("c0ffee0124"), hex("010001"), false},
    };
    for (const auto& c : cases) {
        PublicKeyRecord a{c.modulusA, c.exponentA, {}, {}};
        PublicKeyRecord b{c.modulusB, c.exponentB, {}, {}};
        EXPECT_EQ(samePublicKey(a, b), c.same);
        // Both argument orders are checked, so the comparison must be symmetric.
        EXPECT_EQ(samePublicKey(b, a), c.same);
    }
}

TEST(PublicKeyRecord, MoveLeavesSourceEmptyAndKeyReference) {
    auto keyRef = std::make_shared<int>(1);
    PublicKeyRecord source{{1}, {3}, {7}, keyRef};
    PublicKeyRecord target{{9}, {9}, {9}, nullptr};
    // The three byte fields move and the source is left empty. privateKeyRef stays where it was on
    // both sides: target keeps null and source keeps keyRef.
    movePublicKeyRecord(target, source);
    EXPECT_EQ(target.modulus, Bytes{1});
    EXPECT_EQ(target.publicExponent, Bytes{3});
    EXPECT_EQ(target.keyId, Bytes{7});
    EXPECT_EQ(target.privateKeyRef, nullptr);
    EXPECT_TRUE(source.modulus.empty() && source.publicExponent.empty() && source.keyId.empty());
    EXPECT_EQ(source.privateKeyRef, keyRef);
    // Moving a record onto itself leaves its data in place.
    movePublicKeyRecord(target, target);
    EXPECT_EQ(target.modulus, Bytes{1});
}

TEST(Digest, ByName) {
    const std::string abc = "abc";
    const auto* data = reinterpret_cast<const unsigned char*>(abc.data());
    EXPECT_EQ(digestByName(data, 3, "SHA1"), hex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // The hash name is matched without regard to case.
    EXPECT_EQ(digestByName(data, 3, "sha256"),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // A null pointer with length 0 is hashed as empty input.
    EXPECT_EQ(digestByName(nullptr, 0, "SHA256"),
              hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(digestByName(data, 3, "SHA512").size(), 64u);
    // An empty name gives an empty digest rather than a failure.
    EXPECT_TRUE(digestByName(data, 3, "").empty());
    try {
        digestByName(data, 3, "NOHASH");
        FAIL();
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: Invalid option for hash");
    }
}

TEST(Digest, DigestInfoCarriesANullParameter) {
    const Bytes digest(32, 0xAB);
    // The expected value is the fixed SHA-256 prefix followed by the 32 digest bytes.
    Bytes expected = hex("3031300d060960864801650304020105000420");
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(encodeDigestInfo(digest, "SHA256"), expected);
    Bytes sha1Prefix = hex("3021300906052b0e03021a05000414");
    Bytes sha1Info = encodeDigestInfo(Bytes(20, 1), "SHA1");
    // For SHA1 only the prefix is compared.
    EXPECT_TRUE(std::equal(sha1Prefix.begin(), sha1Prefix.end(), sha1Info.begin()));
    EXPECT_THROW(encodeDigestInfo(digest, "NOHASH"), SignatureException);
}

TEST(Digest, VerifyRsaSignature) {
    const PublicKeyRecord record = rsaPublicKeyOf(testKey().get());
    const std::string text = "to be signed";
    const Bytes digest = digestByName(reinterpret_cast<const unsigned char*>(text.data()), text.size(), "SHA256");
    const Bytes signature = rawSign(digest, EVP_sha256());

    EXPECT_TRUE(verifyRsaSignature(record, signature, "SHA256", digest));
    EXPECT_TRUE(verifyRsaSignature(record, signature, "sha256", digest));
    // A dotted OID is accepted as a hash name, as well as names in either case.
    EXPECT_TRUE(verifyRsaSignature(record, signature, "2.16.840.1.101.3.4.2.1", digest));
    Bytes otherDigest = digest;
    otherDigest[0] ^= 1;
    EXPECT_FALSE(verifyRsaSignature(record, signature, "SHA256", otherDigest));
    // Naming SHA1 for a SHA-256 signature must fail.
    EXPECT_FALSE(verifyRsaSignature(record, signature, "SHA1", digest));
    Bytes broken = signature;
    broken[10] ^= 1;
    EXPECT_FALSE(verifyRsaSignature(record, broken, "SHA256", digest));
    // A record with no key data returns false instead of throwing.
    EXPECT_FALSE(verifyRsaSignature(PublicKeyRecord{}, signature, "SHA256", digest));
    try {
        // An unknown hash here fails with a different message from digestByName's.
        verifyRsaSignature(record, signature, "NOHASH", digest);
        FAIL();
    } catch (const SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: Algoritmo de hash não identificado");
    }

    // Without a digest name the recovered bytes are compared as they are: a
    // DigestInfo signed raw verifies against the DigestInfo, not the digest.
    const Bytes info = encodeDigestInfo(digest, "SHA256");
    const Bytes rawSignature = rawSign(info, nullptr);
    EXPECT_TRUE(verifyRsaSignature(record, rawSignature, "", info));
    EXPECT_FALSE(verifyRsaSignature(record, rawSignature, "", digest));
    // ...and it is the same signature the named check accepts.
    EXPECT_TRUE(verifyRsaSignature(record, rawSignature, "SHA256", digest));
}

}  // namespace
}  // namespace velko::signer
