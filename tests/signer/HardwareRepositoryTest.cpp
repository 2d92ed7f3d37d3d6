// The token as a Repository: the issuing road (key pair, request, certificate)
// on SoftHSM2, checked with OpenSSL's and pkcs11-tool's own view of the
// results; failures through the tests' fault-injecting module.

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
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

// Parses a DER held in a std::string by converting it with bytesOf.
Certificate certificateOf(const std::string& der) { return Certificate::fromDer(bytesOf(der)); }

// Counts non-overlapping matches by resuming after each one; for example, "aa" occurs twice in
// "aaaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
    return n;
}

std::string requestDer(const std::shared_ptr<X509_req_st>& request) {
    unsigned char* der = nullptr;
    // With a null output pointer, i2d_X509_REQ allocates the buffer. owner frees it when the
    // function returns, after the copy into the returned string.
    const int length = i2d_X509_REQ(request.get(), &der);
    if (length <= 0) throw std::runtime_error("request does not encode");
    ossl::OpenSslBuffer<unsigned char> owner(der);
    return std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
}

// A logged-in token behind the fault-injecting module, used only through the
// Repository interface unless a test needs the token's own questions.
class HardwareRepositoryTest : public ::testing::Test {
protected:
    SoftHsmToken token;
    // Configures the fault-injecting module named by VELKO_P11FAULT_MODULE; tests switch faults on
    // and off through configure.
    P11Fault fault{VELKO_P11FAULT_MODULE};
    test::TempDir files{"token-repository"};
    std::unique_ptr<HardwareRepository> hardware;
    // Points into hardware, so tests call only the Repository interface unless they name hardware
    // or a HardwareRepository directly.
    Repository* repository = nullptr;

    void SetUp() override {
        hardware = std::make_unique<HardwareRepository>(kFaultModule);
        repository = hardware.get();
        // The test token accepts 1234; the login test shows 4321 rejected as CKR_PIN_INCORRECT.
        repository->login(L"1234");
    }

    // The issuing road: a key pair and request on the token, the certificate
    // the test CA issues for it, stored on the token.
    Certificate issueOnToken(const std::wstring& label, int bits = 1024) {
        // Makes the key pair and request on the token. The test CA signs the request, and the
        // issued certificate is stored back on the token.
        std::shared_ptr<X509_req_st> request = repository->createCertificateRequest(label, bits);
        Certificate certificate = certificateOf(test::testPki().signRequest(requestDer(request)));
        // addCertificate returns false for a certificate already stored (see the duplicate check
        // below), which this helper treats as an error.
        if (!repository->addCertificate(certificate)) throw std::runtime_error("not stored");
        return certificate;
    }

    std::vector<std::string> fingerprints(int kindMask) {
        std::vector<std::string> found;
        // The callback returns nothing, so the walk visits every match; the Stop test below passes
        // a callback that returns Then.
        repository->forEachCertificate(kindMask, [&](const Certificate& c) { found.push_back(c.getFingerprint()); });
        return found;
    }

    std::string path(const std::string& name) const { return (files / name).string(); }
};

}  // namespace

