/*
 * Tests readPkcs7Certificates, which reads a DER PKCS#7 bundle from a stream and orders its
 * certificates from the end entity up to the root. It also sets a kind saying whether the path
 * reached a root, reached it through an expired certificate, stopped short, or could not be read.
 * Bundles are made by running openssl crl2pkcs7 over test PKI certificates, so any order or subset
 * can be tried. Chains are compared as fingerprint lists, and the tests check when first() and
 * root() answer and when they throw BaseException.
 */
#include "signer/CertificateChain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "signer/Exceptions.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/signer/SignerTestSupport.h"

namespace velko::signer {
namespace {

using test::TestCert;
using test::testPki;

// A DER PKCS#7 bundle of the certificates in the given order, as the chain
// directory serves them.
std::string bundle(const std::vector<const TestCert*>& certs) {
    // Each call gets its own temporary directory. The PEM input is only written when there are
    // certificates, so an empty list yields a bundle that carries no certificates.
    test::TempDir dir("p7");
    std::string command = "openssl crl2pkcs7 -nocrl -outform DER";
    if (!certs.empty()) {
        test::writeChainPem(dir / "certs.pem", certs);
        command += " -certfile '" + (dir / "certs.pem").string() + "'";
    }
    command += " -out '" + (dir / "bundle.p7b").string() + "'";
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_EQ(test::runCommand(command).status, 0);
    return test::readFile(dir / "bundle.p7b");
}

// Wraps the bytes in an istringstream because readPkcs7Certificates reads from a stream.
CertificateChain read(const std::string& bytes) {
    std::istringstream in(bytes);
    return readPkcs7Certificates(in);
}

std::vector<std::string> fingerprints(const CertificateChain& chain) {
    std::vector<std::string> list;
    for (const Certificate& certificate : chain) list.push_back(certificate.getFingerprint());
    return list;
}

std::vector<std::string> fingerprints(const std::vector<const TestCert*>& certs) {
    std::vector<std::string> list;
    // Going through Certificate::fromX509 uses the same getFingerprint as the chain's entries, so
    // the two lists compare like with like.
    for (const TestCert* cert : certs) list.push_back(Certificate::fromX509(cert->x509()).getFingerprint());
    return list;
}

TEST(CertificateChain, BundleInAnyOrderComesOutLeafFirst) {
    const TestCert& root = testPki().root();
    const TestCert& intermediate = testPki().intermediate();
    const TestCert& leaf = testPki().person();
    // Four orderings of the three certificates, including fully reversed, must all come out leaf,
    // intermediate, root.
    const std::vector<std::vector<const TestCert*>> orders = {
        {&leaf, &intermediate, &root},
        {&root, &intermediate, &leaf},
        {&intermediate, &leaf, &root},
        {&root, &leaf, &intermediate},
    };
    for (const auto& order : orders) {
        const CertificateChain chain = read(bundle(order));
        // Tags any failure in this iteration with the chain size.
        SCOPED_TRACE(chain.size());
        EXPECT_EQ(chain.kind, CertificateChain::Complete);
        EXPECT_EQ(fingerprints(chain), fingerprints({&leaf, &intermediate, &root}));
        EXPECT_EQ(chain.first().getFingerprint(), fingerprints({&leaf})[0]);
        EXPECT_EQ(chain.root().getFingerprint(), fingerprints({&root})[0]);
    }
}

TEST(CertificateChain, LongerChainAndSingleCertificates) {
    const test::TestPki& pki = testPki();
    const CertificateChain deep =
        read(bundle({&pki.root(), &pki.lowerIntermediate(), &pki.deepEndEntity(), &pki.upperIntermediate()}));
    EXPECT_EQ(deep.kind, CertificateChain::Complete);
    EXPECT_EQ(fingerprints(deep),
              fingerprints({&pki.deepEndEntity(), &pki.lowerIntermediate(), &pki.upperIntermediate(), &pki.root()}));

    // A root alone is already a complete chain, so root() answers.
    const CertificateChain rootOnly = read(bundle({&pki.root()}));
    EXPECT_EQ(rootOnly.kind, CertificateChain::Complete);
    EXPECT_EQ(rootOnly.root().getFingerprint(), fingerprints({&pki.root()})[0]);

    // A lone end-entity certificate is not a complete chain.
    const CertificateChain leafOnly = read(bundle({&pki.person()}));
    EXPECT_EQ(leafOnly.kind, CertificateChain::Partial);
    EXPECT_EQ(leafOnly.size(), 1u);
}

TEST(CertificateChain, MissingRootIsPartialAndHasNoRoot) {
    const TestCert& intermediate = testPki().intermediate();
    const TestCert& leaf = testPki().person();
    // Without the root, the chain is Partial in either order but still sorted leaf first, and
    // root() throws instead of returning the top certificate.
    for (const auto& order : {std::vector<const TestCert*>{&intermediate, &leaf},
                              std::vector<const TestCert*>{&leaf, &intermediate}}) {
        const CertificateChain chain = read(bundle(order));
        EXPECT_EQ(chain.kind, CertificateChain::Partial);
        EXPECT_EQ(fingerprints(chain), fingerprints({&leaf, &intermediate}));
        EXPECT_THROW(chain.root(), BaseException);
        EXPECT_EQ(chain.first().getFingerprint(), fingerprints({&leaf})[0]);
    }
    // A gap in the middle: the unlinked certificate follows the path.
    const CertificateChain gap = read(bundle({&testPki().root(), &leaf}));
    EXPECT_EQ(gap.kind, CertificateChain::Partial);
    EXPECT_EQ(fingerprints(gap), fingerprints({&leaf, &testPki().root()}));
}

TEST(CertificateChain, ExpiredCertificateMarksCompleteChainNotValidInTime) {
    const test::TestPki& pki = testPki();
    // An expired certificate in an otherwise linked path gives NotValidInTime. That kind still
    // keeps the order and lets root() answer.
    const CertificateChain chain = read(bundle({&pki.root(), &pki.expired(), &pki.intermediate()}));
    EXPECT_EQ(chain.kind, CertificateChain::NotValidInTime);
    EXPECT_EQ(fingerprints(chain), fingerprints({&pki.expired(), &pki.intermediate(), &pki.root()}));
    EXPECT_EQ(chain.root().getFingerprint(), fingerprints({&pki.root()})[0]);

    // Without its root the chain stays partial, so root() never answers the
    // intermediate.
    const CertificateChain partial = read(bundle({&pki.expired(), &pki.intermediate()}));
    EXPECT_EQ(partial.kind, CertificateChain::Partial);
    EXPECT_THROW(partial.root(), BaseException);
}

TEST(CertificateChain, CrossCertifiedAuthoritiesDoNotLoop) {
    // Two authorities that each certified the other form a cycle. Reading must stop with each
    // certificate once and a Partial kind.
    const test::CrossCertifiedAuthorities cross = test::crossCertifiedAuthorities();

    const CertificateChain chain = read(bundle({&cross.aByB, &cross.bByA}));
    EXPECT_EQ(chain.kind, CertificateChain::Partial);
    EXPECT_EQ(chain.size(), 2u);
}

// Anything other than a DER PKCS#7 bundle carrying certificates gives kind Other and an empty
// chain. That covers PEM armour, a bare certificate, a truncated bundle and an empty one. In each
// case first() and root() throw and begin() equals end().
TEST(CertificateChain, UnreadableInputGivesEmptyChain) {
    const TestCert& root = testPki().root();
    const std::string p7 = bundle({&root});
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"empty stream", ""},
        {"garbage", "not a bundle at all"},
        {"PEM bundle", "-----BEGIN PKCS7-----\n" + p7 + "\n-----END PKCS7-----\n"},
        {"bare certificate", root.certDer()},
        {"truncated bundle", p7.substr(0, p7.size() / 2)},
        {"bundle without certificates", bundle({})},
    };
    for (const auto& [what, bytes] : inputs) {
        SCOPED_TRACE(what);
        const CertificateChain chain = read(bytes);
        EXPECT_EQ(chain.kind, CertificateChain::Other);
        EXPECT_TRUE(chain.empty());
        EXPECT_THROW(chain.first(), BaseException);
        EXPECT_THROW(chain.root(), BaseException);
        EXPECT_EQ(chain.begin(), chain.end());
    }
}

// Chains built directly show that root() depends on kind alone: Complete and NotValidInTime return
// the certificate, while Partial and Other throw with the fixed message below.
TEST(CertificateChain, RootOnlyForCompleteKinds) {
    const Certificate root = Certificate::fromX509(testPki().root().x509());
    for (int kind : {CertificateChain::Complete, CertificateChain::NotValidInTime})
        EXPECT_EQ(CertificateChain(kind, {root}).root(), root);
    for (int kind : {CertificateChain::Partial, CertificateChain::Other}) {
        try {
            CertificateChain(kind, {root}).root();
            // Reaching this line means root() did not throw, so the case fails and reports which
            // kind it was.
            ADD_FAILURE() << kind;
        } catch (const BaseException& e) {
            EXPECT_STREQ(e.what(), "Expected to find root only if chain is valid!");
        }
    }
    // An empty list never reads past its end, whatever the kind says.
    EXPECT_THROW(CertificateChain(CertificateChain::Complete, {}).root(), BaseException);
}

}  // namespace
}  // namespace velko::signer
