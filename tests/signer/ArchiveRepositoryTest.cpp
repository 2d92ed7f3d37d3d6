/*
 * Tests ArchiveRepository over PKCS#12 archives, which it reads from a stream, opens with a pass
 * phrase, lists, signs and decrypts with, and saves again. An archive read from bytes starts in
 * ArchiveRead and only a right login moves it to ArchiveOpened; a new one goes from ArchiveEmpty
 * through ArchiveKeyGenerated to ArchiveCertificateAdded. The helpers before the tests build an
 * archive from DER, save one to a string, list fingerprints in enumeration order and prove a key
 * pairs with a certificate by verifying a signature. Archives come from the test PKI, from the
 * openssl tool, or are built with OpenSSL's PKCS#12 calls to ask for a chosen count of
 * key-derivation rounds. The last test scans memory for copies of the pass phrase left after a
 * save and a login.
 */
#include "signer/ArchiveRepository.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string.h>

#include <openssl/rsa.h>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "signer/Base64.h"
#include "signer/Exceptions.h"
#include "tests/support/SecretScan.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/signer/SignerTestSupport.h"

namespace velko::signer {
namespace {

using Bytes = Repository::Bytes;
using test::TestCert;
using test::testPki;


// The stream is only read here; each test logs in on its own, which is what moves the state from
// ArchiveRead to ArchiveOpened.
ArchiveRepository fromBytes(const std::string& der) {
    std::istringstream in(der);
    return ArchiveRepository(in, L"");
}

// The string holds the whole saved DER, so tests can hand it to the openssl tool or feed it back
// through fromBytes to reopen it.
std::string saved(ArchiveRepository& archive, const std::wstring& pass) {
    std::ostringstream out;
    archive.save(pass, out);
    return out.str();
}

// The lambda returns nothing, so the enumeration runs to the end; order is kept because tests
// check which certificate comes first.
std::vector<std::string> fingerprints(ArchiveRepository& archive, int mask = Repository::KindAll) {
    std::vector<std::string> list;
    archive.forEachCertificate(mask, [&list](const Certificate& c) { list.push_back(c.getFingerprint()); });
    return list;
}

// Signs with the archive's key for the certificate and checks the signature
// with the certificate's public key.
void expectKeyMatches(ArchiveRepository& archive, const Certificate& certificate) {
    // The same five bytes are signed and digested, so the check only passes when the archive's
    // private key is the one that belongs to the certificate's public key.
    const Bytes data{'v', 'e', 'l', 'k', 'o'};
    const Bytes signature = archive.sign(data, certificate, "SHA256");
    EXPECT_TRUE(verifyRsaSignature(certificate.getPublicKey(), signature, "SHA256",
                                   digestByName(data.data(), data.size(), "SHA256")));
}

// Passes only when exactly this exception type is thrown with exactly this what() text; no throw
// adds a failure, and an exception of another type leaves the helper and fails the test.
template <typename Exception, typename Call>
void expectMessage(Call call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()), message);
    }
}

// status is the tool's exit code; the callers that read output append 2>&1 themselves.
test::CommandResult openssl(const std::string& arguments) { return test::runCommand("openssl " + arguments); }

