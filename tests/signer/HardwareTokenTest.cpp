// The token's operations against SoftHSM2, checked with OpenSSL's tools and
// pkcs11-tool; failures through the tests' fault-injecting module.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepositoryImpl.h"
#include "signer/PublicKeyRecord.h"
#include "tests/signer/Pkcs11TestHelpers.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/signer/SignerTestSupport.h"

using namespace velko;
using namespace velko::signer;
using velko::test::P11Fault;
using velko::test::SoftHsmToken;
using velko::test::kFaultModule;
using velko::test::messageOf;
using velko::test::bytesOf;
using Bytes = std::vector<unsigned char>;

namespace {

// A logged-in token through the fault-injecting module, so each test can add
// the failure it needs.
class HardwareTokenTest : public ::testing::Test {
protected:
    // Members are built in declaration order and destroyed in reverse, so the SoftHSM2 token and
    // the fault module exist before impl is made in SetUp, and impl is released first at teardown,
    // while both are still there.
    SoftHsmToken token;
    P11Fault fault{VELKO_P11FAULT_MODULE};
    test::TempDir files{"token-files"};
    std::unique_ptr<HardwareRepositoryImpl> impl;

    void SetUp() override {
        // Goes through kFaultModule instead of the token's own module path, so every PKCS#11 call
        // passes the fault module and the tests can both inject failures and count calls such as
        // C_SignInit.
        impl = std::make_unique<HardwareRepositoryImpl>(kFaultModule);
        impl->login(L"1234");
    }

    // Always writes the same file name in the fixture's temporary directory, so a second call
    // replaces the first key; the path comes back as a string because it is pasted into shell
    // commands.
    std::string writePublicKey(const PublicKeyRecord& key) {
        std::filesystem::path pem = files / "public.pem";
        test::writeFile(pem, test::publicKeyPem(key));
        return pem.string();
    }

    int count(CK_OBJECT_CLASS objectClass) {
        int n = 0;
        // The comma expression bumps the counter and then yields true for each handle findObjects
        // hands over; the count relies on that true to keep being called.
        impl->findObjects(objectClass, [&](CK_OBJECT_HANDLE) { return ++n, true; });
        return n;
    }
};

}  // namespace

TEST(HardwareTokenLogin, RightWrongAndRepeatedPin) {
    SoftHsmToken token;
    // Here the module is SoftHSM2 directly, with no fault layer, so each error message below is
    // the token's own answer.
    HardwareRepositoryImpl impl(toWide(token.modulePath()));
    EXPECT_EQ("Error while doing login at repository: CKR_PIN_INCORRECT",
              messageOf<RepositoryAccessException>([&] { impl.login(L"4321"); }));
    EXPECT_NO_THROW(impl.login(L"1234"));
    // A second login with the right PIN is accepted without error.
    EXPECT_NO_THROW(impl.login(L"1234"));  // already logged in
    EXPECT_NO_THROW(impl.logout());
    // No session any more: the module's own answer.
    EXPECT_EQ("Error while doing login at repository: CKR_SESSION_HANDLE_INVALID",
              messageOf<RepositoryAccessException>([&] { impl.login(L"1234"); }));
}

// A PIN typed with accents reaches the token as the UTF-8 bytes the token was
// set up with.
TEST(HardwareTokenLogin, PinGoesToTheTokenAsUtf8) {
    // The literal is split after the second escape because a hex escape keeps taking hex digits,
    // and "\xa9d" would be read as one escape; the split keeps 'd' a separate character.
    SoftHsmToken token(SoftHsmToken::Options{"acentos", "s\xc3\xabgr\xc3\xa9" "do", "12345678"});
    HardwareRepositoryImpl impl(toWide(token.modulePath()));
    // The wide PIN holds the same two accented letters, so the login only succeeds if they are
    // converted to exactly the UTF-8 bytes given at setup.
    EXPECT_NO_THROW(impl.login(L"s\u00ebgr\u00e9do"));
}

