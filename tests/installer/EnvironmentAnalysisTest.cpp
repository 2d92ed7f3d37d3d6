/*
 * Runs runEnvironmentAnalysis against a scripted machine and checks three things: the exact
 * sequence of printer calls, the progress fractions between sections, and the fixes (backlog
 * items) it proposes. FakeMachine holds the machine's state: chain files with their statuses, the
 * token hardware, installed software, a pause counter and the URLs walked. Its probes() lambdas
 * capture that state by pointer, so a test can edit the machine before the analysis runs or
 * replace single probes afterwards. The fixture sets VELKO_DOWNLOAD_BASE_URL for every test, and
 * that value decides the chain directory's URL, the installers' download addresses and whether
 * fixes count as verified. Failure tests swap one probe for a throwing one and check that only
 * that section fails while the rest of the report completes.
 */
#include "installer/EnvironmentAnalysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "installer/AnalysisProbes.h"
#include "installer/BacklogItems.h"
#include "signer/Exceptions.h"
#include "tests/detection/LogWatch.h"
#include "tests/installer/RecordingPrinter.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"

namespace velko::installer::application {
namespace {

using detection::CertValidation;
using detection::ChainOrCertificate;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Parses a test certificate's PEM into signer::Certificate, the form the chain records hold.
signer::Certificate certificateOf(const test::TestCert& cert) {
    return signer::Certificate::fromBase64(cert.certPem());
}

// A chain-file record with a Complete chain and no single certificate; the report shows the first
// certificate's subject and serial, which is why chainBlock is given the first certificate of each
// list.
ChainOrCertificate chainRecord(const std::wstring& name, std::vector<const test::TestCert*> certs) {
    std::vector<signer::Certificate> list;
    for (const test::TestCert* c : certs) list.push_back(certificateOf(*c));
    return {std::make_shared<signer::CertificateChain>(signer::CertificateChain::Complete, std::move(list)), nullptr,
            name};
}

// A record for a file that holds one certificate and no chain.
ChainOrCertificate certificateRecord(const std::wstring& name, const test::TestCert& cert) {
    return {nullptr, std::make_shared<signer::Certificate>(certificateOf(cert)), name};
}

// Its lock flag is fixed. A negative class makes the key-size query throw as a device error would,
// so a case can tell whether the analysis asked for the key size at all.
class FakeToken final : public TokenState {
public:
    FakeToken(bool locked, int keySizeClass) : locked_(locked), class_(keySizeClass) {}
    bool isUserPinLocked() override { return locked_; }
    int getKeySizeClass() override {
        if (class_ < 0) throw std::runtime_error("getMechanismInfo (CKR_DEVICE_ERROR)");
        return class_;
    }

private:
    bool locked_;
    int class_;
};

// Every variant shares the vendor, the version "2.0" and install parameters with a quoted path, so
// the cases vary only OS, versions, architecture, name and download path.
Installer variant(const std::string& os, std::vector<std::string> versions, unsigned short architecture,
                  const std::wstring& softwareName, const std::string& location) {
    Installer v;
    v.operatingSystem = os;
    v.versions = std::move(versions);
    v.architecture = architecture;
    v.registryUninstall = {L"Fabricante Demo", softwareName, L"2.0"};
    v.location = location;
    v.parameters = "/S /D=\"C:\\Arquivos\"";
    return v;
}

// A Windows 10 machine with a little of everything: two updates, two
// browsers, four chain files (one of each status), a token whose driver is
// out of date and whose middleware is current, and an old Java.
struct FakeMachine {
    // Each chain file is paired with the status the fake walk reports for it, converted to a
    // CertValidation on each call.
    std::vector<std::pair<ChainOrCertificate, int>> chainFiles;
    // Both lists count towards the total handed to the callbacks.
    std::vector<std::wstring> skippedFiles;  // listed, but not readable: reported before the others
    detection::Hardware hardware{"Fabricante Demo", "Token Demo", "token"};
    // Keyed by the software name in the catalogue's uninstall entry; at() throws for a name that
    // has no entry.
    std::map<std::wstring, detection::INSTALLED_SOFTWARE> software;
    int pauses = 0;
    std::vector<std::wstring> walkedUrls;

    FakeMachine() {
        const test::TestPki& pki = test::testPki();
        chainFiles = {
            {chainRecord(L"valida.p7b", {&pki.intermediate(), &pki.root()}), CertValidation::Valid},
            {chainRecord(L"v2/parcial.p7b", {&pki.lowerIntermediate(), &pki.upperIntermediate()}),
             CertValidation::PartialChain},
            {certificateRecord(L"ausente.crt", pki.tlsServer()), CertValidation::NotInstalled},
            {certificateRecord(L"outra.cer", pki.expired()), CertValidation::Invalid},
        };
        // The middleware is current and the driver is out of date. "Sem Variante" has only a
        // Windows 7 variant, so on this Windows 10 machine it gets no row and no fix.
        hardware.requires = {"Middleware Demo", "Driver Demo", "Sem Variante"};
        // openToken accepts only the Windows path, so the device probe succeeds only when the
        // analysis picks the library listed for the detected OS.
        hardware.library = {{"Linux", "/outro.so"}, {"Windows", "/modulo/token.so"}};
        // These two entries produce "NÃO" for the middleware and "SIM" for the driver, with 1.0
        // reported as the driver's previous version.
        software[L"Middleware Demo"] = {L"2.1", false, true};
        software[L"Driver Demo"] = {L"1.0", true, true};
    }