TEST(HardwareRepositoryAccess, LoginLogoutAndSharedSession) {
    SoftHsmToken token;
    // Uses SoftHSM's own module, not the fault module.
    auto repository = std::make_unique<HardwareRepository>(toWide(token.modulePath()));
    EXPECT_EQ("Error while doing login at repository: CKR_PIN_INCORRECT",
              messageOf<RepositoryAccessException>([&] { repository->login(L"4321"); }));
    EXPECT_NO_THROW(repository->login(L"1234"));
    // A second login with the same PIN on a session that is already logged in does not throw.
    EXPECT_NO_THROW(repository->login(L"1234"));  // already logged in

    // A clone outlives the original and goes on with the same session.
    std::unique_ptr<Repository> clone = repository->clone();
    // A copy by value; like the clone, it goes on using the same session after the original is
    // reset.
    HardwareRepository copy = *repository;
    repository.reset();
    PublicKeyRecord key = clone->generateKeyPair(L"clone", 1024);
    // The key pair's CKA_ID is 8 bytes.
    EXPECT_EQ(8u, key.keyId.size());
    // ...and a key made through one copy signs through the other.
    EXPECT_EQ(128u, copy.signDigest("SHA256", Bytes(32, 7), key.privateKeyRef).size());

    // Logging out through the clone ends the session for every copy; the
    // module, which nobody else holds, was let go with it.
    EXPECT_NO_THROW(clone->logout());
    // After the logout through the clone, the copy's calls fail with CKR_CRYPTOKI_NOT_INITIALIZED.
    EXPECT_EQ(
        "Error while searching certificates at repository: CKR_CRYPTOKI_NOT_INITIALIZED (findObjectsInit)",
        messageOf<CertificateSearchingException>([&] { copy.forEachCertificate(Repository::KindAll, [](auto&) {}); }));
    EXPECT_EQ("Error during key pair generation: CKR_CRYPTOKI_NOT_INITIALIZED (generateKeyPair)",
              messageOf<KeyPairGenerationException>([&] { copy.generateKeyPair(L"late", 1024); }));
}

// The request made on the token verifies with OpenSSL; pkcs11-tool shows both
// halves of the key pair under the label with one 8-byte CKA_ID.
TEST_F(HardwareRepositoryTest, RequestIsSignedOnTheTokenWithANewLabelledKeyPair) {
    // The label contains a non-ASCII letter, to check that it reaches the token as UTF-8.
    std::shared_ptr<X509_req_st> request = repository->createCertificateRequest(L"Jos\u00e9 Teste", 2048);
    ASSERT_NE(nullptr, request);
    test::writeFile(files / "request.der", requestDer(request));
    // 2>&1 captures openssl's "verify OK" on whichever stream it is printed.
    test::CommandResult verified = test::runCommand("openssl req -verify -noout -inform DER -in " +
                                                    test::shellQuote(path("request.der")) + " 2>&1");
    EXPECT_EQ(0, verified.status) << verified.output;
    EXPECT_NE(std::string::npos, verified.output.find("verify OK")) << verified.output;

    // Lists the token's objects through the fault module, as pkcs11-tool sees them.
    test::CommandResult listed = token.tool("-O", true, VELKO_P11FAULT_MODULE);
    ASSERT_EQ(0, listed.status) << listed.output;
    // The UTF-8 label appears twice, once for each half of the key pair.
    EXPECT_EQ(2u, occurrences(listed.output, "label:      Jos\xc3\xa9 Teste\n")) << listed.output;
    const std::size_t idAt = listed.output.find("ID:         ");
    ASSERT_NE(std::string::npos, idAt) << listed.output;
    const std::string idLine = listed.output.substr(idAt, listed.output.find('\n', idAt) - idAt);
    // The length of the ID line is the prefix plus 16 hex digits, which is 8 bytes.
    EXPECT_EQ(std::string("ID:         ").size() + 16, idLine.size()) << idLine;  // 8 bytes in hex
    // The identical ID line appears twice, so both halves carry the same CKA_ID.
    EXPECT_EQ(2u, occurrences(listed.output, idLine + "\n")) << listed.output;
}