TEST(HardwareTokenLogin, LockedPinIsReportedByTheTokenAndByLogin) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    HardwareRepositoryImpl impl(kFaultModule);
    // Before any fault is configured the token reports the user PIN as not locked; after
    // "pin-locked" the same question gives true and login is refused with CKR_PIN_LOCKED.
    EXPECT_FALSE(impl.isUserPinLocked());
    fault.configure("pin-locked");
    EXPECT_TRUE(impl.isUserPinLocked());
    EXPECT_EQ("Error while doing login at repository: CKR_PIN_LOCKED",
              messageOf<RepositoryAccessException>([&] { impl.login(L"1234"); }));
}

// A refused logout still closes the session and lets the module go.
TEST(HardwareTokenLogin, RefusedLogoutStillClosesAndFinalises) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    HardwareRepositoryImpl impl(kFaultModule);
    impl.login(L"1234");
    fault.configure("fail=C_Logout:0x30");
    // The failure of C_Logout still reaches the caller, under the same "login at repository"
    // prefix that login uses.
    EXPECT_EQ("Error while doing login at repository: CKR_DEVICE_ERROR",
              messageOf<RepositoryAccessException>([&] { impl.logout(); }));
    // Even after the refused logout, exactly one close-session and one finalise call are seen, so
    // the session and the module are not left open.
    EXPECT_EQ(1u, fault.calls("C_CloseSession"));
    EXPECT_EQ(1u, fault.calls("C_Finalize"));
}

TEST(HardwareTokenQuestions, KeySizeClassFollowsTheLargestRsaKey) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    HardwareRepositoryImpl impl(kFaultModule);
    EXPECT_EQ(2, impl.getKeySizeClass());  // SoftHSM2 itself
    // Each pair is a largest RSA size the module admits and the class expected for it: below 1024
    // bits gives 0, 1024 up to 2047 gives 1, and 2048 or more gives 2; the edges 1023/1024 and
    // 2047/2048 are checked on both sides.
    const std::vector<std::pair<int, int>> cases = {{512, 0}, {1023, 0}, {1024, 1}, {2047, 1}, {2048, 2}, {4096, 2}};
    for (auto [maxBits, sizeClass] : cases) {
        fault.configure("max-rsa=" + std::to_string(maxBits));
        EXPECT_EQ(sizeClass, impl.getKeySizeClass()) << maxBits;
    }
}

TEST(HardwareTokenQuestions, FailuresAreBareHardwareExceptions) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    HardwareRepositoryImpl impl(kFaultModule);
    // Two faults in one configuration, separated by a semicolon, one for each question asked
    // below.
    fault.configure("fail=C_GetTokenInfo:0x32;fail=C_GetMechanismInfo:0x30");
    // These errors carry only the return-value name and the operation in brackets, with none of
    // the "Error ..." prefixes the other exceptions use.
    EXPECT_EQ("CKR_DEVICE_REMOVED (getTokenInfo)", messageOf<HardwareException>([&] { impl.isUserPinLocked(); }));
    EXPECT_EQ("CKR_DEVICE_ERROR (getMechanismInfo)", messageOf<HardwareException>([&] { impl.getKeySizeClass(); }));
}