    // Built anew on each call from the current hardware field, so changes made to the machine
    // before the analysis reach the fetched catalogue.
    InstallerCatalogue catalogue() const {
        InstallerCatalogue c;
        c.hardwares = {hardware};
        c.installers["Middleware Demo"] = {
            variant("Windows", {"10"}, 32, L"Middleware Demo", "/instaladores/mw-x86.exe"),
            variant("Windows", {"8.1", "10"}, 64, L"Middleware Demo", "/instaladores/mw.exe"),
        };
        // The driver's only variant matches the machine; its location, joined to the base URL,
        // becomes the DriverBacklog's download address.
        c.installers["Driver Demo"] = {variant("Windows", {"10"}, 64, L"Driver Demo", "/instaladores/drv.exe")};
        c.installers["Sem Variante"] = {variant("Windows", {"7"}, 64, L"Sem Variante", "/instaladores/x.exe")};
        return c;
    }

    AnalysisProbes probes() {
        AnalysisProbes p;
        p.osVersion = [] { return detection::OS_DETAIL{"Windows", "10", 0, 64}; };
        p.forEachOsUpdate = [](const std::function<void(detection::OS_UPDATE)>& callback) {
            callback({L"KB100"});
            // The second title holds <, > and &, which the list item must show escaped.
            callback({L"KB200 - Atualização <crítica> & urgente"});
        };
        // Only the entry whose id equals the first field gets the check mark, as the expected rows
        // show for id 2.
        p.browsers = [] { return detection::INSTALLED_BROWSERS{2, {{1, L"11.0.1.2"}, {2, L"120.0.1.3"}}}; };
        // Records the URL it is asked for and reports the directory as opened. It then reports
        // every skipped file before any readable one, each call carrying a total that counts both
        // kinds, so progress steps cover every listed file.
        p.forEachRemoteChain = [this](const std::wstring& url, const std::function<void()>& opened,
                                      const detection::RemoteChainCallback& callback,
                                      const detection::SkippedChainCallback& skipped) {
            walkedUrls.push_back(url);
            opened();
            const std::size_t total = chainFiles.size() + skippedFiles.size();
            for (const std::wstring& name : skippedFiles) skipped(total, name);
            for (auto& [record, status] : chainFiles) {
                // A fresh CertValidation for each file, because the callback takes it by non-const
                // reference.
                CertValidation validation(status);
                callback(total, record, validation);
            }
        };
        p.fetchCatalogue = [this] { return catalogue(); };
        // Ignores the catalogue's hardware list and returns the machine's hardware as the test set
        // it.
        p.identifyHardware = [this](const std::vector<detection::Hardware>&) { return hardware; };
        p.findInstalledSoftware = [this](const detection::RegistryUninstall& r) { return software.at(r.softwareName); };
        p.openToken = [](const std::string& path) -> std::unique_ptr<TokenState> {
            // Any other path fails the way a module that cannot be loaded does.
            if (path != "/modulo/token.so") throw std::runtime_error("Module not loaded");
            return std::make_unique<FakeToken>(false, 2);
        };
        p.detectJava = [] {
            JavaFindings java;
            java.instances = {{L"1.8.0_60", L"C:\\Java\\jre8", false}};
            java.outdated = true;
            java.latestVersion = L"1.8.0_401";
            java.downloadUrl = L"https://java.example/jre-8u401-windows-x64.exe";
            return java;
        };
        // Every pause must be 100 ms. The counter lets the tests check how many readable chain
        // files were processed: four in the main test, one when the others are skipped.
        p.pause = [this](std::chrono::milliseconds d) {
            EXPECT_EQ(d.count(), 100);
            ++pauses;
        };
        return p;
    }
};

class EnvironmentAnalysisTest : public ::testing::Test {
protected:
    // Applies to every test. The chain walk URL and the installer addresses derive from it, and
    // its https scheme marks fixes as verified.
    test::ScopedEnv base_{"VELKO_DOWNLOAD_BASE_URL", std::string("https://downloads.example")};
    FakeMachine machine_;
    RecordingPrinter printer_;
};

std::wstring issuedTo(const test::TestCert& cert) {
    // Drops the first character of the rendered name and turns each remaining '/' into <br>, so a
    // name rendered as /O=X/CN=Y becomes O=X<br>CN=Y.
    std::wstring text = toWide(signer::nameToString(certificateOf(cert).getSubjectName())).substr(1);
    for (std::size_t at = 0; (at = text.find(L'/', at)) != std::wstring::npos;) text.replace(at, 1, L"<br>");
    return text;
}

std::wstring serialOf(const test::TestCert& cert) {
    return toWide(certificateOf(cert).getSerialNumber());
}

// The report block of one chain file.
std::vector<std::wstring> chainBlock(const std::wstring& statusLine, const test::TestCert& cert,
                                     const std::wstring& file, const std::wstring& progress) {
    // One file's block: status, subject, serial and file name, then endItem, then the bar's
    // position after that file.
    return {statusLine,
            L"kv:Emitido para:=" + issuedTo(cert) + L"|0",
            L"kv:Número Serial:=" + serialOf(cert) + L"|0",
            L"kv:Do arquivo:=" + file + L"|0",
            L"endItem",
            L"progress:" + progress};
}

TEST_F(EnvironmentAnalysisTest, ReportsEverySectionInOrderWithItsProgressAndFixes) {
    const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer_, machine_.probes());
    const test::TestPki& pki = test::testPki();