TEST(ArchiveRepository, OpensArchivesOfEveryFormat) {
    const test::TestPki& pki = testPki();
    const TestCert& person = pki.person();
    test::TempDir dir("p12");
    person.writeCertPem(dir / "cert.pem");
    person.writeKeyPem(dir / "key.pem");
    test::writeChainPem(dir / "chain.pem", {&pki.intermediate(), &pki.root()});
    // The command is run twice, the second time with -legacy, and both runs write out.p12, so the
    // first file is read before the second run overwrites it.
    const std::string exportCommand = "pkcs12 -export -in '" + (dir / "cert.pem").string() + "' -inkey '" +
                                      (dir / "key.pem").string() + "' -certfile '" + (dir / "chain.pem").string() +
                                      "' -passout pass:segredo -out '" + (dir / "out.p12").string() + "'";
    ASSERT_EQ(openssl(exportCommand).status, 0);
    const std::string toolModern = test::readFile(dir / "out.p12");
    ASSERT_EQ(openssl(exportCommand + " -legacy").status, 0);
    const std::string toolLegacy = test::readFile(dir / "out.p12");

    // Four writers of the same certificate, key and chain: the library's default and 3DES
    // encodings, and the tool's default and legacy ones; each must open the same way.
    const std::vector<std::pair<const char*, std::string>> sources = {
        {"library default", person.pkcs12Der("segredo", {&pki.intermediate(), &pki.root()})},
        {"library 3DES", person.pkcs12Der("segredo", {&pki.intermediate(), &pki.root()}, "", true)},
        {"tool default", toolModern},
        {"tool legacy", toolLegacy},
    };
    for (const auto& [what, der] : sources) {
        // Names the source in any failure, since the loop body is the same for all four.
        SCOPED_TRACE(what);
        ArchiveRepository archive = fromBytes(der);
        EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveRead);
        archive.login(L"segredo");
        ASSERT_EQ(archive.state(), ArchiveRepository::ArchiveOpened);
        const std::vector<std::string> all = fingerprints(archive);
        // Three certificates: person, intermediate and root, with the person's end-entity
        // certificate listed first.
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0], test::certificateOf(person).getFingerprint());
        // The KindRoot mask keeps only the self-signed root out of the three.
        EXPECT_EQ(fingerprints(archive, Repository::KindRoot),
                  std::vector<std::string>{test::certificateOf(pki.root()).getFingerprint()});
        expectKeyMatches(archive, test::certificateOf(person));
    }
}

TEST(ArchiveRepository, LoginOnlyFromReadState) {
    const std::string der = testPki().person().pkcs12Der("certa");
    ArchiveRepository archive = fromBytes(der);
    // A wrong pass phrase throws; the message starts with the archive's prefix (rfind at 0 tests a
    // prefix) and carries OpenSSL's own error text.
    try {
        archive.login(L"errada");
        ADD_FAILURE();
    } catch (const RepositoryAccessException& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Error while doing login at repository: error:", 0), 0u) << message;
        EXPECT_NE(message.find("mac verify failure (PKCS12_parse)"), std::string::npos) << message;
    }
    // The failed login leaves the state at ArchiveRead, so key access is still refused as not
    // logged in.
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveRead);
    expectMessage<SignatureException>([&] { archive.getPrivateKey(test::certificateOf(testPki().person())); },
                                      "Error at signing: Not logged");
    archive.login(L"certa");
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveOpened);
    archive.login(L"errada");  // ignored once open
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveOpened);

    // The constructor itself rejects these: empty input, bytes that are not DER, a DER cut at half
    // its length, and a certificate's DER that is well formed but not PKCS#12.
    for (const std::string& bad : {std::string(), std::string("garbage"), der.substr(0, der.size() / 2),
                                   testPki().person().certDer()}) {
        std::istringstream in(bad);
        EXPECT_THROW(ArchiveRepository(in, L""), InitializationException);
    }
}

// Where a crafted archive asks for its key-derivation rounds.
enum class Rounds { CertificateContent, KeyBag, KeyBagInsideEncryptedContent, Pbkdf2KeyBag };

// Sets the rounds an encryption algorithm names, without deriving any key.
void setRounds(X509_ALGOR* algorithm, long rounds) {
    // PBES2 keeps the round count inside the PBKDF2 parameters nested in keyfunc; the older
    // PKCS#12 PBE keeps it directly in its PBEPARAM. Both are stored encoded, so each is unpacked,
    // changed and packed back.
    if (OBJ_obj2nid(algorithm->algorithm) == NID_pbes2) {
        std::unique_ptr<PBE2PARAM, ossl::Deleter<PBE2PARAM_free>> pbes2(
            static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
        // ASSERT_TRUE in a void helper returns from it on failure, leaving the algorithm
        // unchanged.
        ASSERT_TRUE(pbes2);
        std::unique_ptr<PBKDF2PARAM, ossl::Deleter<PBKDF2PARAM_free>> kdf(static_cast<PBKDF2PARAM*>(
            ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
        ASSERT_TRUE(kdf);
        ASN1_INTEGER_set(kdf->iter, rounds);
        // The inner PBKDF2 parameters are packed first, so that the PBES2 sequence packed next
        // carries the new count.
        ASSERT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf.get(), &pbes2->keyfunc->parameter));
        ASSERT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2.get(), &algorithm->parameter));
    } else {
        std::unique_ptr<PBEPARAM, ossl::Deleter<PBEPARAM_free>> pbe(
            static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
        ASSERT_TRUE(pbe);
        ASN1_INTEGER_set(pbe->iter, rounds);
        ASSERT_TRUE(ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBEPARAM), pbe.get(), &algorithm->parameter));
    }
}

