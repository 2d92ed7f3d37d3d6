/*
 * Tests the backlog items that install certificate chains, drivers and Java, each run alone
 * through runBacklogs. The test PKI supplies certificates, which are wrapped into the
 * chain-or-certificate records the items take. A temporary directory named by VELKO_PLATFORM_ROOT
 * stands in for the system certificate stores, and those stores are read back by fingerprint. Two
 * local HTTP servers, one TLS and one plain, serve a shell script that leaves a mark file, showing
 * whether an installer was fetched and run.
 */
#include "installer/BacklogItems.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TextConversion.h"
#include "platform/CertStore.h"
#include "platform/DownloadFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

namespace velko::installer::application {
namespace {

using detection::ChainOrCertificate;

// Builds a signer certificate from the test certificate's PEM text.
signer::Certificate certificateOf(const test::TestCert& cert) {
    return signer::Certificate::fromBase64(cert.certPem());
}

// Certificates keep the order given, so callers list them leaf-side first and the root last.
std::shared_ptr<signer::CertificateChain> chainOf(std::vector<const test::TestCert*> certs) {
    std::vector<signer::Certificate> list;
    for (const test::TestCert* c : certs) list.push_back(certificateOf(*c));
    return std::make_shared<signer::CertificateChain>(signer::CertificateChain::Partial, std::move(list));
}

// Gives the subject name in the wide form the progress labels use, so expected labels follow the
// test PKI.
std::wstring subjectOf(const test::TestCert& cert) {
    return toWide(signer::nameToString(certificateOf(cert).getSubjectName()));
}

// Keeps only the indices of failed items. Indicator and index calls are ignored.
class NoListener final : public AdjustNotification {
public:
    void setIndicator(const std::wstring&) override {}
    void setExecutionIndex(std::uint32_t) override {}
    void errorAtElement(std::uint32_t index, const std::wstring&) override { failed.push_back(index); }
    std::vector<std::uint32_t> failed;
};

// The item is the only entry, so any failure it reports has index 0.
void runAlone(const std::shared_ptr<BacklogItem>& item, AdjustNotification& listener) {
    Backlog backlog({item});
    runBacklogs(backlog, listener);
}

// The fingerprints (file names without ".der") in one store of the platform root.
std::vector<std::string> storeContent(const char* storeName) {
    std::vector<std::string> names;
    auto store = platform::CertStore::openSystem(storeName);
    store->forEach([&](const platform::CertContextPtr& c) {
        names.push_back(c->sha1Hex());
        return true;
    });
    return names;
}

// Hashes the DER bytes so the result can be compared with the fingerprints storeContent reads
// back.
std::string sha1Of(const test::TestCert& cert) {
    const std::string der = cert.certDer();
    return platform::sha1Hex(platform::sha1Of(platform::Bytes(der.begin(), der.end())));
}

// A note is appended in brackets to the title but never to the progress label. A chain's label
// names the first certificate's subject, and a record with neither chain nor certificate has an
// empty label.
TEST(BacklogItems, TitlesAndLabels) {
    const test::TestPki& pki = test::testPki();
    auto chainItem = std::make_shared<CertificateChainBacklog>(
        ChainOrCertificate{chainOf({&pki.intermediate(), &pki.root()}), nullptr, L"v1/cadeia.p7b"}, true);
    auto certItem = std::make_shared<CertificateChainBacklog>(ChainOrCertificate{
        nullptr, std::make_shared<signer::Certificate>(certificateOf(pki.root())), L"raiz.crt"});
    auto emptyItem = std::make_shared<CertificateChainBacklog>(ChainOrCertificate{nullptr, nullptr, L"nada.cer"});
    auto driver = std::make_shared<DriverBacklog>(L"Token X", L"https://d.example/x.exe", L"/S");
    auto java = std::make_shared<JavaBacklog>(L"https://j.example/jre-8u401-windows-x64.exe", L"1.8.0_401");
    driver->note = L"Download do aplicativo não disponível no momento (HTTP 404)";

    const struct {
        const BacklogItem* item;
        std::wstring title;
        std::wstring label;
    } cases[] = {
        {chainItem.get(), L"Instalação da cadeia de certificado [v1/cadeia.p7b]",
         L"Adicionando cadeia de certificados a partir do emissor: " + subjectOf(pki.intermediate())},
        {certItem.get(), L"Instalação do certificado [raiz.crt]",
         L"Adicionando certificado do emissor: " + subjectOf(pki.root())},
        {emptyItem.get(), L"Instalação do certificado [nada.cer]", L""},
        {driver.get(), L"Instalação do driver: [Token X] [Download do aplicativo não disponível no momento (HTTP 404)]",
         L"Instalação do driver: [Token X]"},
        {java.get(), L"Instalação da versão mais recente do Java: [1.8.0_401]", L"Instalação do Java: [1.8.0_401]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.item->title(), c.title);
        EXPECT_EQ(c.item->progressLabel(), c.label);
    }
}

// root_ is declared before platformRoot_, so the directory exists before the variable points the
// stores at it. Each test therefore starts with empty stores.
class ChainInstallation : public ::testing::Test {
protected:
    test::TempDir root_{"velko-stores"};
    test::ScopedEnv platformRoot_{"VELKO_PLATFORM_ROOT", root_.path().string()};
    NoListener listener_;

    void run(const std::shared_ptr<CertificateChainBacklog>& item) { runAlone(item, listener_); }
};

// The trailing true marks the chain as received over a verified origin, which allows a root to be
// installed.
TEST_F(ChainInstallation, PutsRootsInTheTrustedStoreAndAuthoritiesAmongTheIntermediates) {
    const test::TestPki& pki = test::testPki();
    auto chain = std::make_shared<CertificateChainBacklog>(
        ChainOrCertificate{chainOf({&pki.lowerIntermediate(), &pki.upperIntermediate(), &pki.root()}), nullptr,
                           L"cadeia.p7b"},
        true);
    run(chain);
    EXPECT_TRUE(listener_.failed.empty());
    EXPECT_EQ(chain->note, L"");
    EXPECT_EQ(storeContent("ROOT"), std::vector<std::string>{sha1Of(pki.root())});
    std::vector<std::string> intermediates = {sha1Of(pki.lowerIntermediate()), sha1Of(pki.upperIntermediate())};
    // storeContent returns the store's own listing order, and the expected fingerprints are sorted
    // so the comparison does not depend on certificate order in the chain.
    std::sort(intermediates.begin(), intermediates.end());
    EXPECT_EQ(storeContent("CA"), intermediates);

    // Running it again adds nothing and is no failure.
    run(chain);
    EXPECT_TRUE(listener_.failed.empty());
}

// With false as the origin flag, the whole chain is refused. The CA store stays empty too, so the
// root check runs before the intermediate would have been added.
TEST_F(ChainInstallation, ARootFromAnUnverifiedOriginIsRefusedBeforeAnythingIsAdded) {
    const test::TestPki& pki = test::testPki();
    auto chain = std::make_shared<CertificateChainBacklog>(
        ChainOrCertificate{chainOf({&pki.intermediate(), &pki.root()}), nullptr, L"cadeia.p7b"}, false);
    run(chain);
    EXPECT_EQ(listener_.failed, std::vector<std::uint32_t>{0});
    EXPECT_EQ(chain->note, L"Certificado raiz recebido sem conexão segura (https): não instalado");
    EXPECT_TRUE(storeContent("ROOT").empty());
    EXPECT_TRUE(storeContent("CA").empty());

    // An intermediate alone cannot make anything trusted: it is added.
    auto intermediate = std::make_shared<CertificateChainBacklog>(ChainOrCertificate{
        nullptr, std::make_shared<signer::Certificate>(certificateOf(pki.intermediate())), L"ac.cer"});
    run(intermediate);
    EXPECT_EQ(intermediate->note, L"");
    EXPECT_EQ(storeContent("CA"), std::vector<std::string>{sha1Of(pki.intermediate())});
}

// Covers two empty inputs: a record with no chain and no certificate, and a record with a chain
// that holds no certificates. Both must fail with the same note.
TEST_F(ChainInstallation, AFileWithoutCertificatesFailsInsteadOfReportingSuccess) {
    for (auto record : {ChainOrCertificate{nullptr, nullptr, L"nada.cer"},
                        ChainOrCertificate{std::make_shared<signer::CertificateChain>(), nullptr, L"vazia.p7b"}}) {
        auto item = std::make_shared<CertificateChainBacklog>(record, true);
        // The fixture's listener persists across loop passes, so earlier failures are cleared
        // before each run.
        listener_.failed.clear();
        run(item);
        EXPECT_EQ(listener_.failed, std::vector<std::uint32_t>{0});
        EXPECT_EQ(item->note, L"Arquivo sem certificado: nada a instalar");
    }
}


// An installer that leaves a mark when it runs.
std::string markingInstaller(const std::filesystem::path& mark) {
    return "#!/bin/sh\ntouch '" + mark.string() + "'\n";
}

// Polls every 20 ms for up to 20 s. An installer may still be running after runBacklogs returns,
// so its mark can appear later.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The same installer offered over https (trusted) and over plain http.
class InstallerFixes : public ::testing::Test {
protected:
    // Writes the test CA files first, so the bundle named by trust_ exists before any request.
    // Both servers then offer the same script at the same path.
    InstallerFixes() {
        test::testPki().writeCaFiles(ca_.path());
        for (test::TestHttpServer* server : {&secure_, &plain_})
            server->serve("/instaladores/setup.sh", test::HttpServerResponse::text(markingInstaller(mark()),
                                                                                   200, "application/octet-stream"));
    }

    std::filesystem::path mark() const { return marks_ / "ran"; }
    std::wstring url(const test::TestHttpServer& server) const { return toWide(server.url("/instaladores/setup.sh")); }

    test::TempDir ca_;
    // Pointing the CA bundle at the test root lets the https client accept secure_'s certificate.
    test::ScopedEnv trust_{"VELKO_CA_BUNDLE", (ca_ / "root.pem").string()};
    test::TestHttpServer secure_{
        test::TestHttpServer::TlsIdentity{test::testPki().tlsServer().certPem(), test::testPki().tlsServer().keyPem()}};
    test::TestHttpServer plain_;
    test::TempDir marks_;
    NoListener listener_;
};

// The DriverBacklog's fourth argument tells whether the installer list itself came over https. An
// http list blocks even an https installer URL. An https list with an http or scheme-less
// installer URL gets the installer note instead. Java has no list flag, so only its own URL is
// checked.
TEST_F(InstallerFixes, NothingIsFetchedOrRunUnlessCatalogueAndInstallerCameOverHttps) {
    const std::wstring catalogueNote = L"Lista de instaladores recebida sem conexão segura (https): instalador não executado";
    const std::wstring installerNote = L"Instalador sem conexão segura (https): não executado";
    const struct {
        const char* what;
        std::shared_ptr<BacklogItem> item;
        std::wstring note;
    } cases[] = {
        {"driver from an http catalogue", std::make_shared<DriverBacklog>(L"Token X", url(plain_), L"/S", false),
         catalogueNote},
        {"https driver from an http catalogue", std::make_shared<DriverBacklog>(L"Token X", url(secure_), L"/S", false),
         catalogueNote},
        {"http driver from an https catalogue", std::make_shared<DriverBacklog>(L"Token X", url(plain_), L"/S", true),
         installerNote},
        {"driver without a scheme", std::make_shared<DriverBacklog>(
             L"Token X", toWide("127.0.0.1:" + std::to_string(plain_.port()) + "/instaladores/setup.sh"), L"/S", true),
         installerNote},
        {"http Java installer", std::make_shared<JavaBacklog>(url(plain_), L"1.8.0_401"), installerNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        listener_.failed.clear();
        runAlone(c.item, listener_);
        EXPECT_EQ(listener_.failed, std::vector<std::uint32_t>{0});
        EXPECT_EQ(c.item->note, c.note);
    }
    // Neither server saw a request, so each refusal happens before any download starts.
    EXPECT_TRUE(plain_.requests().empty());
    EXPECT_TRUE(secure_.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(mark()));
}

// The download folder is the user's own, not a name in the shared temporary
// directory that another user can take first.
TEST_F(InstallerFixes, HttpsInstallersRunThoughTheTemporaryDirectoryNameIsTaken) {
    // The shared temporary name is replaced by a symlink to another directory. If the installer
    // were written through that name, it would land in elsewhere.
    const std::filesystem::path shared = std::filesystem::temp_directory_path() / "VelkoInstaller";
    test::TempDir elsewhere;
    std::filesystem::remove_all(shared);
    std::filesystem::create_directory_symlink(elsewhere.path(), shared);

    for (const std::shared_ptr<BacklogItem>& item :
         {std::shared_ptr<BacklogItem>(std::make_shared<DriverBacklog>(L"Token X", url(secure_), L"/S", true)),
          std::shared_ptr<BacklogItem>(std::make_shared<JavaBacklog>(url(secure_), L"1.8.0_401"))}) {
        SCOPED_TRACE(toNarrow(item->title()));
        // Removing the mark before each item shows that each item ran its own installer.
        std::filesystem::remove(mark());
        runAlone(item, listener_);
        EXPECT_TRUE(listener_.failed.empty());
        EXPECT_EQ(item->note, L"");
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(mark()); }));
    }
    // The script was saved under the user's own temporary directory, and nothing went through the
    // symlink.
    EXPECT_TRUE(std::filesystem::exists(platform::userTempDirectory() / "VelkoInstaller" / "setup.sh"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
    // Only the symlink is removed. The directory it points to belongs to elsewhere, which cleans
    // it up.
    std::filesystem::remove(shared);
}

}  // namespace
}  // namespace velko::installer::application