    std::vector<std::wstring> expected = {
        L"title:Sistema Operacional",
        L"kv:Tipo:=Windows|0",
        L"kv:Versão de Marketing:=10|0",
        L"kv:Service Pack:=0|0",
        L"kv:Arquitetura:=64|0",
        L"separator",
        L"progress:0.0125",
        L"title:Atualizações",
        L"beginList",
        L"item:KB100",
        L"item:KB200 - Atualização &lt;crítica&gt; &amp; urgente",
        L"endList",
        L"progress:0.025",
        L"title:Navegadores",
        L"beginTable:Nome|Versão|Padrão?",
        L"row:Internet Explorer|11.0.1.2|",
        L"row:Google Chrome|120.0.1.3|&#10003;",
        L"endTable",
        L"progress:0.0375",
        L"title:Cadeias de Certificados",
    };
    // The chain section spans 0.0375 to 0.925 and is split evenly over the files: with four files
    // each step is 0.8875 / 4 = 0.221875, so the first file ends at 0.0375 + 0.221875 = 0.259375
    // and the last at 0.925.
    for (const auto& block : {chainBlock(L"success:[SUCESSO]", pki.intermediate(), L"valida.p7b", L"0.259375"),
                              chainBlock(L"failure:[CADEIA INCOMPLETA]", pki.lowerIntermediate(), L"v2/parcial.p7b",
                                         L"0.48125"),
                              chainBlock(L"failure:[REQUER INSTALAÇÃO]", pki.tlsServer(), L"ausente.crt", L"0.703125"),
                              chainBlock(L"failure:[REQUER INSTALAÇÃO]", pki.expired(), L"outra.cer", L"0.925")}) {
        expected.insert(expected.end(), block.begin(), block.end());
    }
    // The token section moves the bar to 0.9375 on entry, to 0.95 after the application rows and
    // to 0.9625 after the device probe; the runtime section ends at 1.
    const std::vector<std::wstring> rest = {
        L"separator",
        L"title:Detecção de Token/Cartão",
        L"progress:0.9375",
        L"kv:Hardware Encontrado? =SIM|1",
        L"kv:Fabricante:=Fabricante Demo|0",
        L"kv:Modelo:=Token Demo|0",
        L"kv:Tipo:=token|0",
        L"kv:Requer:=Middleware Demo, Driver Demo, Sem Variante|0",
        L"kv:A aplicação [Middleware Demo] precisa de instalação? =NÃO|1",
        L"kv:A aplicação [Driver Demo] precisa de instalação? =SIM|2",
        L"kv:Existe uma versão anterior instalada? =SIM (1.0)|0",
        L"progress:0.95",
        L"kv:Dispositivo bloqueado? =NÃO|1",
        L"kv:Modelo suportado pelo dispositivo:=V2|1",
        L"progress:0.9625",
        L"separator",
        L"title:Instalações de Java",
        L"kv:Versão:=1.8.0_60|0",
        L"kv:Local instalado:=C:\\Java\\jre8|0",
        L"kv:Mais Recente?=NÃO|0",
        L"endItem",
        L"kv:Java Atualizado?=NÃO|2",
        L"kv:ORACLE RECOMENDA A INSTALAÇÃO DA VERSÃO: =1.8.0_401|0",
        L"progress:1",
        L"separator",
    };
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(printer_.calls, expected);
    // One pause per readable chain file, and the walk is asked for the base URL with /cadeias/
    // appended.
    EXPECT_EQ(machine_.pauses, 4);
    EXPECT_THAT(machine_.walkedUrls, ElementsAre(L"https://downloads.example/cadeias/"));