// A PKCS#12 without MAC, and so without pass phrase, whose one encryption
// names `rounds` rounds (the data itself is encrypted with 2048); `rounds` 2048
// gives a sound archive.
std::string archiveAskingForRounds(const TestCert& holder, Rounds where, long rounds) {
    // A null pass means no pass phrase, which is why the tests log in with L"".
    const char* pass = nullptr;
    // The stacks own their bags and safes, so these deleters free each element as well as the
    // stack.
    struct BagsDeleter {
        void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
    };
    struct SafesDeleter {
        void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
    };
    STACK_OF(PKCS12_SAFEBAG)* certBags = nullptr;
    STACK_OF(PKCS12_SAFEBAG)* keyBags = nullptr;
    EXPECT_TRUE(PKCS12_add_cert(&certBags, holder.x509()));
    // AES-256-CBC is encrypted through PBES2 with PBKDF2, and the 3DES PKCS#12 PBE is not, so this
    // choice decides which branch of setRounds the key bag takes.
    const int keyNid = where == Rounds::Pbkdf2KeyBag ? NID_aes_256_cbc : NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
    // keyBag points into keyBags, which owns it; it stays valid while ownKeys holds the stack.
    PKCS12_SAFEBAG* keyBag = PKCS12_add_key(&keyBags, holder.key(), 0, 2048, keyNid, pass);
    std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter> ownCerts(certBags), ownKeys(keyBags);
    EXPECT_TRUE(keyBag);
    // For the three key-bag cases the shrouded key's algorithm is reached through its X509_SIG;
    // const_cast is needed because the getter returns a const pointer.
    if (where != Rounds::CertificateContent) {
        X509_ALGOR* algorithm = nullptr;
        X509_SIG_getm(const_cast<X509_SIG*>(PKCS12_SAFEBAG_get0_pkcs8(keyBag)), &algorithm, nullptr);
        setRounds(algorithm, rounds);
    }
    STACK_OF(PKCS7)* safes = nullptr;
    // The certificate bags go into an encrypted safe, 3DES with 2048 rounds.
    EXPECT_TRUE(PKCS12_add_safe(&safes, certBags, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2048, pass));
    std::unique_ptr<STACK_OF(PKCS7), SafesDeleter> ownSafes(safes);
    // In the certificate case the first safe, the one just added, gets its encrypted content's
    // algorithm rewritten.
    if (where == Rounds::CertificateContent)
        setRounds(sk_PKCS7_value(safes, 0)->d.encrypted->enc_data->algorithm, rounds);
    // A safe nid of -1 adds the key safe as plain data; for KeyBagInsideEncryptedContent the
    // shrouded key is wrapped in a second encrypted safe, also at 2048 rounds.
    const int keyContent = where == Rounds::KeyBagInsideEncryptedContent ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : -1;
    EXPECT_TRUE(PKCS12_add_safe(&safes, keyBags, keyContent, 2048, pass));
    // No MAC is set on the result, so nothing checks a pass phrase before the bags are decrypted.
    ossl::Pkcs12Ptr pkcs12(PKCS12_add_safes(safes, 0));
    unsigned char* der = nullptr;
    // With a null output pointer i2d allocates the buffer itself; owned frees it, and a failed
    // encoding gives an empty string.
    const int length = i2d_PKCS12(pkcs12.get(), &der);
    ossl::OpenSslBuffer<unsigned char> owned(der);
    return length > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)) : "";
}

TEST(ArchiveRepository, RefusesArchivesAskingForExcessiveKeyDerivation) {
    const TestCert& holder = testPki().person();
    for (Rounds where :
         {Rounds::CertificateContent, Rounds::KeyBag, Rounds::KeyBagInsideEncryptedContent, Rounds::Pbkdf2KeyBag}) {
        SCOPED_TRACE(static_cast<int>(where));
        // The same build at 2048 rounds must open and list the holder's certificate first, so a
        // refusal below comes from the count alone.
        ArchiveRepository sound = fromBytes(archiveAskingForRounds(holder, where, 2048));
        sound.login(L"");
        EXPECT_EQ(fingerprints(sound).front(), test::certificateOf(holder).getFingerprint());

        // Just above the ten million rounds an archive may ask for in all; a
        // crafted file can ask for 2^31, hours of key derivation.
        ArchiveRepository crafted = fromBytes(archiveAskingForRounds(holder, where, 10000001L));
        // The crafted archive is refused at login with OpenSSL's iteration error and stays in
        // ArchiveRead.
        expectMessage<RepositoryAccessException>(
            [&] { crafted.login(L""); },
            "Error while doing login at repository: Iteration count too high (PKCS12_parse)");
        EXPECT_EQ(crafted.state(), ArchiveRepository::ArchiveRead);
    }
}