TEST_F(HardwareTokenTest, GeneratedKeyPairHasLabelsAndARandomEightByteId) {
    PublicKeyRecord first = impl->generateKeyPair(L"Jo\u00e3o da Silva", 1024);
    PublicKeyRecord second = impl->generateKeyPair(L"Jo\u00e3o da Silva", 1024);
    // A 1024-bit key has a 1024 / 8 = 128 byte modulus.
    EXPECT_EQ(128u, first.modulus.size());
    // The bytes 01 00 01 make the public exponent 65537.
    EXPECT_EQ((Bytes{1, 0, 1}), first.publicExponent);
    ASSERT_EQ(8u, first.keyId.size());
    ASSERT_EQ(8u, second.keyId.size());
    EXPECT_NE(first.keyId, second.keyId);  // made within the same second
    EXPECT_NE(CK_INVALID_HANDLE, tokenKeyHandle(first.privateKeyRef));

    test::CommandResult listed = token.tool("-O", true, VELKO_P11FAULT_MODULE);
    ASSERT_EQ(0, listed.status) << listed.output;
    for (const PublicKeyRecord* key : {&first, &second}) {
        // Each key's CKA_ID is looked up in pkcs11-tool's listing in hex, with the tool's own
        // column spacing after "ID:".
        EXPECT_NE(std::string::npos, listed.output.find("ID:         " + test::hexOf(key->keyId))) << listed.output;
    }
    // Both halves of both pairs carry the label, as UTF-8.
    std::size_t labels = 0;
    // Restarting the search one past the start of each match counts every occurrence of the label
    // line in the listing.
    for (std::size_t at = 0; (at = listed.output.find("label:      Jo\xc3\xa3o da Silva", at)) != std::string::npos;
         ++at)
        ++labels;
    EXPECT_EQ(4u, labels) << listed.output;
}

TEST_F(HardwareTokenTest, KeyGenerationFailures) {
    // A device-memory error during generation comes out as MemoryDeviceFullException, whose
    // message still carries the key pair generation prefix and the operation name.
    fault.configure("fail=C_GenerateKeyPair:0x31:1");
    try {
        impl->generateKeyPair(L"full", 1024);
        // FAIL() ends the test here, so reaching it means the generation wrongly succeeded.
        FAIL() << "generated";
    } catch (const MemoryDeviceFullException& e) {
        EXPECT_STREQ("Error during key pair generation: CKR_DEVICE_MEMORY (generateKeyPair)", e.what());
    }
    // With the module admitting at most 1024 bits, a 2048-bit request is refused by the token as
    // CKR_KEY_SIZE_RANGE.
    fault.configure("max-rsa=1024");
    EXPECT_EQ("Error during key pair generation: CKR_KEY_SIZE_RANGE (generateKeyPair)",
              messageOf<KeyPairGenerationException>([&] { impl->generateKeyPair(L"big", 2048); }));
    // A failure to read the new key's attributes back is also reported as a key pair generation
    // error, tagged getAttributeValue.
    fault.configure("fail=C_GetAttributeValue:0x30:1");
    EXPECT_EQ("Error during key pair generation: CKR_DEVICE_ERROR (getAttributeValue)",
              messageOf<KeyPairGenerationException>([&] { impl->generateKeyPair(L"unread", 1024); }));
}

// Signatures over a DigestInfo made on the token verify with OpenSSL's own tool.
TEST_F(HardwareTokenTest, SignaturesVerifyWithOpenSsl) {
    PublicKeyRecord key = impl->generateKeyPair(L"signer", 2048);
    const std::string publicPem = writePublicKey(key);
    const Bytes data = bytesOf("documento a assinar\n");
    test::writeFile(files / "data.txt", "documento a assinar\n");
    // The same name is given to digestByName, to sign and, with a dash in front, to openssl dgst,
    // so the digest, its DigestInfo and OpenSSL's check all use one algorithm.
    for (const char* name : {"SHA1", "SHA256", "SHA512"}) {
        SCOPED_TRACE(name);
        Bytes signature =
            impl->sign(name, digestByName(data.data(), data.size(), name), tokenKeyHandle(key.privateKeyRef));
        // A 2048-bit key gives 2048 / 8 = 256 signature bytes whatever the digest.
        ASSERT_EQ(256u, signature.size());
        test::writeFile(files / "data.sig", std::string(signature.begin(), signature.end()));
        std::string digestOption = std::string("-") + name;
        // stderr is joined into the captured output, so any OpenSSL complaint shows in the
        // comparison below instead of only "Verified OK".
        test::CommandResult verified =
            test::runCommand("openssl dgst " + digestOption + " -verify " + test::shellQuote(publicPem) +
                             " -signature " + test::shellQuote((files / "data.sig").string()) + " " +
                             test::shellQuote((files / "data.txt").string()) + " 2>&1");
        EXPECT_EQ("Verified OK\n", verified.output);
    }
    // Without a digest name the bytes are signed as they are.
    Bytes raw = bytesOf("raw bytes");
    // An empty digest name means no hash is applied; verifyRsaSignature is told the same empty
    // name so it checks the raw bytes.
    Bytes signature = impl->sign("", raw, tokenKeyHandle(key.privateKeyRef));
    EXPECT_TRUE(verifyRsaSignature(key, signature, "", raw));
    EXPECT_EQ("Error at signing: Invalid option for hash",
              messageOf<SignatureException>([&] { impl->sign("NOPE", raw, tokenKeyHandle(key.privateKeyRef)); }));
}