    EXPECT_TRUE(result.failedSections.empty());
    EXPECT_FALSE(result.hardwareSectionFailed);
    EXPECT_EQ(result.hardware.manufacturer, "Fabricante Demo");
    EXPECT_EQ(result.hardware.model, "Token Demo");
    EXPECT_EQ(result.hardware.type, "token");
    EXPECT_EQ(result.hardware.library, "/modulo/token.so");
    EXPECT_TRUE(result.hardware.moduleUsable);
    EXPECT_FALSE(result.hardware.pinLocked);
    EXPECT_TRUE(result.hardware.v2Supported);

    std::vector<std::wstring> titles;
    for (const auto& item : result.items) titles.push_back(item->title());
    // The valid chain and the current middleware propose nothing. The partial chain gets a chain
    // fix; the not-installed and invalid certificates each get a certificate fix, followed by the
    // driver and the runtime.
    EXPECT_THAT(titles, ElementsAre(L"Instalação da cadeia de certificado [v2/parcial.p7b]",
                                    L"Instalação do certificado [ausente.crt]",
                                    L"Instalação do certificado [outra.cer]", L"Instalação do driver: [Driver Demo]",
                                    L"Instalação da versão mais recente do Java: [1.8.0_401]"));
    const auto& driver = dynamic_cast<const DriverBacklog&>(*result.items[3]);
    // The download address is the base URL followed by the variant's location; the parameters pass
    // through unchanged.
    EXPECT_EQ(driver.location, L"https://downloads.example/instaladores/drv.exe");
    EXPECT_EQ(driver.parameters, L"/S /D=\"C:\\Arquivos\"");
    const auto& java = dynamic_cast<const JavaBacklog&>(*result.items[4]);
    EXPECT_EQ(java.location, L"https://java.example/jre-8u401-windows-x64.exe");
    // Both fixes count as verified because the fixture's base uses https.
    EXPECT_TRUE(dynamic_cast<const CertificateChainBacklog&>(*result.items[0]).verifiedOrigin);
    EXPECT_TRUE(driver.verifiedOrigin);
}

// What a section's failure must leave: the failure line where the section
// stopped (after closing its list or table), the section named in the result,
// and every other section with its fixes.
TEST_F(EnvironmentAnalysisTest, AFailingSectionIsReportedAndTheOthersGoOn) {
    // Each case breaks one probe and gives the section that must fail, the two calls expected just
    // before its failure line, and how many of the usual five fixes remain.
    struct Case {
        const char* name;
        std::function<void(AnalysisProbes&)> breakIt;
        std::wstring section;
        std::vector<std::wstring> failureContext;  // the calls just before the failure line
        std::size_t items;                         // fixes that survive
    };
    const std::vector<Case> cases = {
        {"updates break inside the list",
         [](AnalysisProbes& p) {
             p.forEachOsUpdate = [](const std::function<void(detection::OS_UPDATE)>& callback) {
                 callback({L"KB1"});
                 // KB1 has already been printed when the probe throws, so the list must be closed
                 // (endList) before the failure line.
                 throw std::runtime_error("WMI query failed. Error code = 0x80041010");
             };
         },
         L"Atualizações", {L"item:KB1", L"endList"}, 5},
        {"browsers",
         [](AnalysisProbes& p) { p.browsers = []() -> detection::INSTALLED_BROWSERS { throw std::runtime_error("x"); }; },
         L"Navegadores", {L"progress:0.025", L"title:Navegadores"}, 5},
        {"chain walk stops after one file",
         [](AnalysisProbes& p) {
             auto walk = p.forEachRemoteChain;
             p.forEachRemoteChain = [walk](const std::wstring& url, const std::function<void()>& opened,
                                           const detection::RemoteChainCallback& callback,
                                           const detection::SkippedChainCallback& skipped) {
                 int seen = 0;
                 // Wraps the fake walk so that the third readable file throws. The first two
                 // blocks are printed, so the failure follows 0.48125, and only the partial
                 // chain's fix survives beside the driver and runtime fixes: 3.
                 walk(url, opened, [&](std::uint64_t total, ChainOrCertificate& record, CertValidation& validation) {
                     if (++seen == 3) throw std::runtime_error("127.0.0.1:1/cadeias/: Unreachable");
                     callback(total, record, validation);
                 }, skipped);
             };
         },
         L"Cadeias de Certificados", {L"endItem", L"progress:0.48125"}, 3},
        {"catalogue fetch",
         [](AnalysisProbes& p) { p.fetchCatalogue = []() -> InstallerCatalogue { throw std::runtime_error("No such node (hardwares)"); }; },
         L"Detecção de Token/Cartão", {L"separator", L"title:Detecção de Token/Cartão"}, 4},
        {"key-size query of the token",
         [](AnalysisProbes& p) {
             // A locked PIN plus a failing key-size query makes the token section fail after the
             // lock row. The driver fix found earlier in that section still survives, so all 5
             // fixes remain.
             p.openToken = [](const std::string&) -> std::unique_ptr<TokenState> {
                 return std::make_unique<FakeToken>(true, -1);
             };
         },
         L"Detecção de Token/Cartão", {L"progress:0.95", L"kv:Dispositivo bloqueado? =SIM|2"}, 5},
        {"Java detector",
         [](AnalysisProbes& p) { p.detectJava = []() -> JavaFindings { throw std::invalid_argument("Irregular URL"); }; },
         L"Instalações de Java", {L"separator", L"title:Instalações de Java"}, 4},
    };
    // A fresh machine for each case, so one case's broken probe cannot leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        AnalysisProbes probes = machine.probes();
        c.breakIt(probes);
        RecordingPrinter printer;

        const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer, probes);