TEST(ArchiveRepository, SavesTheFormatOlderReadersExpect) {
    const test::TestPki& pki = testPki();
    // The archive is read from the library's encoding and saved again with a different pass
    // phrase.
    ArchiveRepository archive = fromBytes(pki.person().pkcs12Der("x", {&pki.intermediate(), &pki.root()}));
    archive.login(L"x");
    // Characters beyond Latin-1 must reach the key derivation unchanged.
    const std::wstring pass = L"senha-\u00e7\u20ac";
    // The UTF-8 bytes of pass, the form the openssl tool is given on its command line.
    const std::string utf8Pass = "senha-\xc3\xa7\xe2\x82\xac";
    const std::string der = saved(archive, pass);
    // Saving does not change the archive's state.
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveOpened);

    test::TempDir dir("p12");
    test::writeFile(dir / "saved.p12", der);
    const std::string file = "'" + (dir / "saved.p12").string() + "'";
    // -legacy lets the tool read the 40-bit RC2 encryption reported below; -info prints each bag's
    // algorithm and round count.
    const auto info = openssl("pkcs12 -info -legacy -nodes -in " + file + " -passin 'pass:" + utf8Pass + "' 2>&1");
    ASSERT_EQ(info.status, 0) << info.output;
    // The saved layout: a SHA-1 MAC of one round, certificates under 40-bit RC2 and the key under
    // 3DES, each at 2048 rounds.
    EXPECT_NE(info.output.find("MAC: sha1, Iteration 1"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2048"), std::string::npos);
    EXPECT_NE(info.output.find("Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2048"),
              std::string::npos);
    // The friendly name must appear twice, once for the certificate bag and once for the key bag;
    // the second search starts after the first hit.
    const std::string friendly = "friendlyName: " + test::certificateOf(pki.person()).getNameEntry();
    const std::size_t first = info.output.find(friendly);
    ASSERT_NE(first, std::string::npos) << info.output;
    EXPECT_NE(info.output.find(friendly, first + 1), std::string::npos) << "key bag without friendly name";
    // Likewise the local key id must be set on both bags so readers can pair key and certificate.
    const std::size_t keyId = info.output.find("localKeyID:");
    ASSERT_NE(keyId, std::string::npos);
    EXPECT_NE(info.output.find("localKeyID:", keyId + 1), std::string::npos) << "key bag without local key id";

    const auto keys = openssl("pkcs12 -legacy -nodes -nocerts -in " + file + " -passin 'pass:" + utf8Pass + "' 2>&1");
    EXPECT_EQ(keys.status, 0);
    EXPECT_NE(keys.output.find("PRIVATE KEY"), std::string::npos);
    // The byte-per-character form of the pass phrase does not open it.
    EXPECT_NE(openssl("pkcs12 -legacy -noout -in " + file + " -passin 'pass:" + toNarrow(pass) + "' 2>/dev/null").status,
              0);

    // Reopening with the UTF-8 bytes widened one per character fails; only the wide pass phrase
    // itself opens it, with the same certificates and a matching key.
    ArchiveRepository reopened = fromBytes(der);
    EXPECT_THROW(reopened.login(toWide(utf8Pass)), RepositoryAccessException);
    reopened.login(pass);
    EXPECT_EQ(fingerprints(reopened), fingerprints(archive));
    expectKeyMatches(reopened, test::certificateOf(pki.person()));
}

TEST(ArchiveRepository, GeneratedKeyRequestCertificateAndReopen) {
    ArchiveRepository archive;
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveEmpty);
    // Generating the key moves the state to ArchiveKeyGenerated and records the container name,
    // but no certificate is held yet.
    std::shared_ptr<X509_REQ> request = archive.createCertificateRequest(L"Velko-chave", 2048);
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveKeyGenerated);
    EXPECT_EQ(archive.keyContainerName(), L"Velko-chave");
    EXPECT_TRUE(fingerprints(archive).empty());
    // Saving needs a certificate as well as the key, so it is refused at this point.
    expectMessage<SerializationException>(
        [&] { saved(archive, L"p"); },
        "Error while serializing: Cannot save. It lacks either certificate, private key or CA.");

    // The request goes through base64 and back to DER and is checked by the tool: its signature
    // verifies, and its subject and critical key usage are fixed values that do not contain the
    // container name given.
    const Bytes csr = base64Decode(certificateRequestToBase64(request.get()));
    const std::string csrDer(csr.begin(), csr.end());
    test::TempDir dir("csr");
    test::writeFile(dir / "req.der", csrDer);
    const auto verified =
        openssl("req -inform DER -in '" + (dir / "req.der").string() + "' -verify -noout -text 2>&1");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("verify OK"), std::string::npos) << verified.output;
    EXPECT_NE(verified.output.find("C = BR, ST = Sao Paulo, O = velko.example, OU = Produtos, "
                                   "CN = Quelmar Certificadora Digital SA"),
              std::string::npos)
        << verified.output;
    EXPECT_NE(verified.output.find("X509v3 Key Usage: critical"), std::string::npos);
    EXPECT_NE(verified.output.find("Digital Signature, Key Encipherment"), std::string::npos);

    // Until the issued certificate is added, the archive has no certificate for its key and
    // refuses to hand the key out.
    const std::string issuedDer = testPki().signRequest(csrDer);
    const Certificate issued = Certificate::fromDer(Bytes(issuedDer.begin(), issuedDer.end()));
    expectMessage<SignatureException>([&] { archive.getPrivateKey(issued); },
                                      "Error at signing: Certificate not present");
    // The intermediate is accepted before the end entity; adding the issued certificate moves the
    // state to ArchiveCertificateAdded.
    EXPECT_TRUE(archive.addCertificate(test::certificateOf(testPki().intermediate())));
    EXPECT_TRUE(archive.addCertificate(issued));
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveCertificateAdded);
    expectKeyMatches(archive, issued);

    const std::string der = saved(archive, L"nova");
    ArchiveRepository reopened = fromBytes(der);
    reopened.login(L"nova");
    // After the round trip the issued certificate lists first, then the intermediate, though the
    // intermediate was added first.
    const std::vector<std::string> list = fingerprints(reopened);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], issued.getFingerprint());
    EXPECT_EQ(list[1], test::certificateOf(testPki().intermediate()).getFingerprint());
    expectKeyMatches(reopened, issued);
    // A key generated anew replaces everything held.
    reopened.generateKeyPair(L"outra", 1024);
    EXPECT_TRUE(fingerprints(reopened).empty());
    EXPECT_EQ(reopened.keyContainerName(), L"outra");
}

