// The demo's helper program, as the demo and the run command call it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "signer/Certificate.h"
#include "signer/SystemRepository.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::test {
namespace {

namespace fs = std::filesystem;

// Runs the built seed program with --root set to a scratch platform root, followed by the given
// arguments; stderr is merged into the output so the messages can be inspected.
CommandResult seed(const fs::path& root, const std::string& arguments) {
    const fs::path program = fs::path(VELKO_BUILD_DIR) / "demo" / "velko_demo_seed";
    return runCommand(shellQuote(program.string()) + " --root " + shellQuote(root.string()) + " " + arguments +
                      " 2>&1");
}

TEST(DemoSeed, AddsCertificatesAndImportsAPersonWithItsKey) {
    TempDir dir("velko-seed");
    const fs::path root = dir / "platform";
    const TestPki& pki = testPki();
    pki.root().writeCertPem(dir / "raiz.pem");
    pki.person().writeKeyPem(dir / "chave.pem");
    writeFile(dir / "pessoa.p12", pki.person().pkcs12Der("segredo", {&pki.intermediate()}));

    // A key file offered as a certificate and an unknown store name both exit with 2, and the
    // output must not contain the key's text. A wrong PKCS#12 password exits with 1.
    EXPECT_EQ(seed(root, "add ROOT " + shellQuote((dir / "raiz.pem").string())).status, 0);
    const CommandResult notACertificate = seed(root, "add CA " + shellQuote((dir / "chave.pem").string()));
    EXPECT_EQ(notACertificate.status, 2);
    EXPECT_EQ(notACertificate.output.find("PRIVATE KEY"), std::string::npos) << notACertificate.output;
    EXPECT_EQ(seed(root, "add OUTRA " + shellQuote((dir / "raiz.pem").string())).status, 2);
    EXPECT_EQ(seed(root, "import-pfx " + shellQuote((dir / "pessoa.p12").string()) + " errada").status, 1);
    ASSERT_EQ(seed(root, "import-pfx " + shellQuote((dir / "pessoa.p12").string()) + " segredo").status, 0);

    // With VELKO_PLATFORM_ROOT set to the seeded root, SystemRepository reads the same stores: the
    // imported person has its private key, and the root added earlier can be found by fingerprint.
    ScopedEnv platformRoot("VELKO_PLATFORM_ROOT", root.string());
    signer::SystemRepository stores;
    const signer::Certificate person = signer::Certificate::fromBase64(pki.person().certPem());
    EXPECT_TRUE(stores.hasPrivateKey(stores.findByFingerprint(person.getFingerprint())));
    EXPECT_NO_THROW(stores.findByFingerprint(signer::Certificate::fromBase64(pki.root().certPem()).getFingerprint()));
}

}  // namespace
}  // namespace velko::test