        EXPECT_THAT(result.failedSections, ElementsAre(c.section));
        EXPECT_EQ(result.hardwareSectionFailed, c.section == L"Detecção de Token/Cartão");
        EXPECT_EQ(result.items.size(), c.items);
        // Section failure lines start with "failure:" and contain no '[', which separates them
        // from chain status lines such as failure:[CADEIA INCOMPLETA].
        const auto failure = std::find_if(printer.calls.begin(), printer.calls.end(), [](const std::wstring& call) {
            return call.rfind(L"failure:", 0) == 0 && call.find(L'[') == std::wstring::npos;
        });
        ASSERT_NE(failure, printer.calls.end());
        // At least two calls must precede the failure line, so both context lookups stay inside
        // the vector.
        ASSERT_GE(failure - printer.calls.begin(), 2);
        EXPECT_EQ(*(failure - 2), c.failureContext[0]);
        EXPECT_EQ(*(failure - 1), c.failureContext[1]);
        // Lists, tables and items opened before the failure must all be closed.
        EXPECT_TRUE(printer.blocksBalanced());
        // Every section title still appears, and the report still ends with progress at 1 followed
        // by the final separator.
        for (const wchar_t* title : {L"title:Sistema Operacional", L"title:Atualizações", L"title:Navegadores",
                                     L"title:Cadeias de Certificados", L"title:Detecção de Token/Cartão",
                                     L"title:Instalações de Java"}) {
            EXPECT_THAT(printer.calls, Contains(std::wstring(title)));
        }
        EXPECT_EQ(printer.calls.back(), L"separator");
        EXPECT_EQ(printer.calls[printer.calls.size() - 2], L"progress:1");
    }
}

// The real chain probe: a directory that cannot be reached or a base that is
// no URL ends the chain section with one failure line, logged under the
// section's fixed line, and the token and Java sections still run.
TEST_F(EnvironmentAnalysisTest, ChainDirectoryThatCannotBeWalked) {
    // An unreachable port on the loopback address lets the walk open its connection before
    // failing. The ftp base fails before anything is opened, which decides whether the start line
    // is logged.
    const struct {
        std::string base;
        std::wstring failure;
        bool opened;
    } cases[] = {
        {"http://127.0.0.1:1", L"failure:127.0.0.1:1/cadeias/: Unreachable", true},
        {"ftp://downloads.example", L"failure:Error setting HTTP Connection for this url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        test::ScopedEnv base("VELKO_DOWNLOAD_BASE_URL", c.base);
        AnalysisProbes probes = machine_.probes();
        // Only the chain walk is real; every other probe stays fake, so the later sections' rows
        // are predictable.
        probes.forEachRemoteChain = AnalysisProbes::system().forEachRemoteChain;
        RecordingPrinter printer;
        // Captures what the log gains during this case only.
        const test::LogWatch log;

        const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer, probes);

        const std::vector<std::wstring> section = printer.section(L"Cadeias de Certificados");
        // The section holds nothing but the failure line: no file blocks and no progress steps.
        EXPECT_THAT(section, ElementsAre(c.failure));
        EXPECT_THAT(result.failedSections, ElementsAre(L"Cadeias de Certificados"));
        EXPECT_THAT(printer.calls, Contains(std::wstring(L"kv:Dispositivo bloqueado? =NÃO|1")));
        EXPECT_THAT(printer.calls, Contains(std::wstring(L"kv:Java Atualizado?=NÃO|2")));
        const std::string logged = log.appended();
        EXPECT_EQ(test::occurrences(logged, "\nEm: EnvironmentAnalysis, 155"), 1u) << logged;
        // substr(8) strips the "failure:" prefix, so the log must contain the bare message after
        // "[ERRO]: ", and only once.
        EXPECT_EQ(test::occurrences(logged, "[ERRO]: " + toNarrow(c.failure.substr(8))), 1u) << logged;
        EXPECT_EQ(test::occurrences(logged, "Programa VelkoInstaller iniciou sem erros."), c.opened ? 1u : 0u);
    }
}