TEST(ArchiveRepository, AddCertificateByKeyAndAuthority) {
    const test::TestPki& pki = testPki();
    ArchiveRepository empty;
    // An archive with no key has no public key to compare a certificate with, so addCertificate
    // throws instead of returning false.
    expectMessage<CertificateAdditionException>(
        [&] { empty.addCertificate(test::certificateOf(pki.person())); },
        "Error at adding certificate: Cannot extract public key. It lacks a public key.");

    ArchiveRepository archive = fromBytes(pki.person().pkcs12Der("x"));
    archive.login(L"x");
    // A certificate of another key is refused with false, while an authority certificate such as
    // the root is accepted.
    EXPECT_FALSE(archive.addCertificate(test::certificateOf(pki.company())));  // another key
    EXPECT_TRUE(archive.addCertificate(test::certificateOf(pki.root())));
    EXPECT_EQ(fingerprints(archive).size(), 2u);

    // A renewed certificate of the same key replaces the held one.
    test::CertOptions renewal;
    // Same key pair, new subject: the renewal must take the place of the held certificate rather
    // than join it.
    renewal.key = pki.person().keyPair();
    renewal.subject = test::parseName("/C=BR/CN=Renovado");
    const Certificate renewed = test::certificateOf(pki.issue(renewal));
    EXPECT_TRUE(archive.addCertificate(renewed));
    EXPECT_EQ(fingerprints(archive, 1), std::vector<std::string>{renewed.getFingerprint()});
    // The replaced certificate no longer matches the archive, so asking for its key fails; the
    // renewed one signs.
    expectMessage<SignatureException>([&] { archive.getPrivateKey(test::certificateOf(pki.person())); },
                                      "Error at signing: Certificate not match in this archive");
    expectKeyMatches(archive, renewed);

    // A clone shares the archive.
    std::unique_ptr<Repository> copy = archive.clone();
    copy->generateKeyPair(L"k", 1024);
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveKeyGenerated);
}

