#include <algorithm>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/TextConversion.h"
#include "signer/ArchiveRepository.h"
#include "signer/Cms.h"
#include "signer/Exceptions.h"
#include "signer/HardwareRepository.h"
#include "signer/SystemRepository.h"
#include "signer/PublicKeyRecord.h"
#include "tests/signer/CmsTestRepository.h"
#include "tests/signer/CmsTestSupport.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::test {
namespace {

using signer::cmsAttached;
using signer::cmsDetached;

// A signer issued straight by the test root, so that `openssl cms -verify`
// needs nothing but the root (it builds paths only from the certificates the
// SignedData carries).
const TestCert& rootIssuedSigner() {
    static const TestCert cert = [] {
        CertOptions options;
        options.subject = parseName("/C=BR/O=Velko Test PKI/CN=Velko CMS Signer");
        options.issuer = &testPki().root();
        return issue(options);
    }();
    return cert;
}

// Where the signer's key lives. Each store that can sign plugs in here; the
// repository it makes holds the signer with its key and the test CA
// certificates.
struct SigningStore {
    const char* name;
    std::function<std::unique_ptr<signer::Repository>(const TestCert& signer)> make;
};

std::unique_ptr<signer::Repository> memoryStore(const TestCert& signer) {
    auto repository = std::make_unique<MemoryRepository>();
    repository->add(signer, true).add(testPki().intermediate()).add(testPki().root());
    return repository;
}

std::unique_ptr<signer::Repository> archiveStore(const TestCert& signer) {
    std::istringstream der(signer.pkcs12Der("senha de teste", {&testPki().intermediate(), &testPki().root()}));
    auto repository = std::make_unique<signer::ArchiveRepository>(der, L"");
    repository->login(L"senha de teste");
    return repository;
}

void PrintTo(const SigningStore& store, std::ostream* os) { *os << store.name; }

// A SoftHSM2 token holding the signer's key (imported once per signer) and its
// certificate; the key never leaves the token, the signature is made there.
std::unique_ptr<signer::Repository> tokenStore(const TestCert& signer) {
    static SoftHsmToken token;
    static std::vector<std::string> imported;
    auto repository = std::make_unique<signer::HardwareRepository>(toWide(token.modulePath()));
    repository->login(toWide(token.userPin()));
    const std::string serial = signer.serialHex();
    if (std::find(imported.begin(), imported.end(), serial) == imported.end()) {
        const TempDir dir("cms-token");
        signer.writeKeyPem(dir / "key.pem");
        token.importKey(dir / "key.pem", "cms signer " + std::to_string(imported.size()),
                        "c0ffee" + std::to_string(10 + imported.size()));
        repository->addCertificate(certificateOf(signer));
        imported.push_back(serial);
    }
    return repository;
}

// The user's certificate store, the signer restored into "MY" from a PKCS#12
// file as a backup restore does; the key lives in a key container.
std::unique_ptr<signer::Repository> systemStore(const TestCert& signer) {
    static std::vector<std::string> imported;
    auto repository = std::make_unique<signer::SystemRepository>();
    const std::string serial = signer.serialHex();
    if (std::find(imported.begin(), imported.end(), serial) == imported.end()) {
        auto archive = archiveStore(signer);
        repository->importArchive(static_cast<signer::ArchiveRepository&>(*archive), false);
        imported.push_back(serial);
    }
    return repository;
}

const SigningStore kStores[] = {
    {"memory", memoryStore},
    {"archive", archiveStore},
    {"token", tokenStore},
    {"store", systemStore},
};

class CmsSignTest : public ::testing::TestWithParam<SigningStore> {
protected:
    std::string sign(int mode, const char* digest, const std::string& content,
                     const TestCert& signer = rootIssuedSigner()) {
        auto repository = GetParam().make(signer);
        return cmsSignToString(*repository, signer, mode, digest, content);
    }