TEST_F(EnvironmentAnalysisTest, ChainFilesWithoutACertificateOrChainProposeNothing) {
    const test::TestPki& pki = test::testPki();
    // The records are: an empty chain with no certificate, a lone certificate reported as a
    // partial chain, and a root with raw status 3. By elimination, the success line expected below
    // belongs to the status 3 file.
    machine_.chainFiles = {
        {ChainOrCertificate{std::make_shared<signer::CertificateChain>(), nullptr, L"ilegivel.p7b"},
         CertValidation::Invalid},
        {certificateRecord(L"parcial.cer", pki.intermediate()), CertValidation::PartialChain},
        {certificateRecord(L"status3.cer", pki.root()), 3},
    };
    const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer_, machine_.probes());

    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"failure:[ARQUIVO SEM CERTIFICADO]")));
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"kv:Do arquivo:=ilegivel.p7b|0")));
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"failure:[CADEIA INCOMPLETA]")));
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"success:[SUCESSO]")));
    // Only the driver and Java fixes remain.
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_NE(dynamic_cast<const DriverBacklog*>(result.items[0].get()), nullptr);
}

TEST_F(EnvironmentAnalysisTest, NoChainFilesGoStraightToTheCatalogueProgress) {
    // With no files, the chain section prints no progress step; the next one is the token
    // section's 0.9375.
    machine_.chainFiles.clear();
    runEnvironmentAnalysis(printer_, machine_.probes());
    const auto title = std::find(printer_.calls.begin(), printer_.calls.end(), L"title:Cadeias de Certificados");
    ASSERT_NE(title, printer_.calls.end());
    EXPECT_EQ(*(title + 1), L"separator");
    EXPECT_EQ(*(title + 2), L"title:Detecção de Token/Cartão");
    EXPECT_EQ(*(title + 3), L"progress:0.9375");
}

// Files the detector skipped count in the total, so each takes its step of
// the bar, and the bar reaches the same point as with readable files only.
TEST_F(EnvironmentAnalysisTest, SkippedChainFilesTakeTheirStepOfTheBar) {
    // One readable file plus three skipped ones makes a total of four, so the steps match the main
    // test. Skipped files print no block and cause no pause, which leaves one endItem and one
    // pause.
    machine_.chainFiles.resize(1);
    machine_.skippedFiles = {L"vazia.p7b", L"corrompida.cer", L"erro.crt"};
    runEnvironmentAnalysis(printer_, machine_.probes());
    const std::vector<std::wstring> section = printer_.section(L"Cadeias de Certificados");
    std::vector<std::wstring> steps;
    for (const std::wstring& call : section)
        if (call.rfind(L"progress:", 0) == 0) steps.push_back(call);
    EXPECT_THAT(steps, ElementsAre(L"progress:0.259375", L"progress:0.48125", L"progress:0.703125", L"progress:0.925"));
    EXPECT_EQ(std::count(section.begin(), section.end(), L"endItem"), 1);
    EXPECT_EQ(machine_.pauses, 1);
}

// The window closes during the chain walk: the pause ends, no further file is
// looked at and no later section runs.
TEST_F(EnvironmentAnalysisTest, StopEndsTheRunBeforeTheNextFileOrSection) {
    AnalysisProbes probes = machine_.probes();
    // The second pause requests the stop, standing in for the window closing during the walk.
    probes.pause = [this](std::chrono::milliseconds) {
        if (++machine_.pauses == 2) requestStop();
    };
    EXPECT_THROW(runEnvironmentAnalysis(printer_, probes), Stopped);
    EXPECT_EQ(machine_.pauses, 2);
    // Only the first file's block is complete; the second file's block stops at its pause.
    EXPECT_EQ(std::count(printer_.calls.begin(), printer_.calls.end(), L"endItem"), 1);
    EXPECT_THAT(printer_.calls, Not(Contains(std::wstring(L"title:Detecção de Token/Cartão"))));
    EXPECT_THAT(printer_.calls, Not(Contains(HasSubstr(L"failure:"))));  // a stop is no failure of the section

    // The real pause does not sit out its time once the stop is requested.
    const auto began = std::chrono::steady_clock::now();
    // The stop requested above is still in effect, so the system pause returns at once instead of
    // waiting 30 seconds.
    AnalysisProbes::system().pause(std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
}

TEST_F(EnvironmentAnalysisTest, FixesAreVerifiedOnlyFromHttpsInAnyCase) {
    // Schemes are case-insensitive: the client verifies an "HTTPS://" peer as
    // it does an "https://" one.
    const struct {
        const char* base;
        bool verified;
    } cases[] = {{"http://downloads.example", false},
                 {"HTTP://downloads.example", false},
                 {"HTTPS://downloads.example", true},
                 {"HttpS://downloads.example", true},
                 {"httpsx://downloads.example", false}};
    for (const auto& c : cases) {
        test::ScopedEnv base("VELKO_DOWNLOAD_BASE_URL", std::string(c.base));
        const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer_, machine_.probes());
        // The number of fixes does not depend on the scheme. verifiedOrigin follows it
        // case-insensitively, and "httpsx" does not count as https.
        ASSERT_EQ(result.items.size(), 5u) << c.base;
        EXPECT_EQ(dynamic_cast<const CertificateChainBacklog&>(*result.items[0]).verifiedOrigin, c.verified) << c.base;
        EXPECT_EQ(dynamic_cast<const DriverBacklog&>(*result.items[3]).verifiedOrigin, c.verified) << c.base;
    }
}