TEST(ArchiveRepository, EnumerationMaskAndStop) {
    const test::TestPki& pki = testPki();
    ArchiveRepository archive =
        fromBytes(pki.deepEndEntity().pkcs12Der("x", {&pki.lowerIntermediate(), &pki.upperIntermediate(), &pki.root()}));
    // Before login the content cannot be enumerated, and the call throws instead of listing
    // nothing.
    expectMessage<CertificateSearchingException>(
        [&] { fingerprints(archive); },
        "Error while searching certificates at repository: PKCS#12's Content is empty or user was not logged in");
    archive.login(L"x");
    // Of the chain held, KindIssuingCa keeps only the lower intermediate, the direct issuer of the
    // end entity; mask 0 keeps nothing.
    EXPECT_EQ(fingerprints(archive, Repository::KindIssuingCa),
              std::vector<std::string>{test::certificateOf(pki.lowerIntermediate()).getFingerprint()});
    EXPECT_EQ(fingerprints(archive, 0), std::vector<std::string>{});
    int calls = 0;
    // Returning Stop from the callback ends the enumeration after the first certificate.
    archive.forEachCertificate(Repository::KindAll, [&calls](const Certificate&) {
        ++calls;
        return Repository::Then::Stop;
    });
    EXPECT_EQ(calls, 1);
    // Exceptions of the callback come back in the enumeration's class.
    EXPECT_THROW(archive.forEachCertificate(Repository::KindAll,
                                            [](const Certificate&) { throw BaseException("callback"); }),
                 CertificateSearchingException);
}

TEST(ArchiveRepository, SignDigestAndDecrypt) {
    const TestCert& person = testPki().person();
    ArchiveRepository archive = fromBytes(person.pkcs12Der("x"));
    archive.login(L"x");
    const Certificate certificate = test::certificateOf(person);
    const PrivateKeyRef key = archive.getPrivateKey(certificate);
    const Bytes digest = digestByName(reinterpret_cast<const unsigned char*>("abc"), 3, "SHA256");

    // With a hash name, the digest is wrapped in a DigestInfo before signing; the empty name takes
    // an already wrapped one, and PKCS#1 v1.5 signing gives the same bytes for the same input.
    const Bytes named = archive.signDigest("SHA256", digest, key);
    EXPECT_TRUE(verifyRsaSignature(certificate.getPublicKey(), named, "SHA256", digest));
    // The empty name signs a ready DigestInfo as it is.
    const Bytes raw = archive.signDigest("", encodeDigestInfo(digest, "SHA256"), key);
    EXPECT_EQ(raw, named);
    expectMessage<SignatureException>([&] { archive.signDigest("NO-SUCH-HASH", digest, key); },
                                      "Error at signing: Hash algorithm not found");
    EXPECT_THROW(archive.signDigest("SHA256", Bytes(7, 1), key), SignatureException);  // wrong digest length
    // An empty PrivateKeyRef fails where the RSA key is taken from it.
    expectMessage<SignatureException>(
        [&] { archive.signDigest("SHA256", digest, PrivateKeyRef()); },
        "Error at signing: Cannot get RSA key from private key (EVP_PKEY_get1_RSA)");

    const Bytes plain{'s', 'e', 'g', 'r', 'e', 'd', 'o'};
    // The message is encrypted with the certificate's public key using PKCS#1 padding; the first
    // call only reports the output size, and the buffer is trimmed to the size actually written.
    ossl::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(X509_get0_pubkey(person.x509()), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(ctx.get()), 1);
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    std::size_t size = 0;
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), nullptr, &size, plain.data(), plain.size()), 1);
    Bytes cipher(size);
    ASSERT_EQ(EVP_PKEY_encrypt(ctx.get(), cipher.data(), &size, plain.data(), plain.size()), 1);
    cipher.resize(size);
    // decrypt finds the key through the certificate and must return the original seven bytes.
    EXPECT_EQ(archive.decrypt(cipher, certificate), plain);
    // A ciphertext of the right length that this key did not make, and an empty key, both fail as
    // DecryptionException.
    EXPECT_THROW(archive.decryptWithKey(Bytes(cipher.size(), 0), key), DecryptionException);
    EXPECT_THROW(archive.decryptWithKey(cipher, PrivateKeyRef()), DecryptionException);
}