TEST_F(HardwareTokenTest, RefusedSigningAndDecryption) {
    PublicKeyRecord key = impl->generateKeyPair(L"k", 1024);
    const CK_OBJECT_HANDLE handle = tokenKeyHandle(key.privateKeyRef);
    // 32 bytes, each 9, the size of a SHA-256 digest, which is the name passed to sign below.
    const Bytes digest(32, 9);
    struct Case {
        const char* faults;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"fail=C_SignInit:0x68:1", "Error at signing: CKR_KEY_FUNCTION_NOT_PERMITTED (signInit)"},
             {"fail=C_Sign:0xA0:1", "Error at signing: CKR_PIN_INCORRECT (sign)"},
         }) {
        // Each case replaces the earlier configuration, so only its own fault is active for the
        // call that follows.
        fault.configure(c.faults);
        EXPECT_EQ(c.message, messageOf<SignatureException>([&] { impl->sign("SHA256", digest, handle); }));
    }
    for (const Case& c : std::vector<Case>{
             {"fail=C_DecryptInit:0x60:1", "Error at decrypting: CKR_KEY_HANDLE_INVALID (decryptInit)"},
             {"fail=C_Decrypt:0x30:1", "Error at decrypting: CKR_DEVICE_ERROR (decrypt)"},
         }) {
        fault.configure(c.faults);
        // 128 input bytes, the block size of this 1024-bit key.
        EXPECT_EQ(c.message, messageOf<DecryptionException>([&] { impl->decrypt(Bytes(128, 1), handle); }));
    }
    // Fault injection is cleared so the last refusal comes from SoftHSM2 itself, not from a
    // configured fault.
    fault.configure("");
    // An unknown handle is the token's refusal too.
    EXPECT_EQ("Error at signing: CKR_OBJECT_HANDLE_INVALID (signInit)",
              messageOf<SignatureException>([&] { impl->sign("SHA256", digest, 0x7fffffff); }));
}

TEST_F(HardwareTokenTest, DataEncryptedByOpenSslIsDecrypted) {
    PublicKeyRecord key = impl->generateKeyPair(L"decifra", 2048);
    const std::string publicPem = writePublicKey(key);
    test::writeFile(files / "secret.txt", "chave de sess\xc3\xa3o");
    // The session key is encrypted with PKCS#1 v1.5 padding under the public half, and decrypt
    // must return exactly the original UTF-8 bytes.
    test::CommandResult encrypted = test::runCommand(
        "openssl pkeyutl -encrypt -pubin -inkey " + test::shellQuote(publicPem) + " -pkeyopt rsa_padding_mode:pkcs1" +
        " -in " + test::shellQuote((files / "secret.txt").string()) + " -out " +
        test::shellQuote((files / "secret.bin").string()));
    ASSERT_EQ(0, encrypted.status);
    std::string cipher = test::readFile(files / "secret.bin");
    Bytes plain = impl->decrypt(Bytes(cipher.begin(), cipher.end()), tokenKeyHandle(key.privateKeyRef));
    EXPECT_EQ("chave de sess\xc3\xa3o", std::string(plain.begin(), plain.end()));
}

