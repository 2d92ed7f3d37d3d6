#include "signer/Certificate.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/OpenSsl.h"
#include "signer/Base64.h"
#include "signer/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/signer/SignerTestSupport.h"

namespace velko::signer {
namespace {

using test::testPki;
using test::TestCert;


std::vector<std::pair<std::string, const TestCert*>> wholePki() {
    const auto& pki = testPki();
    return {{"root", &pki.root()},
            {"intermediate", &pki.intermediate()},
            {"upperIntermediate", &pki.upperIntermediate()},
            {"lowerIntermediate", &pki.lowerIntermediate()},
            {"deepEndEntity", &pki.deepEndEntity()},
            {"person", &pki.person()},
            {"company", &pki.company()},
            {"expired", &pki.expired()},
            {"notYetValid", &pki.notYetValid()},
            {"selfSignedV1", &pki.selfSignedV1()},
            {"bmpNames", &pki.bmpNames()},
            {"utf8Names", &pki.utf8Names()},
            {"utcTimeBoundary", &pki.utcTimeBoundary()},
            {"generalizedTimeBoundary", &pki.generalizedTimeBoundary()},
            {"tlsServer", &pki.tlsServer()}};
}

std::string afterEquals(std::string line) {
    line = line.substr(line.find('=') + 1);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

TEST(Certificate, FingerprintAndSerialAgreeWithOpenssl) {
    test::TempDir dir;
    for (const auto& [label, testCert] : wholePki()) {
        const auto file = dir / (label + ".pem");
        testCert->writeCertPem(file);
        auto fingerprint = test::runCommand("openssl x509 -noout -fingerprint -sha1 -in '" + file.string() + "'");
        auto serial = test::runCommand("openssl x509 -noout -serial -in '" + file.string() + "'");
        ASSERT_EQ(fingerprint.status, 0) << label;
        ASSERT_EQ(serial.status, 0) << label;

        const Certificate cert = test::certificateOf(*testCert);
        const std::string ours = cert.getFingerprint();
        EXPECT_EQ(ours.size(), 59u) << label;
        EXPECT_EQ(ours, normalizeFingerprint(afterEquals(fingerprint.output))) << label;

        std::string serialText = cert.getSerialNumber();
        serialText.erase(std::remove(serialText.begin(), serialText.end(), ' '), serialText.end());
        std::transform(serialText.begin(), serialText.end(), serialText.begin(), ::toupper);
        EXPECT_EQ(serialText, afterEquals(serial.output)) << label;
    }
}

TEST(Certificate, SerialTextForm) {
    struct Case {
        const char* serialHex;
        const char* text;
    } cases[] = {{"05", "05"}, {"0A4F00C3", "0a 4f 00 c3"}, {"80", "80"}, {"7FFFFFFFFFFFFFFFFFFF", "7f ff ff ff ff ff ff ff ff ff"}};
    for (const auto& c : cases) {
        test::CertOptions options;
        options.serialHex = c.serialHex;
        options.keyBits = 1024;
        EXPECT_EQ(test::certificateOf(testPki().issue(options)).getSerialNumber(), c.text) << c.serialHex;
    }
    const unsigned char bytes[] = {0x00, 0xFF};
    EXPECT_EQ(hexPairs(bytes, 2), "00 ff");
    EXPECT_EQ(hexPairs(bytes + 1, 1), "ff");
    EXPECT_EQ(hexPairs(bytes, 0), "");
}

TEST(Certificate, FactoriesAgree) {
    const TestCert& person = testPki().person();
    const std::string der = person.certDer();
    const Certificate fromX509 = test::certificateOf(person);
    const Certificate fromDer =
        Certificate::fromDer(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    const Certificate fromPem = Certificate::fromBase64(person.certPem());
    const Certificate fromRawDer = Certificate::fromBase64(der);
    const Certificate fromBase64 = Certificate::fromBase64(base64Encode(std::vector<unsigned char>(der.begin(), der.end())));

    for (const Certificate* c : {&fromDer, &fromPem, &fromRawDer, &fromBase64}) {
        EXPECT_EQ(c->getFingerprint(), fromX509.getFingerprint());
        EXPECT_TRUE(*c == fromX509);
    }
    const auto back = fromDer.toDer();
    EXPECT_EQ(std::string(back.begin(), back.end()), der);
    EXPECT_FALSE(fromDer == test::certificateOf(testPki().company()));
    EXPECT_TRUE(fromDer != test::certificateOf(testPki().company()));
}

TEST(Certificate, CopiesShareAndFromX509OutlivesTheCallersReference) {
    const TestCert& root = testPki().root();
    const Certificate a = test::certificateOf(root);
    const Certificate copy = a;  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.x509(), a.x509());
    EXPECT_EQ(X509_cmp(a.x509(), root.x509()), 0);

    // The caller may free its own object at once; the certificate keeps working.
    X509* own = X509_dup(root.x509());
    const Certificate held = Certificate::fromX509(own);
    X509_free(own);
    EXPECT_EQ(held.getFingerprint(), a.getFingerprint());
}

TEST(Certificate, UndecodableInputIsRefused) {
    const std::string der = testPki().root().certDer();
    const std::vector<std::string> bad = {"", "\x30", std::string("\x30\x82\x01\x00", 4), der.substr(0, der.size() - 1),
                                          std::string(64, '\0')};
    for (const auto& bytes : bad) {
        EXPECT_THROW(Certificate::fromDer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                     BaseException)
            << bytes.size();
    }
    EXPECT_THROW(Certificate::fromDer(nullptr, 10), BaseException);
    EXPECT_THROW(Certificate::fromX509(nullptr), BaseException);

    for (const std::string& text : {std::string("xyz"), std::string(""), std::string("-----BEGIN CERTIFICATE-----\nAAAA\n"),
                                   std::string("TWFu")}) {
        try {
            Certificate::fromBase64(text);
            FAIL() << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "Base64 passado [" + text + "] não é válido");
        }
    }
    const std::string keyText = "-----BEGIN PRIVATE KEY-----\n" + std::string(600, 'A') + "\n-----END PRIVATE KEY-----\n";
    try {
        Certificate::fromBase64(keyText);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Base64 passado [" + keyText.substr(0, 40) + "...] não é válido");
    }
}

TEST(Certificate, NamesKeepOrderOidsAndUtf8Text) {
    test::CertOptions options;
    options.subject = test::parseName("/C=BR/O=ICP-Brasil/OU=Test Unit/CN=Maria Teste:12345678909");
    options.subject.push_back({"1.3.6.1.4.1.99999.1", "custom"});
    options.keyBits = 1024;
    const Certificate cert = test::certificateOf(testPki().issue(options));
    const CertificateName subject = cert.getSubjectName();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"2.5.4.6", "BR"},
        {"2.5.4.10", "ICP-Brasil"},
        {"2.5.4.11", "Test Unit"},
        {"2.5.4.3", "Maria Teste:12345678909"},
        {"1.3.6.1.4.1.99999.1", "custom"}};
    EXPECT_EQ(subject.entries, expected);
    EXPECT_EQ(nameToString(subject), "/C=BR/O=ICP-Brasil/OU=Test Unit/CN=Maria Teste:12345678909/1.3.6.1.4.1.99999.1=custom");
    EXPECT_EQ(nameToString(CertificateName{}), "");

