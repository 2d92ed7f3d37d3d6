/*
 * Checks cmsVerify and its helpers against signatures made both by the OpenSSL command line and by
 * cmsSign over an in-memory repository. The fixture builds two MemoryRepository objects. trusted_
 * holds only the test CA certificates and is the one verification consults. signing_ holds the
 * signers' keys and is used only to produce signatures. roots_ extends the known-root table with
 * the test root, so that family reporting can be checked against both tables. Further tests cover
 * the format of the known-root table's keys, the translation of OpenSSL verify-error texts into
 * Portuguese messages, and the exception thrown for input that cannot be read at all.
 */
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "foundation/TextConversion.h"
#include "signer/CertificateDetail.h"
#include "signer/Cms.h"
#include "signer/Exceptions.h"
#include "tests/signer/CmsTestRepository.h"
#include "tests/signer/CmsTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::test {
namespace {

using signer::cmsAttached;
using signer::cmsDetached;

// Converts a wide message from the verifier with toNarrow, so that EXPECT_EQ can compare it with
// the narrow expected literals and print it when an expectation fails.
std::string utf8(const std::wstring& oneBytePerUnit) { return toNarrow(oneBytePerUnit); }

// Expected whenever verification fails without a translatable verify error, as with altered
// content, a detached signature, or the stale queue errors below.
const char* const kFallback = "Erro de verificação: não foi possível verificar a assinatura";
// Expected when the signer's chain cannot be followed up to a certificate that trusted_ holds.
const char* const kNoLocalIssuer = "Erro de verificação: não foi possível obter o certificado local do emissor";

// A second hierarchy that the repositories of these tests do not hold.
const TestCert& foreignRoot() {
    // A function-local static, so the certificate and its key are issued once per run and the
    // returned reference stays valid for every test; foreignSigner uses it as its issuer.
    static const TestCert cert = [] {
        CertOptions options;
        options.subject = parseName("/C=BR/O=Outra PKI/CN=Outra Raiz");
        options.ca = true;
        return issue(options);
    }();
    return cert;
}

// Issued by foreignRoot, and neither of them is in trusted_, so its signatures fail with
// kNoLocalIssuer. signing_ holds its key so that it can still sign.
const TestCert& foreignSigner() {
    static const TestCert cert = [] {
        CertOptions options;
        options.subject = parseName("/C=BR/O=Outra PKI/CN=Assinante de Fora");
        options.issuer = &foreignRoot();
        return issue(options);
    }();
    return cert;
}

// A self-signed end-entity certificate.
const TestCert& selfSignedSigner() {
    // Unlike foreignRoot, ca is left unset and no issuer is given.
    static const TestCert cert = [] {
        CertOptions options;
        options.subject = parseName("/C=BR/CN=Assinante Autoassinado");
        return issue(options);
    }();
    return cert;
}

class CmsVerifyTest : public ::testing::Test {
protected:
    CmsVerifyTest() {
        // add returns the repository itself, so the calls chain. No keys are added, because
        // trusted_ is only used to build chains.
        trusted_.add(testPki().intermediate()).add(testPki().root());
        // Every certificate later passed to signedBy must be added here with withKey true;
        // otherwise MemoryRepository::getPrivateKey throws CertificateNotFoundException while
        // signing.
        signing_.add(testPki().person(), true)
            .add(testPki().expired(), true)
            .add(foreignSigner(), true)
            .add(selfSignedSigner(), true)
            .add(testPki().intermediate())
            .add(testPki().root());
        // A copy of the built-in table plus the test root, mapped to the ICP-Brasil family. Tests
        // that pass the default table instead see the same root as unknown.
        roots_ = signer::knownRoots();
        roots_[certificateOf(testPki().root()).getFingerprint()] = {"Raiz de teste", signer::RootFamilyIcpBrasil};
    }

    // Always signs with SHA1 through signing_, attached unless a mode is given.
    std::string signedBy(const TestCert& signer, int mode = cmsAttached, const std::string& content = kContent) {
        return cmsSignToString(signing_, signer, mode, "SHA1", content);
    }

