// The analysis and the fixes against the demo machine: real probes, the
// download area over HTTPS, the platform root's stores, the SoftHSM2 token.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/Backlog.h"
#include "installer/BacklogItems.h"
#include "installer/EnvironmentAnalysis.h"
#include "tests/installer/RecordingPrinter.h"
#include "tests/support/DemoMachine.h"
#include "tests/support/TempDir.h"

namespace velko::installer::application {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;

// The start script is found three directory levels above this source file, under demo/, and the
// seed program is found under VELKO_BUILD_DIR/demo; DemoMachine is built from these two paths.
test::DemoMachine::Options demoOptions() {
    test::DemoMachine::Options options;
    options.startScript = fs::path(__FILE__).parent_path().parent_path().parent_path() / "demo" / "start.sh";
    options.seedProgram = fs::path(VELKO_BUILD_DIR) / "demo" / "velko_demo_seed";
    return options;
}

// Collects what runBacklogs reports: every indicator text in order, and each per-item error as
// "index: message", so a failed expectation prints the full list of errors.
class ErrorListener final : public AdjustNotification {
public:
    void setIndicator(const std::wstring& text) override { lines.push_back(text); }
    void setExecutionIndex(std::uint32_t) override {}
    void errorAtElement(std::uint32_t index, const std::wstring& message) override {
        errors.push_back(std::to_wstring(index) + L": " + message);
    }
    std::vector<std::wstring> lines;
    std::vector<std::wstring> errors;
};

// Counts exact matches of one printer call, so a status line can be checked for how many chain
// files received it.
std::size_t count(const std::vector<std::wstring>& calls, const std::wstring& call) {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// The arguments an installer of the demo recorded, once it has run.
std::vector<std::string> recordedArguments(const fs::path& file) {
    // The recording file is polled every 20 ms for up to 20 seconds, so a file written shortly
    // after runBacklogs returns is still read; if it never appears, the empty result makes
    // ElementsAre fail rather than the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::vector<std::string> args;
    if (!fs::exists(file)) return args;
    // Each line of the recording is one argument, so an argument that contains spaces stays whole.
    std::istringstream lines(test::readFile(file));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
}

TEST(DemoAnalysis, ProposesEveryKindOfFixAndRunsThem) {
    const test::DemoMachine demo(demoOptions());
    // The applied environment stays in a named variable until the test ends, so it covers both
    // analyses and the fix run between them.
    const auto environment = demo.applyEnvironment();

    RecordingPrinter printer;
    // The overload without probes runs the system probes, so every section below reflects the demo
    // machine itself.
    const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer);

    EXPECT_TRUE(result.failedSections.empty()) << testing::PrintToString(result.failedSections);
    EXPECT_THAT(printer.section(L"Sistema Operacional"),
                ElementsAre(L"kv:Tipo:=Windows|0", L"kv:Versão de Marketing:=10|0", L"kv:Service Pack:=0|0",
                            L"kv:Arquitetura:=64|0"));
    EXPECT_THAT(printer.calls, Contains(std::wstring(L"row:Google Chrome|120.0.6099.110|&#10003;")));
    EXPECT_THAT(printer.section(L"Atualizações"),
                ElementsAre(L"beginList", L"item:KB5031988", L"item:KB5032189",
                            L"item:KB5032907 - Atualização de pilha de manutenção", L"endList", L"progress:0.025"));

    // One chain file of each status.
    EXPECT_EQ(count(printer.calls, L"success:[SUCESSO]"), 2u);
    // Two successes, one incomplete chain and two files needing installation make five chain
    // files; the three failures become the first three fixes in the titles checked below.
    EXPECT_EQ(count(printer.calls, L"failure:[CADEIA INCOMPLETA]"), 1u);
    EXPECT_EQ(count(printer.calls, L"failure:[REQUER INSTALAÇÃO]"), 2u);
    EXPECT_THAT(printer.calls,
                Contains(std::wstring(L"kv:Emitido para:=C=BR<br>O=Fabricante Demo<br>OU=Infraestrutura Demo<br>"
                                      L"CN=AC Intermediária Demo v1|0")));

    // The demo token must be identified from the catalogue and opened through its module, with the
    // PIN not locked and version 2 reported as supported.
    EXPECT_EQ(result.hardware.manufacturer, "Fabricante Demo");
    EXPECT_EQ(result.hardware.type, "token");
    EXPECT_TRUE(result.hardware.moduleUsable);
    EXPECT_TRUE(result.hardware.v2Supported);
    EXPECT_FALSE(result.hardware.pinLocked);
    EXPECT_THAT(printer.calls,
                Contains(std::wstring(L"kv:Existe uma versão anterior instalada? =SIM (3.0)|0")));

    // The runtime known by its uninstall entry, whose contact is the vendor's
    // home page in http form while the site itself answers over https.
    EXPECT_THAT(printer.calls, Contains(std::wstring(L"kv:Versão:=8.0.2020.8|0")));

    // Fixes come in report order: the chain-file fixes first, then the driver, then the runtime.
    std::vector<std::wstring> titles;
    for (const auto& item : result.items) titles.push_back(item->title());
    EXPECT_THAT(titles, ElementsAre(L"Instalação do certificado [ac-avulsa-demo.cer]",
                                    L"Instalação do certificado [ac-final-demo-v1.cer]",
                                    L"Instalação da cadeia de certificado [v2/cadeia-demo-v2.p7b]",
                                    L"Instalação do driver: [Driver Token Demo]",
                                    L"Instalação da versão mais recente do Java: [1.8.0_401]"));

    // Runs every proposed fix; none may report an error, and the runtime's installer must have
    // shown its in-progress indicator.
    Backlog backlog(result.items);
    ErrorListener listener;
    runBacklogs(backlog, listener);
    EXPECT_TRUE(listener.errors.empty()) << testing::PrintToString(listener.errors);
    EXPECT_THAT(listener.lines, Contains(std::wstring(L"Instalação do Java: [1.8.0_401] - Execução do instalador "
                                                      L"em andamento")));

    const fs::path records = demo.folder() / "instalacoes";
    // The driver's parameters are split on spaces except inside the destination path, which
    // reaches the installer as one argument.
    EXPECT_THAT(recordedArguments(records / "driver-token-demo.args"),
                ElementsAre("/S", "/LANG=pt-BR", "/D=C:\\Arquivos de Programas\\Fabricante Demo"));
    EXPECT_THAT(recordedArguments(records / "java.args"), ElementsAre("/s", "STATIC=1", "SPONSORS=0"));

    // With the chains installed, a new analysis finds them all in place.
    RecordingPrinter again;
    // The fixes put the two certificates and the chain into the platform's stores, so all five
    // files now succeed and no CertificateChainBacklog is proposed, although other fixes may still
    // be.
    const EnvironmentAnalysisResult second = runEnvironmentAnalysis(again);
    EXPECT_EQ(count(again.calls, L"success:[SUCESSO]"), 5u);
    for (const auto& item : second.items) {
        EXPECT_EQ(dynamic_cast<const CertificateChainBacklog*>(item.get()), nullptr) << item->title();
    }
}

}  // namespace
}  // namespace velko::installer::application