    // The DER of the name is the certificate's own encoding of it.
    const X509_NAME* raw = X509_get_subject_name(cert.x509());
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(raw, &der);
    ossl::OpenSslBuffer<unsigned char> owner(der);
    EXPECT_EQ(subject.der, std::vector<unsigned char>(der, der + length));
    EXPECT_EQ(cert.getSubjectDer(), subject.der);
    EXPECT_TRUE(sameName(cert.getIssuerName(), test::certificateOf(testPki().intermediate()).getSubjectName()));
    EXPECT_EQ(cert.getNameEntry(), "Maria Teste:12345678909");
}

TEST(Certificate, NonAsciiNamesComeOutAsUtf8) {
    for (const TestCert* c : {&testPki().bmpNames(), &testPki().utf8Names()}) {
        const Certificate cert = test::certificateOf(*c);
        EXPECT_EQ(cert.getNameEntry(), "João Ação");
        EXPECT_EQ(nameToString(cert.getSubjectName()), "/C=BR/O=Organização de Teste/OU=Ação Social/CN=João Ação");
    }
    EXPECT_TRUE(sameName(test::certificateOf(testPki().bmpNames()).getSubjectName(), test::certificateOf(testPki().utf8Names()).getSubjectName()));
}

TEST(Certificate, NameEntryMissing) {
    test::CertOptions options;
    options.subject = test::parseName("/C=BR/O=Only Organisation");
    options.keyBits = 1024;
    try {
        test::certificateOf(testPki().issue(options)).getNameEntry();
        FAIL();
    } catch (const BaseException& e) {
        EXPECT_STREQ(e.what(), "Name Entry Not Found");
    }
}