TEST_F(EnvironmentAnalysisTest, DeviceOutcomes) {
    struct Case {
        const char* name;
        std::function<void(FakeMachine&, AnalysisProbes&)> setUp;
        // When empty, the section is not compared as a whole; the case-specific checks below apply
        // instead.
        std::vector<std::wstring> tokenRows;  // the calls between the title and the section's separator
        HardwareDetection hardware;
    };
    const std::vector<Case> cases = {
        {"nothing attached",
         [](FakeMachine& m, AnalysisProbes&) {
             m.hardware = detection::Hardware::none();
             // With no hardware found, the reported ATRs are listed, and the one containing <>
             // must be escaped.
             m.hardware.atrs = {"3b8f8001", "3b<9f>"};
         },
         {L"progress:0.9375", L"kv:Hardware Encontrado?=NÃO|2", L"kv:ATRs encontrados:=3b8f8001, 3b&lt;9f&gt;|0"},
         {}},
        {"two cards",
         [](FakeMachine& m, AnalysisProbes&) { m.hardware = detection::Hardware::ambiguous(); },
         {L"progress:0.9375", L"kv:Hardware Encontrado?=SIM (PORÉM MAIS DE UM CONECTADO)|2"},
         {"", "", "", "ambiguous", false, false, false}},
        {"no token in the module",
         [](FakeMachine&, AnalysisProbes& p) {
             // An uninitialized token prints a failure line inside the section without failing the
             // section, and the section still reaches 0.9625.
             p.openToken = [](const std::string&) -> std::unique_ptr<TokenState> {
                 throw signer::InitializationException("C_GetSlotList: no token");
             };
         },
         {},
         {"Fabricante Demo", "Token Demo", "/modulo/token.so", "token", false, false, false}},
        {"only a missing application: no device probe",
         [](FakeMachine& m, AnalysisProbes&) {
             // Only the driver is required and its entry has no previous version, so the section
             // lists the application but runs no device probe.
             m.hardware.requires = {"Driver Demo"};
             m.software[L"Driver Demo"] = {L"", true, false};
         },
         {},
         {"Fabricante Demo", "Token Demo", "/modulo/token.so", "token", false, false, false}},
        {"version 2 forbidden, PIN locked",
         [](FakeMachine& m, AnalysisProbes& p) {
             // Forbidding version 2 yields the V1 row without asking for the key size; FakeToken
             // would throw if asked, and an empty failedSections proves it was not.
             m.hardware.unauthorizedV2 = true;
             p.openToken = [](const std::string&) -> std::unique_ptr<TokenState> {
                 return std::make_unique<FakeToken>(true, -1);  // asking the key size would fail
             };
         },
         {},
         {"Fabricante Demo", "Token Demo", "/modulo/token.so", "token", true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMachine machine;
        AnalysisProbes probes = machine.probes();
        c.setUp(machine, probes);
        RecordingPrinter printer;
        const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer, probes);

        EXPECT_TRUE(result.failedSections.empty());
        EXPECT_EQ(result.hardware.manufacturer, c.hardware.manufacturer);
        EXPECT_EQ(result.hardware.type, c.hardware.type);
        EXPECT_EQ(result.hardware.library, c.hardware.library);
        EXPECT_EQ(result.hardware.pinLocked, c.hardware.pinLocked);
        EXPECT_EQ(result.hardware.v2Supported, c.hardware.v2Supported);
        EXPECT_EQ(result.hardware.moduleUsable, c.hardware.moduleUsable);
        const std::vector<std::wstring> section = printer.section(L"Detecção de Token/Cartão");
        if (!c.tokenRows.empty()) {
            EXPECT_EQ(section, c.tokenRows);
        }
        if (std::string(c.name) == "no token in the module") {
            EXPECT_THAT(section, Contains(std::wstring(L"failure:Dispositivo não está inicializado ou não é reconhecível")));
            EXPECT_EQ(section.back(), L"progress:0.9625");
        }
        if (std::string(c.name) == "only a missing application: no device probe") {
            EXPECT_THAT(section, Contains(std::wstring(L"kv:Existe uma versão anterior instalada? =NÃO|0")));
            EXPECT_THAT(section, Not(Contains(HasSubstr(L"Dispositivo"))));
        }
        if (std::string(c.name) == "version 2 forbidden, PIN locked") {
            EXPECT_THAT(section, Contains(std::wstring(L"kv:Modelo suportado pelo dispositivo? =V1|2")));
        }
    }
}

// "--" is the vendor's site that could not be read; the runtimes found on
// the machine are reported all the same.
TEST_F(EnvironmentAnalysisTest, JavaWithoutAKnownLatestVersionProposesNothing) {
    const struct {
        std::wstring latest;
        std::wstring url;
    } cases[] = {{L"--", L""}, {L"", L""}, {L"", L"https://java.example/instalador.exe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(velko::toNarrow(c.latest + L" " + c.url));
        AnalysisProbes probes = machine_.probes();
        // Captures the current case by reference; the probe runs only within this loop iteration.
        probes.detectJava = [&] {
            JavaFindings java;
            java.instances = {{L"1.8.0_60", L"C:\\Java\\jre8", false}};
            java.latestVersion = c.latest;
            java.downloadUrl = c.url;
            return java;
        };
        RecordingPrinter printer;
        const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer, probes);
        // Without a usable latest version the up-to-date answer is "DESCONHECIDO", and the latest
        // version is printed as it arrived, whether "--" or empty.
        EXPECT_EQ(printer.section(L"Instalações de Java"),
                  (std::vector<std::wstring>{
                      L"kv:Versão:=1.8.0_60|0",
                      L"kv:Local instalado:=C:\\Java\\jre8|0",
                      L"kv:Mais Recente?=NÃO|0",
                      L"endItem",
                      L"kv:Java Atualizado?=DESCONHECIDO|0",
                      L"kv:ORACLE RECOMENDA A INSTALAÇÃO DA VERSÃO: =" + c.latest + L"|0",
                      L"progress:1",
                  }));
        EXPECT_TRUE(result.failedSections.empty());
        // No JavaBacklog in any case, even when a download URL is known.
        for (const auto& item : result.items) EXPECT_EQ(dynamic_cast<const JavaBacklog*>(item.get()), nullptr);
    }
}

TEST_F(EnvironmentAnalysisTest, ValuesFromOutsideAreEscapedButTheReportsMarkupStays) {
    test::CertOptions options;
    // The subject holds &, <, > and quotes, each of which must reach the report escaped.
    options.subject = {{"O", "R&D <b>"}, {"CN", "Ação \"x\""}};
    const test::TestCert hostile = test::testPki().issue(options);
    // The file name contains a tag, which must be escaped in its row.
    machine_.chainFiles = {{certificateRecord(L"<img src=x>.crt", hostile), CertValidation::NotInstalled}};
    machine_.hardware.manufacturer = "F&B <i>";
    machine_.hardware.requires = {"Middleware Demo"};
    AnalysisProbes probes = machine_.probes();
    // A single browser, id 3, marked as default, whose version contains '<'.
    probes.browsers = [] { return detection::INSTALLED_BROWSERS{3, {{3, L"1<2"}}}; };
    runEnvironmentAnalysis(printer_, probes);

    // Escaping applies to the name's values only; the <br> separators inserted by the report stay
    // as raw markup.
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"kv:Emitido para:=O=R&amp;D &lt;b&gt;<br>CN=Ação &quot;x&quot;|0")));
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"kv:Do arquivo:=&lt;img src=x&gt;.crt|0")));
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"kv:Fabricante:=F&amp;B &lt;i&gt;|0")));
    // The check mark's character reference is the report's own markup and is left unescaped.
    EXPECT_THAT(printer_.calls, Contains(std::wstring(L"row:Firefox|1&lt;2|&#10003;")));
}