TEST(ArchiveRepository, IncompleteArchivesFailAtTheOperationThatNeedsThePart) {
    const TestCert& person = testPki().person();
    test::TempDir dir("p12");
    person.writeCertPem(dir / "cert.pem");
    person.writeKeyPem(dir / "key.pem");
    const std::string in = " -in '" + (dir / "cert.pem").string() + "'";
    const std::string key = " -inkey '" + (dir / "key.pem").string() + "'";
    const std::string out = " -passout pass:x -out '" + (dir / "out.p12").string() + "'";

    // A key-only archive opens and lists nothing; asking for the key by certificate fails, and
    // saving needs the missing certificate.
    ASSERT_EQ(openssl("pkcs12 -export -nocerts" + key + out).status, 0);
    ArchiveRepository keyOnly = fromBytes(test::readFile(dir / "out.p12"));
    keyOnly.login(L"x");
    EXPECT_TRUE(fingerprints(keyOnly).empty());
    expectMessage<SignatureException>([&] { keyOnly.getPrivateKey(test::certificateOf(person)); },
                                      "Error at signing: Certificate not present");
    EXPECT_THROW(saved(keyOnly, L"x"), SerializationException);
    // Adding the key's own certificate completes the archive, after which the key signs.
    EXPECT_TRUE(keyOnly.addCertificate(test::certificateOf(person)));  // its certificate completes it
    expectKeyMatches(keyOnly, test::certificateOf(person));

    // A certificate-only archive opens but cannot sign, and adding a certificate throws because
    // there is no key to compare it with.
    ASSERT_EQ(openssl("pkcs12 -export -nokeys" + in + out).status, 0);
    ArchiveRepository certOnly = fromBytes(test::readFile(dir / "out.p12"));
    certOnly.login(L"x");
    expectMessage<SignatureException>([&] { certOnly.sign({1}, test::certificateOf(person), "SHA256"); },
                                      "Error at signing: There isn't any private key");
    EXPECT_THROW(certOnly.addCertificate(test::certificateOf(person)), CertificateAdditionException);
    EXPECT_THROW(saved(certOnly, L"x"), SerializationException);

    // An EC key and certificate: opened, but no RSA operation.
    ASSERT_EQ(openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=EC -days 1 -keyout '" +
                      (dir / "ec.key").string() + "' -out '" + (dir / "ec.pem").string() + "' 2>/dev/null")
                  .status,
              0);
    ASSERT_EQ(openssl("pkcs12 -export -in '" + (dir / "ec.pem").string() + "' -inkey '" + (dir / "ec.key").string() +
                      "'" + out)
                  .status,
              0);
    // The EC archive opens, but signing fails at the RSA key extraction, and decrypting and adding
    // a certificate throw as well.
    ArchiveRepository ec = fromBytes(test::readFile(dir / "out.p12"));
    ec.login(L"x");
    const std::string ecPem = test::readFile(dir / "ec.pem");
    const Certificate ecCert = Certificate::fromBase64(ecPem);
    expectMessage<SignatureException>([&] { ec.sign({1}, ecCert, "SHA256"); },
                                      "Error at signing: Cannot get RSA key from private key (EVP_PKEY_get1_RSA)");
    EXPECT_THROW(ec.decrypt({1}, ecCert), DecryptionException);
    EXPECT_THROW(ec.addCertificate(test::certificateOf(person)), CertificateAdditionException);
}

TEST(ArchiveRepository, KeyMadeElsewhereWaitsForItsCertificate) {
    const TestCert& person = testPki().person();
    // The key is duplicated so the archive's shared pointer owns its own copy and frees it with
    // EVP_PKEY_free.
    ossl::EvpPkeyPtr copy(EVP_PKEY_dup(person.key()));
    std::shared_ptr<evp_pkey_st> key(copy.release(), [](EVP_PKEY* k) { EVP_PKEY_free(k); });
    // A key made elsewhere starts the archive in ArchiveKeyGenerated under the given container
    // name, as createCertificateRequest does.
    ArchiveRepository archive = ArchiveRepository::withGeneratedKey(key, L"container");
    EXPECT_EQ(archive.state(), ArchiveRepository::ArchiveKeyGenerated);
    EXPECT_EQ(archive.keyContainerName(), L"container");
    // Only the certificate of that key is accepted; once it is, the archive can be saved.
    EXPECT_FALSE(archive.addCertificate(test::certificateOf(testPki().company())));
    EXPECT_TRUE(archive.addCertificate(test::certificateOf(person)));
    EXPECT_FALSE(saved(archive, L"tarnwick").empty());
    // A null key is refused as a key-pair generation error.
    EXPECT_THROW(ArchiveRepository::withGeneratedKey(nullptr, L"x"), KeyPairGenerationException);
}

}  // namespace
}  // namespace velko::signer