TEST(Certificate, SameNameComparesMultisets) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const std::pair<std::string, std::string> c{"2.5.4.6", "BR"}, o{"2.5.4.10", "X"}, cn{"2.5.4.3", "Y"},
        ou{"2.5.4.11", "Z"};
    struct Case {
        Entries a, b;
        bool same;
    } cases[] = {
        {{c, o, cn}, {c, o, cn}, true},
        {{c, o, cn}, {cn, c, o}, true},
        {{c, o, cn}, {c, o, cn, ou}, false},
        {{c, o, cn, ou}, {c, o, cn}, false},
        {{ou, ou, c}, {ou, c, c}, false},  // same size and every entry occurs in the other
        {{ou, ou, c}, {c, ou, ou}, true},
        {{c, {"2.5.4.10", "x"}}, {c, o}, false},
        {{}, {}, true},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(sameName(CertificateName{t.a, {}}, CertificateName{t.b, {}}), t.same);
        EXPECT_EQ(sameName(CertificateName{t.b, {}}, CertificateName{t.a, {}}), t.same);
    }
}

TEST(Certificate, NormalizeFingerprint) {
    const std::string sha1 = "4C9DE5A9B0C1D2E3F405162738495A6B7C8D9EAF";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"AB:CD:EF", "ab cd ef"},
        {"ab cd ef", "ab cd ef"},
        {"abcdef", "ab cd ef"},
        {" Ab:cD eF ", "ab cd ef"},
        {"abc", "ab c"},
        {"", ""},
        {"::  ::", ""},
        {sha1, "4c 9d e5 a9 b0 c1 d2 e3 f4 05 16 27 38 49 5a 6b 7c 8d 9e af"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizeFingerprint(c.in), c.out) << c.in;
    EXPECT_EQ(normalizeFingerprint(sha1).size(), 59u);
    const std::string fingerprint = test::certificateOf(testPki().root()).getFingerprint();
    EXPECT_EQ(normalizeFingerprint(fingerprint), fingerprint);
}

TEST(Certificate, FingerprintToBytes) {
    const Certificate cert = test::certificateOf(testPki().root());
    std::array<unsigned char, 20> bytes{};
    ASSERT_TRUE(fingerprintToBytes(cert.getFingerprint(), bytes));
    unsigned char digest[20];
    unsigned int length = 0;
    X509_digest(cert.x509(), EVP_sha1(), digest, &length);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), digest));

    for (const std::string& bad : {std::string("ab cd"), cert.getFingerprint() + " 00", std::string("zz") + cert.getFingerprint().substr(2),
                                  std::string("abc") + cert.getFingerprint().substr(2)}) {
        EXPECT_FALSE(fingerprintToBytes(bad, bytes)) << bad;
        EXPECT_EQ(bytes, (std::array<unsigned char, 20>{}));
    }
}

TEST(Certificate, PublicKeyIsTheCertificatesKey) {
    const TestCert& person = testPki().person();
    const PublicKeyRecord record = test::certificateOf(person).getPublicKey();
    EXPECT_TRUE(samePublicKey(record, rsaPublicKeyOf(person.key())));
    EXPECT_EQ(record.modulus.size(), 256u);
}

TEST(Certificate, Classification) {
    auto selfSigned = [](const std::string& keyUsage, std::vector<std::pair<std::string, std::string>> extra) {
        test::CertOptions options;
        options.keyUsage = keyUsage;
        options.extraExtensions = std::move(extra);
        options.keyBits = 1024;
        return test::issue(options);
    };
    const auto& pki = testPki();
    struct Case {
        const char* label;
        TestCert cert;
        bool unmarked, root, endEntity;
    } cases[] = {
        {"root", pki.root(), false, true, false},
        {"intermediate", pki.intermediate(), false, false, false},
        {"lowerIntermediate", pki.lowerIntermediate(), false, false, false},
        {"person", pki.person(), false, false, true},
        {"tlsServer", pki.tlsServer(), false, false, true},
        {"selfSignedV1", pki.selfSignedV1(), false, true, false},
        {"selfSignedNoConstraints", selfSigned("digitalSignature", {}), true, true, false},
        {"selfSignedNoKeyUsage", selfSigned("", {}), true, true, false},
        {"selfSignedCaFalse", selfSigned("digitalSignature", {{"basicConstraints", "CA:FALSE"}}), false, false, true},
    };
    for (const auto& c : cases) {
        const Certificate cert = test::certificateOf(c.cert);
        EXPECT_EQ(cert.isUnmarkedSelfSigned(), c.unmarked) << c.label;
        EXPECT_EQ(cert.isRoot(), c.root) << c.label;
        EXPECT_EQ(cert.isEndEntity(), c.endEntity) << c.label;
    }
}

TEST(Certificate, SharedAcrossThreads) {
    const Certificate cert = test::certificateOf(testPki().person());
    const std::string expected = cert.getFingerprint();
    std::vector<std::thread> threads;
    std::vector<int> ok(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                Certificate copy = cert;
                ok[t] += copy.getFingerprint() == expected && copy.isEndEntity() && !copy.isRoot();
            }
        });
    }
    for (auto& t : threads) t.join();
    for (int n : ok) EXPECT_EQ(n, 50);
}

}  // namespace
}  // namespace velko::signer