// The issued certificate is stored once, found again with its key, and that
// key signs and decrypts: checked against OpenSSL with the certificate's key.
TEST_F(HardwareRepositoryTest, IssuedCertificateIsFoundWithItsKeyAndUsed) {
    Certificate certificate = issueOnToken(L"Maria Teste", 2048);
    // Storing the same certificate again returns false, and the list still holds one fingerprint.
    EXPECT_FALSE(repository->addCertificate(certificate));
    EXPECT_EQ(std::vector<std::string>{certificate.getFingerprint()}, fingerprints(Repository::KindAll));
    EXPECT_EQ(certificate, repository->findByFingerprint(certificate.getFingerprint()));
    EXPECT_NE(nullptr, repository->getPrivateKey(certificate));

    test::writeFile(files / "public.pem", test::publicKeyPem(certificate.getPublicKey()));
    const std::string document = "contrato de presta\xc3\xa7\xc3\xa3o de servi\xc3\xa7os\n";
    test::writeFile(files / "document.txt", document);
    // Writes the signature to a file and returns openssl's whole output; success is exactly
    // "Verified OK\n".
    auto verifiesWithOpenSsl = [&](const Bytes& signature, const char* digestOption) {
        test::writeFile(files / "document.sig", std::string(signature.begin(), signature.end()));
        return test::runCommand(std::string("openssl dgst ") + digestOption + " -verify " +
                                test::shellQuote(path("public.pem")) + " -signature " +
                                test::shellQuote(path("document.sig")) + " " + test::shellQuote(path("document.txt")) +
                                " 2>&1")
            .output;
    };
    // sign hashes the data itself, while signHash takes an already computed digest (SHA512 below).
    EXPECT_EQ("Verified OK\n",
              verifiesWithOpenSsl(repository->sign(bytesOf(document), certificate, "SHA256"), "-sha256"));
    EXPECT_EQ("Verified OK\n", verifiesWithOpenSsl(repository->sign(bytesOf(document), certificate, "SHA1"), "-sha1"));
    const Bytes digest =
        digestByName(reinterpret_cast<const unsigned char*>(document.data()), document.size(), "SHA512");
    EXPECT_EQ("Verified OK\n", verifiesWithOpenSsl(repository->signHash(digest, certificate, "SHA512"), "-sha512"));

    // Encrypts with the public key under PKCS#1 v1.5; the token's decryption must restore the
    // document byte for byte.
    test::CommandResult encrypted =
        test::runCommand("openssl pkeyutl -encrypt -pubin -inkey " + test::shellQuote(path("public.pem")) +
                         " -pkeyopt rsa_padding_mode:pkcs1 -in " + test::shellQuote(path("document.txt")) + " -out " +
                         test::shellQuote(path("document.bin")));
    ASSERT_EQ(0, encrypted.status) << encrypted.output;
    const Bytes plain = repository->decrypt(bytesOf(test::readFile(files / "document.bin")), certificate);
    EXPECT_EQ(document, std::string(plain.begin(), plain.end()));

    // A token that refuses the search by modulus still finds the key by a
    // trial signature.
    fault.configure("refuse-key-search");
    // 256 bytes, because this certificate's key was made with 2048 bits.
    EXPECT_EQ(256u, repository->signHash(Bytes(32, 1), certificate, "SHA256").size());
}