namespace velko::signer {
namespace {

// The pass phrase as the issuing task holds it: wide text of the test's own,
// built in place.
std::wstring wideOf(const test::SecretPhrase& phrase) {
    // Reserving up front means the pushes should not reallocate, so no partial copy is left behind
    // in freed memory.
    std::wstring text;
    text.reserve(phrase.utf16Length());
    // Each code point becomes one wchar_t.
    phrase.forEachCodePoint([&text](char32_t cp) { text.push_back(static_cast<wchar_t>(cp)); });
    return text;
}

void wipeOwnCopy(std::wstring& text) {
    // The whole capacity is cleared, not just the size, and explicit_bzero is not dropped as a
    // dead store even though the string is replaced next.
    explicit_bzero(text.data(), text.capacity() * sizeof(wchar_t));
    text = std::wstring();
}

// The archive's save as a file issuance uses it (a generated key and its
// certificate), then the saved archive opened again: neither leaves a copy of
// the pass phrase in memory, in UTF-8 (what OpenSSL is given), in the
// big-endian UTF-16 of OpenSSL's key derivation, or in any other form the
// program makes.
TEST(ArchiveRepository, APassPhraseLeavesNoCopyInMemoryAfterSaveOrLogin) {
    using Form = test::SecretPhrase::Form;
    // The encodings searched for: UTF-8, UTF-16 in both byte orders and little-endian UTF-32.
    const std::initializer_list<Form> forms = {Form::Utf8, Form::Utf16LE, Form::Utf16BE, Form::Utf32LE};
    const test::SecretPhrase phrase;
    std::string der;
    {
        // The archive lives in this block, so it is destroyed before the memory is scanned after
        // save.
        ArchiveRepository archive;
        std::shared_ptr<X509_REQ> request = archive.createCertificateRequest(L"Velko-chave", 2048);
        const Bytes csr = base64Decode(certificateRequestToBase64(request.get()));
        const std::string issued = testPki().signRequest(std::string(csr.begin(), csr.end()));
        ASSERT_TRUE(archive.addCertificate(Certificate::fromDer(Bytes(issued.begin(), issued.end()))));
        std::wstring typed = wideOf(phrase);
        der = saved(archive, typed);
        // The search sees what is there: the test's own copy, until it goes.
        ASSERT_FALSE(phrase.leftovers({Form::Utf32LE}).empty());
        wipeOwnCopy(typed);
    }
    // After the test's own copy is wiped and the archive is gone, none of the forms may be found.
    std::vector<test::SecretPhrase::Leftover> found = phrase.leftovers(forms);
    EXPECT_TRUE(found.empty()) << "after save:\n" << test::SecretPhrase::describe(found);

    ArchiveRepository reopened = fromBytes(der);
    // A second phrase is tried first and must fail, so the scan also covers what a failed login
    // leaves behind.
    const test::SecretPhrase wrong;
    for (const test::SecretPhrase* attempt : {&wrong, &phrase}) {
        std::wstring typed = wideOf(*attempt);
        if (attempt == &wrong)
            EXPECT_THROW(reopened.login(typed), RepositoryAccessException);
        else
            reopened.login(typed);
        // Each typed copy is wiped right after its attempt, whether the login threw or not.
        wipeOwnCopy(typed);
    }
    EXPECT_EQ(reopened.state(), ArchiveRepository::ArchiveOpened);
    // Both the right and the wrong phrase are scanned for, in every form.
    for (const test::SecretPhrase* scanned : {&phrase, &wrong}) {
        found = scanned->leftovers(forms);
        EXPECT_TRUE(found.empty()) << "after login:\n" << test::SecretPhrase::describe(found);
    }
}

}  // namespace
}  // namespace velko::signer