    TempDir dir_{"cms-sign"};
};

std::string hexUpper(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// The whole structure, field by field, as the OpenSSL command line reads it:
// version 1, the digest algorithm without parameters, id-data with or without
// the content, the certificate set, one SignerInfo by issuer and serial with
// the three signed attributes in DER order, and rsaEncryption with NULL.
TEST_P(CmsSignTest, LayoutAsReadByTheCommandLine) {
    struct Case {
        const char* digest;
        int mode;
        std::string content;
        const char* digestObject;
    };
    const Case cases[] = {
        {"SHA1", cmsAttached, "Conteudo assinado", "sha1"},
        {"SHA256", cmsDetached, "Conteudo assinado", "sha256"},
        {"SHA1", cmsAttached, "", "sha1"},
    };
    const TestCert& signer = rootIssuedSigner();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.digest) + " mode " + std::to_string(c.mode) + " content size " +
                     std::to_string(c.content.size()));
        writeFile(dir_ / "s.der", sign(c.mode, c.digest, c.content));
        // Skip the inside of the certificate set and of the issuer name.
        const auto outline = asn1Outline(dir_ / "s.der", [](const Asn1Line& line, const std::vector<Asn1Line>& before) {
            if (line.depth == 3 && line.tag == "cont [ 0 ]") return true;
            return line.depth == 6 && line.tag == "SEQUENCE" && !before.empty() && before.back().depth == 5 &&
                   before.back().tag == "SEQUENCE";
        });

        std::vector<std::string> expected = {
            "0 SEQUENCE",    "1 OBJECT :pkcs7-signedData",
            "1 cont [ 0 ]",  "2 SEQUENCE",
            "3 INTEGER :01", "3 SET",
            "4 SEQUENCE",    std::string("5 OBJECT :") + c.digestObject,
            "3 SEQUENCE",    "4 OBJECT :pkcs7-data",
        };
        if (c.mode == cmsAttached) {
            expected.push_back("4 cont [ 0 ]");
            expected.push_back(c.content.empty() ? "5 OCTET STRING" : "5 OCTET STRING :" + c.content);
        }
        const std::vector<unsigned char> digest =
            signer::digestByName(reinterpret_cast<const unsigned char*>(c.content.data()), c.content.size(), c.digest);
        const std::vector<std::string> rest = {
            "3 cont [ 0 ]",
            "3 SET",
            "4 SEQUENCE",
            "5 INTEGER :01",
            "5 SEQUENCE",
            "6 SEQUENCE",
            "6 INTEGER :" + signer.serialHex(),
            "5 SEQUENCE",
            std::string("6 OBJECT :") + c.digestObject,
            "5 cont [ 0 ]",
            "6 SEQUENCE",
            "7 OBJECT :contentType",
            "7 SET",
            "8 OBJECT :pkcs7-data",
            "6 SEQUENCE",
            "7 OBJECT :signingTime",
            "7 SET",
            "8 UTCTIME :<time>",
            "6 SEQUENCE",
            "7 OBJECT :messageDigest",
            "7 SET",
            "8 OCTET STRING :" + hexUpper(digest),
            "5 SEQUENCE",
            "6 OBJECT :rsaEncryption",
            "6 NULL",
            "5 OCTET STRING :<signature>",
        };
        expected.insert(expected.end(), rest.begin(), rest.end());

        std::vector<std::string> actual;
        std::string signingTime;
        for (const Asn1Line& line : outline) {
            std::string value = line.value;
            if (line.tag == "UTCTIME") {
                signingTime = value;
                value = "<time>";
            } else if (&line == &outline.back() && line.tag == "OCTET STRING" && value.size() == 2 * 256) {
                value = "<signature>";
            }
            actual.push_back(std::to_string(line.depth) + " " + line.tag + (value.empty() ? "" : " :" + value));
        }
        EXPECT_EQ(actual, expected);

        // The signing time is now, as UTCTime YYMMDDHHMMSSZ.
        char now[16];
        const std::time_t t = std::time(nullptr);
        std::strftime(now, sizeof now, "%y%m%d%H%M", std::gmtime(&t));
        ASSERT_EQ(signingTime.size(), 13u);
        EXPECT_EQ(signingTime.back(), 'Z');
        EXPECT_NEAR(std::stoll(signingTime.substr(0, 10)), std::stoll(now), 1) << signingTime;
    }
}