TEST_F(HardwareRepositoryTest, KindMaskOverTheTokensCertificates) {
    const test::TestPki& pki = test::testPki();
    const Certificate root = certificateOf(pki.root().certDer());
    const Certificate upper = certificateOf(pki.upperIntermediate().certDer());  // may have subordinate CAs
    const Certificate issuing = certificateOf(pki.intermediate().certDer());     // path length 0
    // Made with the default 1024 bits, as an end-entity certificate.
    const Certificate own = issueOnToken(L"dono");
    for (const Certificate* c : {&root, &upper, &issuing}) ASSERT_TRUE(repository->addCertificate(*c));

    // An object of another application whose value is no certificate is
    // passed over; the others are still listed.
    {
        // A second connection writes a raw certificate object whose value is not a certificate but
        // whose subject is own's. CKA_TOKEN is true, so the object stays on the token after the
        // block ends.
        HardwareRepositoryImpl planter(kFaultModule);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        CK_BBOOL yes = CK_TRUE;
        std::string garbage = "not a certificate";
        std::string label = "garbage";
        Bytes subject = own.getSubjectDer();
        CK_ATTRIBUTE tmpl[] = {
            {CKA_SUBJECT, subject.data(), static_cast<CK_ULONG>(subject.size())},
            {CKA_CLASS, &certificateClass, sizeof certificateClass},
            {CKA_CERTIFICATE_TYPE, &x509, sizeof x509},
            {CKA_TOKEN, &yes, sizeof yes},
            {CKA_LABEL, label.data(), static_cast<CK_ULONG>(label.size())},
            {CKA_VALUE, garbage.data(), static_cast<CK_ULONG>(garbage.size())},
        };
        CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
        // 6 is the number of entries in tmpl.
        ASSERT_EQ(CKR_OK, planter.functions().C_CreateObject(planter.sessionHandle(), tmpl, 6, &object));
    }

    struct Case {
        int mask;
        std::set<std::string> expected;
    };
    // The garbage object never appears. The literal mask 1 selects only the end-entity
    // certificate, and mask 0 selects nothing.
    const std::vector<Case> cases = {
        {Repository::KindAll,
         {root.getFingerprint(), upper.getFingerprint(), issuing.getFingerprint(), own.getFingerprint()}},
        {Repository::KindRoot, {root.getFingerprint()}},
        {Repository::KindIntermediateCa, {upper.getFingerprint()}},
        {Repository::KindIssuingCa, {issuing.getFingerprint()}},
        {1, {own.getFingerprint()}},
        {Repository::KindRoot | Repository::KindEndEntity, {root.getFingerprint(), own.getFingerprint()}},
        {0, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found = fingerprints(c.mask);
        EXPECT_EQ(c.expected, std::set<std::string>(found.begin(), found.end())) << "mask " << c.mask;
        // The size check catches duplicates that the set comparison would hide.
        EXPECT_EQ(c.expected.size(), found.size()) << "mask " << c.mask;
    }

    // The stopping walk ends at the first answer Stop.
    int visits = 0;
    // The callback answers Stop on the first certificate, so exactly one visit is counted.
    repository->forEachCertificate(Repository::KindAll, [&](const Certificate&) {
        ++visits;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(1, visits);
    // The chain of the stored certificate is found on the token alone.
    CertificateChain chain = repository->getChain(own);
    EXPECT_EQ(CertificateChain::Complete, chain.kind);
    EXPECT_EQ(3u, chain.certificates.size());
}

TEST_F(HardwareRepositoryTest, PrivateKeyReferencesAndTheirFailures) {
    // person's certificate is not on the token at first, so signing fails with the not-found
    // message before the certificate is added.
    const Certificate person = certificateOf(test::testPki().person().certDer());
    const Bytes digest(32, 3);
    // Not on the token at all, then on the token without its key.
    EXPECT_EQ("Error at signing: Certificate not found in this hardware",
              messageOf<SignatureException>([&] { repository->signHash(digest, person, "SHA256"); }));
    ASSERT_TRUE(repository->addCertificate(person));
    EXPECT_EQ("Error at signing: No Private Key found for this certificate",
              messageOf<SignatureException>([&] { repository->signHash(digest, person, "SHA256"); }));
    // The decryption message nests the signing exception's text under the decryption prefix.
    EXPECT_EQ("Error at decrypting: Error at signing: No Private Key found for this certificate",
              messageOf<DecryptionException>([&] { repository->decrypt(Bytes(128, 1), person); }));

    // A key of another store or of another token session is refused before
    // the token sees its handle, which may name some other object here.
    HardwareRepository otherSession(kFaultModule);
    PublicKeyRecord foreignToken = otherSession.generateKeyPair(L"outra", 1024);
    ArchiveRepository archive;
    PublicKeyRecord foreignArchive = archive.generateKeyPair(L"arquivo", 1024);
    PublicKeyRecord own = repository->generateKeyPair(L"propria", 1024);
    ASSERT_NE(CK_INVALID_HANDLE, tokenKeyHandle(foreignToken.privateKeyRef));
    for (const PrivateKeyRef* key : {&foreignToken.privateKeyRef, &foreignArchive.privateKeyRef}) {
        EXPECT_EQ("Error at signing: Private key does not belong to this token",
                  messageOf<SignatureException>([&] { repository->signDigest("SHA256", digest, *key); }));
        EXPECT_EQ("Error at decrypting: Private key does not belong to this token",
                  messageOf<DecryptionException>([&] { repository->decryptWithKey(Bytes(128, 1), *key); }));
    }
    // An empty PrivateKeyRef is also refused with SignatureException.
    EXPECT_THROW(repository->signDigest("SHA256", digest, PrivateKeyRef()), SignatureException);
    // signData signs with the SHA256 digest of "x", which verifyRsaSignature checks against own's
    // public key.
    EXPECT_TRUE(verifyRsaSignature(own, repository->signData(bytesOf("x"), own.privateKeyRef, "SHA256"), "SHA256",
                                   digestByName(reinterpret_cast<const unsigned char*>("x"), 1, "SHA256")));
    // An unknown digest name is reported as an invalid hash option.
    EXPECT_EQ("Error at signing: Invalid option for hash",
              messageOf<SignatureException>([&] { repository->signDigest("NOPE", digest, own.privateKeyRef); }));
}

// Each failure of the token reaches the caller as the operation's exception.
TEST_F(HardwareRepositoryTest, TokenFailuresBecomeTheOperationsExceptions) {
    // Stored before any fault is set, so that the search, sign and decrypt cases have a
    // certificate on the token.
    const Certificate stored = issueOnToken(L"guardado");
    const Certificate person = certificateOf(test::testPki().person().certDer());

    struct Case {
        const char* faults;
        std::function<void()> action;
        std::string message;
    };
    // Each case gives a fault configuration, an action and the exact expected text. As the
    // messages show, CKR_DEVICE_MEMORY becomes MemoryDeviceFullException even when createObject
    // fails while adding a certificate.
    const std::vector<Case> cases = {
        {"pin-locked", [&] { repository->login(L"1234"); }, "Error while doing login at repository: CKR_PIN_LOCKED"},
        {"max-rsa=1024", [&] { repository->createCertificateRequest(L"grande", 2048); },
         "Error during key pair generation: CKR_KEY_SIZE_RANGE (generateKeyPair)"},
        {"", [&] { repository->generateKeyPair(L"negativo", -1); },
         "Error during key pair generation: Invalid key size -1"},
        {"fail=C_GenerateKeyPair:0x31", [&] { repository->createCertificateRequest(L"cheio", 1024); },
         "MemoryDeviceFull: Error during key pair generation: CKR_DEVICE_MEMORY (generateKeyPair)"},
        {"fail=C_Sign:0x30:1", [&] { repository->createCertificateRequest(L"sem assinatura", 1024); },
         "Error during key pair generation: Error at signing: CKR_DEVICE_ERROR (sign)"},
        {"fail=C_CreateObject:0x31", [&] { repository->addCertificate(person); },
         "MemoryDeviceFull: Error during key pair generation: CKR_DEVICE_MEMORY (createObject)"},
        {"fail=C_CreateObject:0xE2", [&] { repository->addCertificate(person); },
         "Error at adding certificate: CKR_TOKEN_WRITE_PROTECTED (createObject)"},
        {"fail=C_FindObjectsInit:0x30", [&] { repository->forEachCertificate(Repository::KindAll, [](auto&) {}); },
         "Error while searching certificates at repository: CKR_DEVICE_ERROR (findObjectsInit)"},
        {"fail=C_FindObjects:0x32", [&] { repository->findByFingerprint(stored.getFingerprint()); },
         "Error while searching certificates at repository: CKR_DEVICE_REMOVED (findObjects)"},
        {"fail=C_GetAttributeValue:0x30", [&] { repository->sign(bytesOf("x"), stored, "SHA256"); },
         "Error at signing: Error while searching certificates at repository: CKR_DEVICE_ERROR (getAttributeValue)"},
        {"fail=C_Sign:0xA0", [&] { repository->signHash(Bytes(20, 1), stored, "SHA1"); },
         "Error at signing: CKR_PIN_INCORRECT (sign)"},
        {"fail=C_Decrypt:0x30", [&] { repository->decrypt(Bytes(128, 1), stored); },
         "Error at decrypting: CKR_DEVICE_ERROR (decrypt)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        fault.configure(c.faults);
        std::string message;
        try {
            c.action();
            message = "(nothing thrown)";
        } catch (const MemoryDeviceFullException& e) {
            message = std::string("MemoryDeviceFull: ") + e.what();
        } catch (const BaseException& e) {
            message = e.what();
        } catch (const std::exception& e) {
            // Anything outside BaseException is recorded as the wrong class, so the case fails
            // with its text.
            message = std::string("wrong class: ") + e.what();
        }
        EXPECT_EQ(c.message, message);
    }
    // Clears the faults so that the final listing works.
    fault.configure("");
    // Nothing of the failed additions was left behind.
    EXPECT_EQ(1u, fingerprints(Repository::KindAll).size());
}

TEST(HardwareRepositoryQuestions, PinLockAndKeySizeClass) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    HardwareRepository repository(kFaultModule);
    EXPECT_FALSE(repository.isUserPinLocked());
    // With no limit the class is 2; limiting RSA to 1024 bits gives 1, and limiting it to 1023
    // gives 0.
    EXPECT_EQ(2, repository.getKeySizeClass());
    // Faults are combined with ';' in one configuration string.
    fault.configure("pin-locked;max-rsa=1024");
    EXPECT_TRUE(repository.isUserPinLocked());
    EXPECT_EQ(1, repository.getKeySizeClass());
    fault.configure("max-rsa=1023");
    EXPECT_EQ(0, repository.getKeySizeClass());
    fault.configure("fail=C_GetTokenInfo:0x32");
    // A failure of C_GetTokenInfo surfaces as HardwareException, which is not a BaseException.
    EXPECT_EQ("CKR_DEVICE_REMOVED (getTokenInfo)", messageOf<HardwareException>([&] { repository.isUserPinLocked(); }));
}

TEST(HardwareRepositoryOpening, ModulesThatCannotServe) {
    SoftHsmToken token;
    P11Fault fault(VELKO_P11FAULT_MODULE);
    EXPECT_EQ("Module not loaded",
              messageOf<std::runtime_error>([&] { HardwareRepository{L"/nonexistent/libnothing.so"}; }));
    // A module that lacks C_Decrypt is rejected when the repository is constructed.
    EXPECT_EQ("Module not loaded: C_Decrypt missing",
              messageOf<std::runtime_error>([&] { HardwareRepository{toWide(VELKO_P11FAULT_NODECRYPT_MODULE)}; }));

    fault.configure("no-token");
    EXPECT_EQ("Error during initialization: No Slots Found",
              messageOf<InitializationException>([&] { HardwareRepository{kFaultModule}; }));
    // Equal counts show that a construction which fails after C_Initialize still calls C_Finalize.
    EXPECT_EQ(fault.calls("C_Initialize"), fault.calls("C_Finalize"));
    fault.configure("fail=C_OpenSession:0xE1");
    EXPECT_EQ("Error during initialization: CKR_TOKEN_NOT_RECOGNIZED (openSession)",
              messageOf<InitializationException>([&] { HardwareRepository{kFaultModule}; }));
    EXPECT_EQ(fault.calls("C_Initialize"), fault.calls("C_Finalize"));

    // Once the token is back the same module serves again.
    fault.configure("");
    // With the faults cleared, a new repository on the same module opens and logs in.
    HardwareRepository repository(kFaultModule);
    EXPECT_NO_THROW(repository.login(L"1234"));
}