// By modulus and exponent, and by trial signature when the token refuses that
// search; a key that refuses to sign is passed over.
TEST_F(HardwareTokenTest, PrivateKeyOfAPublicKey) {
    std::vector<PublicKeyRecord> keys;
    for (int i = 0; i < 3; ++i) keys.push_back(impl->generateKeyPair(L"k" + std::to_wstring(i), 1024));
    std::vector<CK_OBJECT_HANDLE> order;
    // Records the handles in the order findObjects visits them, so the test can pick the first and
    // last visited keys.
    impl->findObjects(CKO_PRIVATE_KEY, [&](CK_OBJECT_HANDLE h) { return order.push_back(h), true; });
    ASSERT_EQ(3u, order.size());
    // The wanted key is the one visited last; the first refuses to sign.
    const PublicKeyRecord* wanted = nullptr;
    for (const PublicKeyRecord& k : keys)
        if (tokenKeyHandle(k.privateKeyRef) == order.back()) wanted = &k;
    ASSERT_NE(nullptr, wanted);
    CK_BBOOL no = CK_FALSE;
    CK_ATTRIBUTE noSigning{CKA_SIGN, &no, sizeof no};
    // The first visited key is made unable to sign by writing CKA_SIGN straight through the
    // module's function list, bypassing the repository.
    ASSERT_EQ(CKR_OK, impl->functions().C_SetAttributeValue(impl->sessionHandle(), order.front(), &noSigning, 1));

    PublicKeyRecord query;
    query.modulus = wanted->modulus;
    query.publicExponent = wanted->publicExponent;
    // The query carries only modulus and exponent, so the match must come from those two values,
    // not from the key id or handle.
    EXPECT_EQ(order.back(), impl->findPrivateKey(query));
    fault.configure("refuse-key-search");
    // With the attribute search refused, the key is found by trial signing instead; C_SignInit is
    // then called at least twice, since the first visited key is tried and refused before the
    // wanted one signs.
    EXPECT_EQ(order.back(), impl->findPrivateKey(query));
    EXPECT_GE(fault.calls("C_SignInit"), 2u);

    // A key that is not on the token.
    ossl::EvpPkeyPtr other(EVP_RSA_gen(1024));
    PublicKeyRecord stranger = rsaPublicKeyOf(other.get());
    // The foreign key is checked first with the search refused (trial signatures only) and then
    // with the fault cleared (attribute search), and both give CK_INVALID_HANDLE.
    EXPECT_EQ(CK_INVALID_HANDLE, impl->findPrivateKey(stranger));
    fault.configure("");
    EXPECT_EQ(CK_INVALID_HANDLE, impl->findPrivateKey(stranger));
}

TEST(HardwareTokenLabel, SubjectDisplayNameAndValidityDates) {
    struct Case {
        const char* subject;
        const char* notBefore;
        const char* notAfter;
        const char* label;
    };
    const std::vector<Case> cases = {
        {"/C=BR/O=ICP/CN=ANA", "160301120000Z", "190301120000Z", "ANA (01/03/2016 ~ 01/03/2019)"},
        // No common name: the organisational unit; dates at the day's edges stay on their day.
        {"/C=BR/O=Empresa/OU=Setor", "20491231235959Z", "500101000000Z", "Setor (31/12/2049 ~ 01/01/1950)"},
        {"/C=BR/CN=Jo\xc3\xa3o", "240101000000Z", "250101000000Z", "Jo\xc3\xa3o (01/01/2024 ~ 01/01/2025)"},
    };
    for (const Case& c : cases) {
        test::CertOptions options;
        options.subject = test::parseName(c.subject);
        // Every name entry is encoded as UTF8String, so the accented common name reaches the label
        // as UTF-8.
        for (auto& entry : options.subject) entry.type = test::StringType::Utf8;
        options.notBefore = c.notBefore;
        options.notAfter = c.notAfter;
        options.keyBits = 1024;
        // Each certificate is issued by the test PKI with the case's subject and dates; only these
        // fields vary between cases.
        std::string der = test::testPki().issue(options).certDer();
        EXPECT_EQ(c.label, makeCertificateLabel(Certificate::fromDer(bytesOf(der))));
    }
}