// Our signatures, attached and detached, over text and over binary content
// with every byte value and line ends, pass `openssl cms -verify` with only the
// test root trusted; altered content fails it.
TEST_P(CmsSignTest, OpenSslVerifiesOurSignatures) {
    testPki().root().writeCertPem(dir_ / "root.pem");
    std::string binary;
    for (int i = 0; i < 1024 * 1024; ++i) binary += static_cast<char>((i * 7 + i / 256) & 0xff);
    binary += "\r\n\n\r";
    const std::string root = (dir_ / "root.pem").string();
    const std::string der = (dir_ / "s.der").string();
    const std::string content = (dir_ / "content.bin").string();
    const std::string extracted = (dir_ / "out.bin").string();

    for (const char* digest : {"SHA1", "SHA256"}) {
        for (const std::string& data : {std::string("Assinatura de teste"), binary}) {
            SCOPED_TRACE(std::string(digest) + " size " + std::to_string(data.size()));
            writeFile(der, sign(cmsAttached, digest, data));
            EXPECT_EQ(runCommand("openssl cms -verify -inform DER -binary -CAfile '" + root + "' -in '" + der +
                                 "' -out '" + extracted + "' 2>&1")
                          .status,
                      0);
            EXPECT_TRUE(readFile(extracted) == data);

            writeFile(der, sign(cmsDetached, digest, data));
            writeFile(content, data);
            EXPECT_EQ(runCommand("openssl cms -verify -inform DER -binary -CAfile '" + root + "' -in '" + der +
                                 "' -content '" + content + "' -out /dev/null 2>&1")
                          .status,
                      0);
            writeFile(content, data + "x");
            EXPECT_NE(runCommand("openssl cms -verify -inform DER -binary -CAfile '" + root + "' -in '" + der +
                                 "' -content '" + content + "' -out /dev/null 2>&1")
                          .status,
                      0);
        }
    }
}

// Refusals: nothing is written, the input is read to its end, and the
// repository's own failure reaches the caller.
TEST_P(CmsSignTest, FailuresWriteNothing) {
    const TestCert& signer = rootIssuedSigner();
    auto repository = GetParam().make(signer);
    struct Case {
        int mode;
        const char* digest;
        const char* message;
    };
    const Case cases[] = {
        {2, "SHA1", "Error at signing: cmsSignatureMode está com valor inválido"},
        {-1, "SHA256", "Error at signing: cmsSignatureMode está com valor inválido"},
        {cmsAttached, "NO-SUCH-DIGEST", "Error at signing: CMS: DigestName inválido"},
        {cmsDetached, nullptr, "Error at signing: CMS: DigestName inválido"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::istringstream in("some content");
        std::ostringstream out;
        try {
            signer::cmsSign(*repository, certificateOf(signer), static_cast<signer::cmsSignatureMode>(c.mode), c.digest,
                            in, out);
            ADD_FAILURE() << "no exception";
        } catch (const signer::SignatureException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_TRUE(out.str().empty());
        EXPECT_EQ(in.peek(), std::char_traits<char>::eof());
    }

    // A certificate whose key the repository does not hold: the repository's
    // own exception, nothing written.
    const TestCert& other = testPki().person();
    std::istringstream in("some content");
    std::ostringstream out;
    EXPECT_THROW(signer::cmsSign(*repository, certificateOf(other), cmsAttached, "SHA1", in, out),
                 signer::SignatureException);
    EXPECT_TRUE(out.str().empty());

    // An output that takes nothing (a full disk) is a failure, not a signature.
    struct Refusing : std::streambuf {};
    Refusing sink;
    std::ostream refusing(&sink);
    std::istringstream content("some content");
    try {
        signer::cmsSign(*repository, certificateOf(signer), cmsAttached, "SHA1", content, refusing);
        ADD_FAILURE() << "no exception";
    } catch (const signer::SignatureException& e) {
        EXPECT_STREQ(e.what(), "Error at signing: CMS: Erro ao gravar o CMS");
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, CmsSignTest, ::testing::ValuesIn(kStores),
                         [](const ::testing::TestParamInfo<SigningStore>& store) { return store.param.name; });

}  // namespace
}  // namespace velko::test