    // A set, so the comparison ignores the order and repetition of the reported policies.
    static std::set<std::wstring> policiesOf(const TestCert& cert) {
        const auto detail = certificateOf(cert).getDetail();
        return {detail->policies.begin(), detail->policies.end()};
    }

    // Mixes CRLF with a lone LF, so any line-ending translation on either side shows up as a
    // content mismatch or a failed digest.
    static constexpr const char* kContent = "Documento assinado\r\ncom duas linhas\n";
    MemoryRepository trusted_;  // the test CA certificates, no keys
    MemoryRepository signing_;  // the signers' keys
    signer::KnownRootTable roots_;
    // Holds the PEM, key and DER files handed to the openssl command line.
    TempDir dir_{"cms-verify"};
};

// Signatures made by `openssl cms -sign`, with either digest and with an extra
// carried certificate, verify against the repository's chains; the families
// and policies are reported and the content comes back only when asked for.
TEST_F(CmsVerifyTest, OpenSslSignaturesVerify) {
    const TestCert& person = testPki().person();
    person.writeCertPem(dir_ / "signer.pem");
    person.writeKeyPem(dir_ / "signer.key");
    testPki().intermediate().writeCertPem(dir_ / "intermediate.pem");
    writeFile(dir_ / "content.bin", kContent);
    // Three runs: SHA-1, SHA-256, and SHA-256 with the intermediate also carried inside the
    // signature through -certfile.
    const std::string extras[] = {"-md sha1", "-md sha256",
                                  "-md sha256 -certfile '" + (dir_ / "intermediate.pem").string() + "'"};
    for (const std::string& extra : extras) {
        SCOPED_TRACE(extra);
        // -nodetach embeds the content, -binary keeps its bytes unchanged, and the DER result is
        // read back from s.der.
        const CommandResult made =
            runCommand("openssl cms -sign -binary -nodetach -outform DER " + extra + " -signer '" +
                       (dir_ / "signer.pem").string() + "' -inkey '" + (dir_ / "signer.key").string() + "' -in '" +
                       (dir_ / "content.bin").string() + "' -out '" + (dir_ / "s.der").string() + "'");
        ASSERT_EQ(made.status, 0);
        const std::string der = readFile(dir_ / "s.der");

        // The intermediate and root come from trusted_. roots_ maps the root to ICP-Brasil, so the
        // family set holds exactly that family.
        const auto result = cmsVerifyBytes(trusted_, der, true, roots_);
        EXPECT_TRUE(result.verified);
        EXPECT_TRUE(result.message.empty()) << utf8(result.message);
        EXPECT_EQ(std::string(result.content.begin(), result.content.end()), kContent);
        EXPECT_EQ(result.rootFamilies, (std::unordered_set<int>{signer::RootFamilyIcpBrasil}));
        EXPECT_EQ(std::set<std::wstring>(result.policies.begin(), result.policies.end()), policiesOf(person));
        EXPECT_FALSE(result.policies.empty());

        // With wantContent false the signature still verifies, but no content is copied out.
        const auto withoutContent = cmsVerifyBytes(trusted_, der, false, roots_);
        EXPECT_TRUE(withoutContent.verified);
        EXPECT_TRUE(withoutContent.content.empty());
        // A root the table does not know is family 0.
        EXPECT_EQ(cmsVerifyBytes(trusted_, der, false).rootFamilies, (std::unordered_set<int>{0}));
    }
}

TEST_F(CmsVerifyTest, OwnSignaturesVerify) {
    // The empty string is included, so a signature over zero bytes must verify and round-trip too.
    for (const std::string& content : {std::string(kContent), std::string()}) {
        const auto result = cmsVerifyBytes(trusted_, signedBy(testPki().person(), cmsAttached, content), true, roots_);
        EXPECT_TRUE(result.verified) << utf8(result.message);
        EXPECT_EQ(std::string(result.content.begin(), result.content.end()), content);
        EXPECT_EQ(result.rootFamilies, (std::unordered_set<int>{signer::RootFamilyIcpBrasil}));
    }
}

// Finds the first place where content appears in the DER and XORs that byte with 0x01. With
// kContent, 'D' (0x44) becomes 'E' (0x45), so the digest no longer matches. This requires the
// content to be attached and stored verbatim; otherwise it throws.
std::string withFlippedContentByte(std::string der, const std::string& content) {
    const auto at = der.find(content);
    if (at == std::string::npos) throw std::runtime_error("content not found in the DER");
    der[at] = static_cast<char>(der[at] ^ 0x01);
    return der;
}

// Each failure is a result with its message, never an empty one, and reports
// neither content nor families nor policies.
TEST_F(CmsVerifyTest, FailuresAreResultsWithAMessage) {
    // Files for a signature made by openssl that also carries foreignSigner's certificate.
    testPki().root().writeCertPem(dir_ / "root.pem");
    foreignSigner().writeCertPem(dir_ / "foreign.pem");
    testPki().person().writeCertPem(dir_ / "signer.pem");
    testPki().person().writeKeyPem(dir_ / "signer.key");
    writeFile(dir_ / "content.bin", kContent);
    // A correct signature that also carries a certificate the repository
    // cannot lead to a root.
    ASSERT_EQ(
        runCommand("openssl cms -sign -binary -nodetach -outform DER -signer '" + (dir_ / "signer.pem").string() +
                   "' -inkey '" + (dir_ / "signer.key").string() + "' -certfile '" + (dir_ / "foreign.pem").string() +
                   "' -in '" + (dir_ / "content.bin").string() + "' -out '" + (dir_ / "extra.der").string() + "'")
            .status,
        0);

    struct Case {
        const char* name;
        std::string der;
        const char* message;
    };
    // Each case pairs a signature with the exact message expected. The detached case fails because
    // verification is given no content to check against.
    const Case cases[] = {
        {"altered content", withFlippedContentByte(signedBy(testPki().person()), kContent), kFallback},
        {"detached", signedBy(testPki().person(), cmsDetached), kFallback},
        {"expired signer", signedBy(testPki().expired()), "Erro de Verificação: certificado expirou"},
        {"root the repository does not hold", signedBy(foreignSigner()), kNoLocalIssuer},
        {"carried certificate with a partial chain", readFile(dir_ / "extra.der"), kNoLocalIssuer},
        // Its chain is the certificate alone, complete but vouched for by
        // nothing the repository holds: it must not become its own anchor.
        {"self-signed signer", signedBy(selfSignedSigner()), "Erro de verificação: certificado auto-assinado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signer::CmsVerificationResult result;
        // ASSERT_NO_THROW because these are verification failures that must come back as results.
        // Unreadable input, by contrast, throws (see UnreadableInputThrows).
        ASSERT_NO_THROW(result = cmsVerifyBytes(trusted_, c.der, true, roots_));
        EXPECT_FALSE(result.verified);
        EXPECT_EQ(utf8(result.message), c.message);
        EXPECT_TRUE(result.content.empty());
        EXPECT_TRUE(result.rootFamilies.empty());
        EXPECT_TRUE(result.policies.empty());
    }
}

// The repository's own copy of a self-signed certificate is a trust anchor.
TEST_F(CmsVerifyTest, SelfSignedSignerHeldByTheRepositoryVerifies) {
    // holding holds only the self-signed certificate, without a key, so that certificate is its
    // own anchor. roots_ lacks its fingerprint, so the family is RootFamilyUnknown.
    MemoryRepository holding;
    holding.add(selfSignedSigner());
    const auto result = cmsVerifyBytes(holding, signedBy(selfSignedSigner()), false, roots_);
    EXPECT_TRUE(result.verified) << utf8(result.message);
    EXPECT_EQ(result.rootFamilies, (std::unordered_set<int>{signer::RootFamilyUnknown}));
}

// Errors another operation left on the thread's queue do not become the
// message of this verification.
TEST_F(CmsVerifyTest, EarlierErrorsDoNotLeakIntoTheMessage) {
    const std::string altered = withFlippedContentByte(signedBy(testPki().person()), kContent);
    // Leaves an error with a verify-error text on the thread's OpenSSL error queue. If the
    // verifier read that stale entry, the message would become its translation instead of
    // kFallback.
    ERR_raise_data(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE, "Verify error:certificate revoked");
    EXPECT_EQ(utf8(cmsVerifyBytes(trusted_, altered, false, roots_).message), kFallback);

    // A stale entry must also not make a good signature fail.
    ERR_raise_data(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE, "Verify error:certificate revoked");
    EXPECT_TRUE(cmsVerifyBytes(trusted_, signedBy(testPki().person()), false, roots_).verified);
}

TEST_F(CmsVerifyTest, UnreadableInputThrows) {
    const std::string good = signedBy(testPki().person());
    writeFile(dir_ / "good.der", good);
    const std::string pem =
        runCommand("openssl cms -cmsout -inform DER -outform PEM -in '" + (dir_ / "good.der").string() + "'").output;
    ASSERT_FALSE(pem.empty());
    // Empty input, plain text, half of a valid DER, the same signature in PEM, and a short
    // hand-written byte string.
    const std::string inputs[] = {"", "not a signature", good.substr(0, good.size() / 2), pem,
                                  std::string("\x30\x84\xff\xff\xff\xff\x06\x09", 8)};
    for (const std::string& input : inputs) {
        try {
            cmsVerifyBytes(trusted_, input, true, roots_);
            ADD_FAILURE() << "no exception for input of size " << input.size();
        } catch (const signer::SignatureException& e) {
            // Every one of them must throw SignatureException with this exact text, not some other
            // exception.
            EXPECT_STREQ(e.what(), "Error at signing: Falha ao criar o CMS");
        }
    }
    // The failures must leave nothing on the OpenSSL error queue.
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(CmsVerifyTest, KnownRootFamily) {
    const signer::Certificate person = certificateOf(testPki().person());
    EXPECT_EQ(signer::knownRootFamily(trusted_, person, roots_), signer::RootFamilyIcpBrasil);
    // The default table does not know the test root, so the family is unknown.
    EXPECT_EQ(signer::knownRootFamily(trusted_, person), signer::RootFamilyUnknown);
    // Without the intermediate the chain is partial: no family.
    MemoryRepository rootOnly;
    rootOnly.add(testPki().root());
    // Without the intermediate, person's chain stops short of the root and no family is given.
    EXPECT_EQ(signer::knownRootFamily(rootOnly, person, roots_), signer::RootFamilyUnknown);
    // The root alone is a complete chain and is found in roots_.
    EXPECT_EQ(signer::knownRootFamily(rootOnly, certificateOf(testPki().root()), roots_), signer::RootFamilyIcpBrasil);
}

// The table's keys must be in the form certificates give their fingerprints,
// or no root would ever be recognised.
TEST(CmsKnownRoots, KeysAreFingerprintTexts) {
    const auto& roots = signer::knownRoots();
    std::map<int, int> perFamily;
    for (const auto& [fingerprint, info] : roots) {
        EXPECT_EQ(fingerprint, signer::normalizeFingerprint(fingerprint));
        // 59 characters is 20 bytes as two hex digits each plus 19 separating spaces (20 × 2 +
        // 19), the form that normalizeFingerprint keeps unchanged.
        EXPECT_EQ(fingerprint.size(), 59u);
        EXPECT_FALSE(info.name.empty());
        ++perFamily[info.family];
    }
    // Exactly seven entries: two ICP-Brasil and five commercial.
    EXPECT_EQ(perFamily, (std::map<int, int>{{signer::RootFamilyIcpBrasil, 2}, {signer::RootFamilyCommercial, 5}}));
    EXPECT_EQ(roots.at("a9 82 2e 6c 69 33 c6 3c 14 8c 2d ca a4 4a 5c f1 aa d2 c4 2e").family,
              signer::RootFamilyIcpBrasil);
}

TEST(CmsVerifyErrors, OlderAndCurrentWordingsTranslate) {
    // The older wordings (no space after the colon, "self signed", "unsupported") and the current
    // ones must reach the same message. Some expected messages keep a trailing space and must
    // match it exactly.
    const std::pair<const char*, const char*> cases[] = {
        {"Verify error:unable to get issuer certificate",
         "Erro de verificação: não foi possível obter o certificado do emissor"},
        {"Verify error:certificate has expired", "Erro de Verificação: certificado expirou"},
        {"Verify error: certificate has expired", "Erro de Verificação: certificado expirou"},
        {"Verify error:self signed certificate", "Erro de verificação: certificado auto-assinado"},
        {"Verify error: self-signed certificate", "Erro de verificação: certificado auto-assinado"},
        {"Verify error: self-signed certificate in certificate chain",
         "Erro de verificação: certificado auto-assinado na cadeia de certificados"},
        {"Verify error:unsupported certificate purpose", "Erro de verificação: propósito de certificado não suportado"},
        {"Verify error: unsuitable certificate purpose", "Erro de verificação: propósito de certificado não suportado"},
        {"Verify error:key usage does not include CRL signing",
         "Erro de verificação: uso da chave não inclui assinatura de LCR "},
        {"Verify error:unhandled critical CRL extension", "Erro de verificação:extensão crítica de LCR não tratada "},
        {"Verify error:Different CRL scope", "Erro de verificação: escopo de LCR diferente"},
        {"Verify error: different CRL scope", "Erro de verificação: escopo de LCR diferente"},
        {"Verify error:CRL path validation error", "Erro de verificação: erro de validação de caminho de LCR"},
    };
    for (const auto& [text, message] : cases) EXPECT_EQ(utf8(signer::translateVerifyError(text)), message) << text;
}

// Every reason the running library can give for the codes the table knows
// translates, each to a message of its own.
TEST(CmsVerifyErrors, EveryTableCodeInTheLibrarysWording) {
    std::vector<int> codes;
    // Every code from UNABLE_TO_GET_ISSUER_CERT to CRL_PATH_VALIDATION_ERROR except
    // NO_ISSUER_PUBLIC_KEY, plus INVALID_CA. The ASSERT on 53 stops the test if the headers'
    // numbering yields a different set.
    for (int code = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT; code <= X509_V_ERR_CRL_PATH_VALIDATION_ERROR; ++code)
        if (code != X509_V_ERR_NO_ISSUER_PUBLIC_KEY) codes.push_back(code);
    codes.push_back(X509_V_ERR_INVALID_CA);
    ASSERT_EQ(codes.size(), 53u);
    std::set<std::string> messages;
    for (int code : codes) {
        // Built the way the verifier sees it: the prefix followed by the running library's own
        // reason text for the code.
        const std::string text = std::string("Verify error: ") + X509_verify_cert_error_string(code);
        const std::string message = utf8(signer::translateVerifyError(text));
        // rfind at position 0 is a prefix test, and it accepts both "Erro de verificação" and
        // "Erro de Verificação".
        EXPECT_EQ(message.rfind("Erro de ", 0), 0u) << text;
        messages.insert(message);
    }
    // The set collapses duplicates, so equal sizes mean no two codes share a translation.
    EXPECT_EQ(messages.size(), codes.size());
}

TEST(CmsVerifyErrors, OtherTextsComeBackUnchanged) {
    // Near misses: a trailing space, two concatenated errors, a lowercase prefix, a double space,
    // an unknown reason, a bare prefix and a missing prefix. Each must come back as toWide of the
    // input.
    const std::string texts[] = {
        "",
        "Verify error:certificate has expired ",
        "Verify error:certificate has expiredVerify error:certificate revoked",
        "verify error:certificate revoked",
        "Verify error:  certificate revoked",
        "Verify error: path loop",
        "Verify error:",
        "certificate has expired",
    };
    for (const std::string& text : texts) EXPECT_EQ(signer::translateVerifyError(text), toWide(text)) << text;
}

}  // namespace
}  // namespace velko::test