// The issuing road: key pair on the token, a request signed there, the
// certificate issued for it stored next to its key, once.
TEST_F(HardwareTokenTest, IssuedCertificateIsStoredNextToItsKeyOnce) {
    PublicKeyRecord key = impl->generateKeyPair(L"novo par", 2048);
    std::string request = test::requestSignedOnToken(*impl, key, "Maria Teste");
    Certificate certificate = Certificate::fromDer(bytesOf(test::testPki().signRequest(request)));
    const std::string label = makeCertificateLabel(certificate);
    // rfind with start position 0 only matches at the beginning, so this checks that the label
    // starts with the subject's common name.
    ASSERT_EQ(0u, label.rfind("Maria Teste (", 0)) << label;

    // The first addition stores the certificate and returns true; adding the same one again
    // returns false.
    EXPECT_TRUE(impl->addCertificate(certificate));
    EXPECT_FALSE(impl->addCertificate(certificate));
    std::vector<Bytes> stored;
    // Collects the value of every certificate on the token as DER, so the byte-for-byte comparison
    // below holds for the one stored.
    impl->forEachCertificateValue([&](const Bytes& value) { return stored.push_back(value), true; });
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ(certificate.toDer(), stored[0]);

    test::CommandResult listed = token.tool("-O", true, VELKO_P11FAULT_MODULE);
    ASSERT_EQ(0, listed.status) << listed.output;
    const std::string id = "ID:         " + test::hexOf(key.keyId);
    // Certificate, public and private key share the CKA_ID; the certificate and
    // the private key take the certificate's label, the public key keeps its own.
    std::size_t ids = 0;
    for (std::size_t at = 0; (at = listed.output.find(id, at)) != std::string::npos; ++at) ++ids;
    EXPECT_EQ(3u, ids) << listed.output;
    std::size_t labels = 0;
    for (std::size_t at = 0; (at = listed.output.find("label:      " + label, at)) != std::string::npos; ++at)
        ++labels;
    EXPECT_EQ(2u, labels) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find("label:      novo par")) << listed.output;
}

// A token may also hold keys of another type (here an EC pair), which have
// no modulus to compare: they are passed over, not a reason to refuse the
// certificate that was just issued for the RSA pair beside them.
TEST_F(HardwareTokenTest, OtherKeyTypesOnTheTokenDoNotStopTheStorage) {
    CK_MECHANISM ecGeneration{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    // DER-encoded curve parameters handed to the token unchanged as CKA_EC_PARAMS.
    unsigned char prime256v1[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
    CK_BBOOL yes = CK_TRUE;
    // CKA_TOKEN true makes both EC halves persistent token objects, so the repository's later
    // searches find them next to the RSA pair.
    CK_ATTRIBUTE ecPublic[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_EC_PARAMS, prime256v1, sizeof prime256v1}};
    CK_ATTRIBUTE ecPrivate[] = {{CKA_TOKEN, &yes, sizeof yes}, {CKA_SIGN, &yes, sizeof yes}};
    CK_OBJECT_HANDLE ecPublicKey = CK_INVALID_HANDLE;
    CK_OBJECT_HANDLE ecPrivateKey = CK_INVALID_HANDLE;
    ASSERT_EQ(CKR_OK, impl->functions().C_GenerateKeyPair(impl->sessionHandle(), &ecGeneration, ecPublic, 2,
                                                          ecPrivate, 2, &ecPublicKey, &ecPrivateKey));

    PublicKeyRecord key = impl->generateKeyPair(L"ao lado", 1024);
    Certificate certificate =
        Certificate::fromDer(bytesOf(test::testPki().signRequest(test::requestSignedOnToken(*impl, key, "Ao Lado"))));
    EXPECT_TRUE(impl->addCertificate(certificate));

    // Only certificate objects are listed, so the key id seen belongs to the stored certificate
    // and shows that it was linked to the RSA pair.
    test::CommandResult listed = token.tool("-O --type cert", true, VELKO_P11FAULT_MODULE);
    ASSERT_EQ(0, listed.status) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find("ID:         " + test::hexOf(key.keyId))) << listed.output;
}

