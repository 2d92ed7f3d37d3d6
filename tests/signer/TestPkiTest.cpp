/*
 * Checks the shared test PKI fixtures against the openssl command line, covering chain
 * verification and validity errors, holder data and policies in extensions, the exact time and
 * string encodings, signing of a certificate request, PKCS#12 and key export, and one-time
 * creation across threads. Every check writes fixtures as PEM files into a per-test temporary
 * directory, runs an openssl command through runCommand, and searches its text output. The PKI is
 * shared through testPki, so all tests and threads see the same certificates.
 */
#include "tests/support/TestPki.h"

#include <future>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace velko::test {
namespace {

// The fixtures are cross-checked with the OpenSSL command line, which knows
// nothing of the code that made them.
class TestPkiTest : public ::testing::Test {
protected:
    const TestPki& pki = testPki();
    TempDir dir{"pki"};

    // Reusing a file name overwrites the earlier file, which is why several checks can share one
    // name.
    std::string write(const TestCert& cert, const std::string& name) {
        cert.writeCertPem(dir / name);
        return (dir / name).string();
    }
    // The root is the only trusted anchor and the given intermediates are only untrusted helpers;
    // stderr is merged so that error text can be searched.
    CommandResult verify(const TestCert& leaf, const std::vector<const TestCert*>& untrusted) {
        std::string cmd = "openssl verify -CAfile " + write(pki.root(), "root.pem");
        if (!untrusted.empty()) {
            writeChainPem(dir / "untrusted.pem", untrusted);
            cmd += " -untrusted " + (dir / "untrusted.pem").string();
        }
        return runCommand(cmd + " " + write(leaf, "leaf.pem") + " 2>&1");
    }
    std::string asn1parse(const TestCert& cert, const std::string& extra = {}) {
        // Any extra options come before -in; -i indents the dump by nesting depth.
        auto r = runCommand("openssl asn1parse -i " + extra + " -in " + write(cert, "parse.pem"));
        EXPECT_EQ(r.status, 0) << r.output;
        return r.output;
    }
    // The decoded subjectAltName extension of a certificate.
    std::string altNames(const TestCert& cert) {
        std::string outer = asn1parse(cert);
        std::smatch m;
        // Finds the Subject Alternative Name line and captures the offset of the OCTET STRING that
        // follows it; -strparse at that offset decodes the extension's inner value.
        std::regex sanValue(R"(Subject Alternative Name\s*\n\s*(\d+):d=\d+\s+hl=\d+ l=\s*\d+ prim:\s*OCTET STRING)");
        // No subjectAltName gives an empty string, which then fails every later search.
        if (!std::regex_search(outer, m, sanValue)) return {};
        return asn1parse(cert, "-strparse " + m[1].str());
    }
};

TEST_F(TestPkiTest, ChainsVerifyAndValidityIsEnforced) {
    struct Case {
        const char* name;
        const TestCert& leaf;
        std::vector<const TestCert*> untrusted;
        const char* expected;
    };
    // ": OK" is what openssl prints after the file name on success; the failure cases each look
    // for openssl's own error text.
    const Case cases[] = {
        {"intermediate", pki.intermediate(), {}, ": OK"},
        {"person", pki.person(), {&pki.intermediate()}, ": OK"},
        {"company", pki.company(), {&pki.intermediate()}, ": OK"},
        {"bmp", pki.bmpNames(), {&pki.intermediate()}, ": OK"},
        {"utf8", pki.utf8Names(), {&pki.intermediate()}, ": OK"},
        {"utc", pki.utcTimeBoundary(), {&pki.intermediate()}, ": OK"},
        {"tls", pki.tlsServer(), {}, ": OK"},
        {"deep", pki.deepEndEntity(), {&pki.upperIntermediate(), &pki.lowerIntermediate()}, ": OK"},
        {"missing intermediate", pki.person(), {}, "unable to get local issuer certificate"},
        {"expired", pki.expired(), {&pki.intermediate()}, "certificate has expired"},
        {"not yet valid", pki.notYetValid(), {&pki.intermediate()}, "certificate is not yet valid"},
        {"v1", pki.selfSignedV1(), {}, "self-signed certificate"},
    };
    for (const auto& c : cases) {
        auto r = verify(c.leaf, c.untrusted);
        EXPECT_NE(r.output.find(c.expected), std::string::npos) << c.name << ": " << r.output;
    }
    // pathlen 0 on the intermediate forbids a CA below it.
    CertOptions sub;
    sub.subject = parseName("/CN=Below pathlen 0");
    sub.ca = true;
    CertOptions leaf;
    TestCert subCa = pki.issue(sub);
    leaf.issuer = &subCa;
    auto r = verify(issue(leaf), {&pki.intermediate(), &subCa});
    EXPECT_NE(r.output.find("path length constraint exceeded"), std::string::npos) << r.output;
}

TEST_F(TestPkiTest, HolderDataAndPoliciesAreWhereReadersLookForThem) {
    std::string person = altNames(pki.person());
    for (const std::string& expected : std::vector<std::string>{":2.16.76.1.3.1", ":2.16.76.1.3.5", ":2.16.76.1.3.6", ":" + icp::personValue(),
          ":" + icp::voterValue(), std::string(":") + icp::kCei})
        EXPECT_NE(person.find(expected), std::string::npos) << expected << "\n" << person;
    // The two values have fixed lengths, and the test pins them.
    EXPECT_EQ(icp::personValue().size(), 51u);
    EXPECT_EQ(icp::voterValue().size(), 41u);

    std::string company = altNames(pki.company());
    for (const std::string& expected : std::vector<std::string>{":2.16.76.1.3.2", ":2.16.76.1.3.3", ":2.16.76.1.3.4", ":2.16.76.1.3.7", ":" + icp::responsibleValue(),
          std::string(":") + icp::kCompanyName, std::string(":") + icp::kCnpj, std::string(":") + icp::kCompanyCei})
        EXPECT_NE(company.find(expected), std::string::npos) << expected << "\n" << company;
    // The values are OCTET STRINGs, the form the holder-data reader accepts.
    EXPECT_EQ(std::regex_search(company, std::regex("UTF8STRING|PRINTABLESTRING")), false) << company;

    // The person certificate must carry both policy identifiers and exactly this key-usage list as
    // openssl prints it.
    auto text = runCommand("openssl x509 -noout -text -in " + write(pki.person(), "p.pem"));
    EXPECT_NE(text.output.find("Policy: 2.16.76.1.2.1.5"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find("Policy: 2.16.76.1.2.3.7"), std::string::npos);
    EXPECT_NE(text.output.find("Digital Signature, Non Repudiation, Key Encipherment"), std::string::npos);

    auto email = runCommand("openssl x509 -noout -ext subjectAltName -in " + write(pki.person(), "p.pem"));
    EXPECT_NE(email.output.find(std::string("email:") + icp::kPersonEmail), std::string::npos) << email.output;
    // The TLS server certificate names localhost both as a DNS name and as an IP address.
    auto tls = runCommand("openssl x509 -noout -ext subjectAltName -in " + write(pki.tlsServer(), "t.pem"));
    EXPECT_NE(tls.output.find("DNS:localhost, IP Address:127.0.0.1"), std::string::npos) << tls.output;
}

TEST_F(TestPkiTest, TimeAndStringEncodingsAreExactlyAsAskedFor) {
    // Both fixtures carry the same two instants, the ends of the two-digit-year range, where
    // UTCTime years 50 to 99 mean 19xx and 00 to 49 mean 20xx. One fixture encodes them as UTCTime
    // and the other as GeneralizedTime, so the encoding follows the request and not the date.
    std::string utc = asn1parse(pki.utcTimeBoundary());
    EXPECT_NE(utc.find("UTCTIME           :500101000000Z"), std::string::npos) << utc;
    EXPECT_NE(utc.find("UTCTIME           :491231235959Z"), std::string::npos) << utc;
    std::string gen = asn1parse(pki.generalizedTimeBoundary());
    EXPECT_NE(gen.find("GENERALIZEDTIME   :19500101000000Z"), std::string::npos) << gen;
    EXPECT_NE(gen.find("GENERALIZEDTIME   :20491231235959Z"), std::string::npos) << gen;

    // Same text, two encodings: O, OU and CN are BMPStrings in one, UTF8Strings in the other.
    std::string bmp = asn1parse(pki.bmpNames());
    const std::regex bmpString("BMPSTRING");
    // Exactly three BMPSTRING fields, for O, OU and CN, are expected.
    EXPECT_EQ(std::distance(std::sregex_iterator(bmp.begin(), bmp.end(), bmpString), std::sregex_iterator()), 3)
        << bmp;
    // With the utf8 name option, openssl prints the BMP values as UTF-8, and the text must match
    // the UTF8String fixture byte for byte.
    auto subject = runCommand("openssl x509 -noout -subject -nameopt utf8,sep_comma_plus -in " +
                              write(pki.bmpNames(), "b.pem"));
    EXPECT_NE(subject.output.find("CN=Jo\xC3\xA3o A\xC3\xA7\xC3\xA3o"), std::string::npos) << subject.output;
    std::string utf8 = asn1parse(pki.utf8Names());
    EXPECT_NE(utf8.find("UTF8STRING        :Jo\xC3\xA3o A\xC3\xA7\xC3\xA3o"), std::string::npos) << utf8;

    auto v1 = runCommand("openssl x509 -noout -text -in " + write(pki.selfSignedV1(), "v1.pem"));
    // A version 1 certificate has no extensions, so no X509v3 heading may appear.
    EXPECT_NE(v1.output.find("Version: 1 (0x0)"), std::string::npos);
    EXPECT_EQ(v1.output.find("X509v3"), std::string::npos);
}

TEST_F(TestPkiTest, SignRequestIssuesForGoodRequestsAndRefusesBadOnes) {
    // openssl makes a fresh RSA key and a DER request, so the fixture signs a request it did not
    // produce.
    auto made = runCommand("openssl req -new -newkey rsa:2048 -nodes -subj '/C=BR/CN=Requester' -keyout " +
                           (dir / "req.key").string() + " -outform DER -out " + (dir / "req.der").string() +
                           " 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    std::string csr = readFile(dir / "req.der");

    SignOptions options;
    options.icpBrasil = true;
    writeFile(dir / "issued.der", pki.signRequest(csr, options));
    writeChainPem(dir / "chain.pem", {&pki.intermediate()});
    // The whole pipeline uses &&, so status 0 means that conversion, verification against the root
    // and intermediate, and both modulus prints all succeeded.
    auto r = runCommand("openssl x509 -inform DER -in " + (dir / "issued.der").string() + " -out " +
                        (dir / "issued.pem").string() + " && openssl verify -CAfile " + write(pki.root(), "r.pem") +
                        " -untrusted " + (dir / "chain.pem").string() + " " + (dir / "issued.pem").string() +
                        " && openssl x509 -noout -subject -ext subjectAltName,certificatePolicies -in " +
                        (dir / "issued.pem").string() + " && openssl x509 -noout -modulus -in " +
                        (dir / "issued.pem").string() + " && openssl rsa -noout -modulus -in " +
                        (dir / "req.key").string());
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("subject=C = BR, CN = Requester"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("2.16.76.1.3.1"), std::string::npos) << r.output;
    std::smatch m;
    // The first Modulus comes from the issued certificate and the second from the request's key;
    // equal values show that the certificate carries the requester's key.
    ASSERT_TRUE(std::regex_search(r.output, m, std::regex("Modulus=([0-9A-F]+)\\n[\\s\\S]*Modulus=([0-9A-F]+)")));
    EXPECT_EQ(m[1].str(), m[2].str());

    std::string tampered = csr;
    tampered[tampered.size() - 5] ^= 0x01;  // inside the signature
    // A flipped bit makes the request's signature check fail, which has to throw, as do text that
    // is not DER and an empty request.
    EXPECT_THROW(pki.signRequest(tampered), std::runtime_error);
    EXPECT_THROW(pki.signRequest("not a request"), std::runtime_error);
    EXPECT_THROW(pki.signRequest(""), std::runtime_error);
}

TEST_F(TestPkiTest, Pkcs12AndKeysReadBackWithTheCommandLine) {
    // Both the default and the legacy PKCS#12 encodings are checked.
    for (bool legacy : {false, true}) {
        writeFile(dir / "p.p12", pki.person().pkcs12Der("segredo", {&pki.intermediate()}, "Pessoa", legacy));
        // With -nodes, the output has three PEM blocks: the key, the person certificate and the
        // intermediate.
        auto r = runCommand("openssl pkcs12 -in " + (dir / "p.p12").string() +
                            " -passin pass:segredo -nodes 2>&1 | grep -c 'BEGIN'");
        EXPECT_EQ(r.output, "3\n") << "legacy=" << legacy;
        auto wrong = runCommand("openssl pkcs12 -in " + (dir / "p.p12").string() +
                                " -passin pass:errado -nokeys >/dev/null 2>&1");
        // A wrong password must make openssl fail.
        EXPECT_NE(wrong.status, 0);
    }
    // The key PEM is the certificate's key: the command line derives the same public key.
    pki.person().writeKeyPem(dir / "k.pem");
    auto r = runCommand("openssl pkey -in " + (dir / "k.pem").string() + " -pubout -outform DER -out " +
                        (dir / "pub.der").string());
    ASSERT_EQ(r.status, 0);
    // openssl derives the public key from the written private key, and the result must equal the
    // fixture's own public key DER byte for byte.
    EXPECT_EQ(readFile(dir / "pub.der"), pki.person().keyPair().publicDer());
}

// Four threads ask for the company certificate at once, and all must get the same object, so it
// was created only once.
TEST_F(TestPkiTest, FixturesAreMadeOnceAcrossThreads) {
    std::vector<std::future<const TestCert*>> futures;
    for (int i = 0; i < 4; ++i)
        futures.push_back(std::async(std::launch::async, [this] { return &pki.company(); }));
    const TestCert* first = futures.front().get();
    for (std::size_t i = 1; i < futures.size(); ++i) EXPECT_EQ(futures[i].get(), first);
    EXPECT_EQ(pki.company().certDer(), first->certDer());
}

}  // namespace
}  // namespace velko::test