// The catalogue's names arrive decoded; they are shown and handed to the fix
// as they are, whatever characters they hold.
TEST_F(EnvironmentAnalysisTest, ACatalogueNameBeyondLatin1ReachesTheRowAndTheFix) {
    // Mixes < and > with characters beyond Latin-1.
    const std::wstring name = L"Leitor <\u0141\u00f3d\u017a> \u20ac";
    machine_.hardware.requires = {"Middleware Demo"};
    InstallerCatalogue catalogue = machine_.catalogue();
    for (Installer& v : catalogue.installers["Middleware Demo"]) v.registryUninstall.softwareName = name;
    AnalysisProbes probes = machine_.probes();
    probes.fetchCatalogue = [catalogue] { return catalogue; };
    // The probe must receive the catalogue name unchanged.
    probes.findInstalledSoftware = [&](const detection::RegistryUninstall& r) {
        EXPECT_EQ(r.softwareName, name);
        return detection::INSTALLED_SOFTWARE{L"", true, false};
    };
    const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer_, probes);

    // The row escapes < and > but keeps the characters beyond Latin-1 as they are.
    EXPECT_THAT(printer_.calls,
                Contains(std::wstring(L"kv:A aplica\u00e7\u00e3o [Leitor &lt;\u0141\u00f3d\u017a&gt; \u20ac] precisa de "
                                      L"instala\u00e7\u00e3o? =SIM|2")));
    ASSERT_EQ(result.items.size(), 5u);
    // The fix's title carries the raw name without escaping; it is the fourth item, after the
    // three chain-file fixes.
    EXPECT_EQ(result.items[3]->title(), L"Instala\u00e7\u00e3o do driver: [" + name + L"]");
}

}  // namespace
}  // namespace velko::installer::application