TEST_F(HardwareTokenTest, CaAndForeignCertificatesAreStoredWithoutKeyId) {
    // A key pair is on the token, yet neither certificate below belongs to it.
    impl->generateKeyPair(L"alheia", 1024);
    // Counters start after generation, so the counts below cover only the two additions.
    fault.resetCalls();
    Certificate ca = Certificate::fromDer(bytesOf(test::testPki().intermediate().certDer()));
    Certificate foreign = Certificate::fromDer(bytesOf(test::testPki().person().certDer()));
    EXPECT_TRUE(impl->addCertificate(ca));
    EXPECT_EQ(0u, fault.calls("C_SetAttributeValue"));  // no key touched
    EXPECT_TRUE(impl->addCertificate(foreign));
    EXPECT_EQ(0u, fault.calls("C_SetAttributeValue"));

    test::CommandResult listed = token.tool("-O --type cert", true, VELKO_P11FAULT_MODULE);
    ASSERT_EQ(0, listed.status) << listed.output;
    // No certificate in the listing carries an id line at all.
    EXPECT_EQ(std::string::npos, listed.output.find("ID:")) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find("label:      " + makeCertificateLabel(ca))) << listed.output;
    EXPECT_NE(std::string::npos, listed.output.find("label:      " + makeCertificateLabel(foreign))) << listed.output;
}

TEST_F(HardwareTokenTest, CertificateStorageFailures) {
    PublicKeyRecord key = impl->generateKeyPair(L"par", 1024);
    Certificate object =
        Certificate::fromDer(bytesOf(test::testPki().signRequest(test::requestSignedOnToken(*impl, key, "Cheio"))));
    struct Case {
        const char* faults;
        const char* message;
        bool full;
    };
    // Memory errors from either creating the certificate or setting attributes give
    // MemoryDeviceFullException with the key pair generation prefix; the other errors give
    // CertificateAdditionException with the adding-certificate prefix.
    for (const Case& c : std::vector<Case>{
             {"fail=C_CreateObject:0x31", "Error during key pair generation: CKR_DEVICE_MEMORY (createObject)", true},
             {"fail=C_SetAttributeValue:0x31", "Error during key pair generation: CKR_DEVICE_MEMORY (setAttributeValue)",
              true},
             {"fail=C_CreateObject:0xE2", "Error at adding certificate: CKR_TOKEN_WRITE_PROTECTED (createObject)",
              false},
             {"fail=C_FindObjectsInit:0x30", "Error at adding certificate: CKR_DEVICE_ERROR (findObjectsInit)", false},
         }) {
        SCOPED_TRACE(c.faults);
        fault.configure(c.faults);
        try {
            impl->addCertificate(object);
            // ADD_FAILURE records the failure but does not return, so the loop goes on to the next
            // case.
            ADD_FAILURE() << "stored";
        } catch (const MemoryDeviceFullException& e) {
            EXPECT_TRUE(c.full);
            EXPECT_STREQ(c.message, e.what());
        } catch (const CertificateAdditionException& e) {
            EXPECT_FALSE(c.full);
            EXPECT_STREQ(c.message, e.what());
        }
    }
    fault.configure("");
    // None of the refused attempts left a certificate object behind.
    EXPECT_EQ(0, count(CKO_CERTIFICATE));
    // A full token earlier does not make a later, different failure "full".
    fault.configure("fail=C_CreateObject:0x31:1");
    // After a memory failure, a read failure during the next addition must still be reported as
    // CertificateAdditionException, not as a full device.
    EXPECT_THROW(impl->addCertificate(object), MemoryDeviceFullException);
    fault.configure("fail=C_FindObjects:0x30:1");
    EXPECT_THROW(impl->addCertificate(object), CertificateAdditionException);
}
