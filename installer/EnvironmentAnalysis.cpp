/*
 * Runs the six report sections in a fixed order and collects the proposed fixes and failed section
 * titles into an EnvironmentAnalysisResult. Each section probes the computer through
 * AnalysisProbes and prints through a SectionPrinter wrapped around the caller's Printer. The
 * sections share state: operatingSystem fills os_, which the token section later matches against
 * catalogue variants and library entries, and progress_ carries the bar across the chain files.
 * The bar reaches 0.0375 after the browsers, 0.925 after the last chain file, 0.9375 to 0.9625
 * within the token section and 1.0 at the end. A Stopped exception ends the whole run; any other
 * exception only ends its section.
 */
#include "installer/EnvironmentAnalysis.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "foundation/Globals.h"
#include "foundation/Logger.h"
#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "installer/AnalysisProbes.h"
#include "installer/AnalysisText.h"
#include "installer/BacklogItems.h"
#include "signer/Exceptions.h"

namespace velko::installer::application {
namespace {

constexpr const char* kSource = "EnvironmentAnalysis";
// The line the chain section's failures have always been logged with.
constexpr int kChainFailureLine = 155;

// Each title is printed as the section heading and, when that section fails, is also recorded in
// failedSections.
const wchar_t* const kTitleOs = L"Sistema Operacional";
const wchar_t* const kTitleUpdates = L"Atualizações";
const wchar_t* const kTitleBrowsers = L"Navegadores";
const wchar_t* const kTitleChains = L"Cadeias de Certificados";
const wchar_t* const kTitleToken = L"Detecção de Token/Cartão";
const wchar_t* const kTitleJava = L"Instalações de Java";

// Forwards to the report's printer and remembers an open list or table, so
// that a section that fails inside one can still close it.
class SectionPrinter final : public Printer {
public:
    // Holds the caller's printer by reference, so that printer must outlive this object; only one
    // list flag and one table flag are kept.
    explicit SectionPrinter(Printer& inner) : inner_(inner) {}

    void title(const wchar_t* text) override { inner_.title(text); }
    void separator() override { inner_.separator(); }
    void keyValue(const wchar_t* key, const std::wstring& value, int status) override {
        inner_.keyValue(key, value, status);
    }
    void beginList() override {
        inner_.beginList();
        listOpen_ = true;
    }
    void listItem(const std::wstring& text) override { inner_.listItem(text); }
    void endList() override {
        // Cleared before the inner call, so closeOpenBlock does not retry an endList that threw.
        listOpen_ = false;
        inner_.endList();
    }
    void beginTable(const std::vector<const wchar_t*>& headers) override {
        inner_.beginTable(headers);
        tableOpen_ = true;
    }
    void tableRow(const std::vector<std::wstring>& cells) override { inner_.tableRow(cells); }
    void endTable() override {
        tableOpen_ = false;
        inner_.endTable();
    }
    void success(const wchar_t* text) override { inner_.success(text); }
    void failure(const wchar_t* text) override { inner_.failure(text); }
    void progress(float value) override { inner_.progress(value); }
    void endItem() override { inner_.endItem(); }

    // Called by guarded after a failure: an open list is ended before an open table, and a block
    // that was never opened is left alone.
    void closeOpenBlock() {
        if (listOpen_) endList();
        if (tableOpen_) endTable();
    }

private:
    Printer& inner_;
    bool listOpen_ = false;
    bool tableOpen_ = false;
};

// Every narrow text from a probe goes through here: converted for display, then HTML-escaped
// before the printer sees it.
std::wstring shown(const std::string& narrow) {
    return htmlEscape(displayText(narrow));
}

std::wstring joinShown(const std::vector<std::string>& texts) {
    std::wstring joined;
    for (const std::string& text : texts) {
        // The separator is added only once something has been written, so {"a", "b"} gives "a, b"
        // and an empty vector gives an empty string.
        if (!joined.empty()) joined += L", ";
        joined += shown(text);
    }
    return joined;
}

// "/C=BR/O=X/CN=Y" as "C=BR<br>O=X<br>CN=Y", the values escaped.
std::wstring issuedTo(const signer::Certificate& certificate) {
    std::wstring text = shown(signer::nameToString(certificate.getSubjectName()));
    // Only the leading slash is dropped, so the first field does not start with a break; every
    // later slash becomes <br>.
    if (!text.empty() && text.front() == L'/') text.erase(0, 1);
    std::wstring out;
    for (const wchar_t c : text) {
        if (c == L'/') {
            out += L"<br>";
        } else {
            out += c;
        }
    }
    return out;
}

// The certificate a chain file is described by: the head of its chain, or
// its single certificate; null when the file brought neither.
const signer::Certificate* describedCertificate(const detection::ChainOrCertificate& record) {
    // A chain object takes precedence: when it is present but empty the result is null, even if
    // the record also holds a single certificate.
    if (record.chain) {
        return record.chain->empty() ? nullptr : &record.chain->certificates.front();
    }
    return record.certificate.get();
}

bool isVerifiedHttps(const std::wstring& url) { return hasUrlScheme(url, L"https"); }

class Analysis {
public:
    // The printer is wrapped so that guarded can close any block a failing section left open.
    Analysis(Printer& printer, const AnalysisProbes& probes) : printer_(printer), probes_(probes) {}

    EnvironmentAnalysisResult run() {
        // Once the window is gone nobody reads the report: the run ends
        // before the next section.
        for (void (Analysis::*section)() :
             {&Analysis::operatingSystem, &Analysis::updates, &Analysis::browsers, &Analysis::chains,
              &Analysis::token, &Analysis::java}) {
            // Checked before each section, so a stop request lets the current section finish and
            // prevents the next one from starting.
            throwIfStopRequested();
            (this->*section)();
        }
        // The bar is set to full and the report closed even when sections failed.
        printer_.progress(1.0f);
        printer_.separator();
        return std::move(result_);
    }

private:
    // Runs one section's body. A failure closes what the body left open,
    // prints the failure line and is recorded; the report goes on with the
    // next section, keeping the fixes found so far.
    template <typename Body>
    bool guarded(const wchar_t* sectionTitle, int logLine, Body&& body) {
        try {
            body();
            return true;
        } catch (const Stopped&) {
            throw;  // not the section's failure: the whole run ends
        } catch (const std::exception& e) {
            logFailure(e, kSource, logLine);
            // Open blocks are closed first, so the failure line is printed outside any list or
            // table the body opened.
            printer_.closeOpenBlock();
            printer_.failure(shown(e.what()).c_str());
            // Only the token section reads the return value, which it records as
            // hardwareSectionFailed.
            result_.failedSections.emplace_back(sectionTitle);
            return false;
        }
    }

    void operatingSystem() {
        printer_.title(kTitleOs);
        guarded(kTitleOs, __LINE__, [&] {
            // os_ is assigned before printing, so a failure while printing still leaves it for the
            // token section; if osVersion itself throws, os_ keeps its default values.
            os_ = probes_.osVersion();
            printer_.keyValue(L"Tipo:", shown(os_.operatingSystem), 0);
            printer_.keyValue(L"Versão de Marketing:", shown(os_.versionName), 0);
            printer_.keyValue(L"Service Pack:", std::to_wstring(os_.servicePack), 0);
            printer_.keyValue(L"Arquitetura:", std::to_wstring(os_.architecture), 0);
        });
        // The separator and progress step come after guarded, so they are printed whether or not
        // the section failed.
        printer_.separator();
        printer_.progress(0.0125f);
    }

    void updates() {
        printer_.title(kTitleUpdates);
        guarded(kTitleUpdates, __LINE__, [&] {
            printer_.beginList();
            probes_.forEachOsUpdate([&](detection::OS_UPDATE update) { printer_.listItem(htmlEscape(update.text)); });
            printer_.endList();
        });
        printer_.progress(0.025f);
    }

    void browsers() {
        printer_.title(kTitleBrowsers);
        guarded(kTitleBrowsers, __LINE__, [&] {
            const detection::INSTALLED_BROWSERS installed = probes_.browsers();
            printer_.beginTable({L"Nome", L"Versão", L"Padrão?"});
            for (const auto& [id, version] : installed.versions) {
                const auto& names = detection::browserDisplayNames;
                // An id outside browserDisplayNames gives an empty name cell instead of an
                // out-of-range read.
                const bool known = id >= 0 && static_cast<std::size_t>(id) < names.size();
                printer_.tableRow({known ? names[static_cast<std::size_t>(id)] : L"", htmlEscape(version),
                                   id == installed.defaultBrowser ? L"&#10003;" : L""});
            }
            printer_.endTable();
        });
        printer_.progress(0.0375f);
    }

    void chains() {
        printer_.title(kTitleChains);
        // Reset to where the browsers section left the bar, so chain steps start from 0.0375.
        progress_ = 0.0375f;
        const std::wstring url = prefixWithDownloadBase(L"/cadeias/");
        // The origin is judged once, from the scheme of the chains URL, and passed to every
        // CertificateChainBacklog this section proposes.
        const bool verified = isVerifiedHttps(url);
        guarded(kTitleChains, kChainFailureLine, [&] {
            probes_.forEachRemoteChain(
                url, [] { logMessage("Programa VelkoInstaller iniciou sem erros."); },
                [&](std::uint64_t total, detection::ChainOrCertificate& record,
                    detection::CertValidation& validation) { chainFile(total, record, validation, verified); },
                // A skipped file has no block in the report, but it counts
                // in the total, so it takes its step of the bar.
                [&](std::uint64_t total, const std::wstring&) { chainStep(total); });
        });
        printer_.separator();
    }

    void chainFile(std::uint64_t total, const detection::ChainOrCertificate& record,
                   const detection::CertValidation& validation, bool verified) {
        // A short pause per file, then a stop check: a Stopped thrown here passes through guarded
        // and ends the run between files.
        probes_.pause(std::chrono::milliseconds(100));
        throwIfStopRequested();
        const signer::Certificate* certificate = describedCertificate(record);
        if (certificate == nullptr) {
            // Nothing readable came with the file: there is nothing to
            // describe or to install.
            printer_.failure(L"[ARQUIVO SEM CERTIFICADO]");
        } else {
            // Everything that can fail is read before anything is printed or
            // proposed, so one bad file cannot leave a half-written block.
            const std::wstring subject = issuedTo(*certificate);
            const std::wstring serial = shown(certificate->getSerialNumber());
            const int status = validation.status;
            if (status == 0 || status == 3) {
                printer_.success(L"[SUCESSO]");
            } else if (status == detection::CertValidation::PartialChain) {
                printer_.failure(L"[CADEIA INCOMPLETA]");
                // A partial chain is proposed for installing only when the file brought a chain; a
                // single certificate with this status gets no item.
                if (record.chain) result_.items.push_back(std::make_shared<CertificateChainBacklog>(record, verified));
            } else {
                printer_.failure(L"[REQUER INSTALAÇÃO]");
                result_.items.push_back(std::make_shared<CertificateChainBacklog>(record, verified));
            }
            printer_.keyValue(L"Emitido para:", subject, 0);
            printer_.keyValue(L"Número Serial:", serial, 0);
        }
        // The file name line and the bar step come for every file, including one with no
        // certificate.
        printer_.keyValue(L"Do arquivo:", htmlEscape(record.name), 0);
        printer_.endItem();
        chainStep(total);
    }

    void chainStep(std::uint64_t total) {
        // Each file takes an equal share of 0.8875: with total 10 a step adds 0.08875, and after
        // the tenth file the bar stands at 0.925. With total 0 the bar is printed unchanged.
        if (total > 0) progress_ += 0.8875f / static_cast<float>(total);
        printer_.progress(progress_);
    }

    void token() {
        printer_.title(kTitleToken);
        // Where the catalogue came from decides whether its installers may run.
        const bool catalogueVerified = isVerifiedHttps(prefixWithDownloadBase(L"/config.txt"));
        const bool ok = guarded(kTitleToken, __LINE__, [&] {
            const InstallerCatalogue catalogue = probes_.fetchCatalogue();
            printer_.progress(0.9375f);
            const detection::Hardware hardware = probes_.identifyHardware(catalogue.hardwares);
            if (hardware.isNone()) {
                // With no device found, the ATRs the probe reported are still listed, and nothing
                // is proposed.
                printer_.keyValue(L"Hardware Encontrado?", L"NÃO", 2);
                printer_.keyValue(L"ATRs encontrados:", joinShown(hardware.atrs), 0);
            } else if (hardware.isAmbiguous()) {
                printer_.keyValue(L"Hardware Encontrado?", L"SIM (PORÉM MAIS DE UM CONECTADO)", 2);
                // An ambiguous answer sets only the type, leaves the other hardware fields empty
                // and proposes no driver.
                result_.hardware.type = "ambiguous";
            } else {
                foundHardware(catalogue, hardware, catalogueVerified);
            }
        });
        // Any failure in the body marks the hardware result as not an answer, including one from
        // device() other than an initialization failure.
        result_.hardwareSectionFailed = !ok;
        printer_.separator();
    }

    void foundHardware(const InstallerCatalogue& catalogue, const detection::Hardware& hardware,
                       bool catalogueVerified) {
        printer_.keyValue(L"Hardware Encontrado? ", L"SIM", 1);
        printer_.keyValue(L"Fabricante:", shown(hardware.manufacturer), 0);
        printer_.keyValue(L"Modelo:", shown(hardware.model), 0);
        printer_.keyValue(L"Tipo:", shown(hardware.type), 0);
        printer_.keyValue(L"Requer:", joinShown(hardware.requires), 0);

        // The result is filled before the installer checks, so it is kept even if a later probe
        // throws.
        result_.hardware.manufacturer = hardware.manufacturer;
        result_.hardware.model = hardware.model;
        result_.hardware.type = hardware.type;
        // The library is looked up by the operating system family read in the OS section; with no
        // entry, result_.hardware.library stays empty.
        const auto library = hardware.library.find(os_.operatingSystem);
        if (library != hardware.library.end()) result_.hardware.library = library->second;

        bool probeDevice = false;
        for (const Installer* variant : matchingVariants(catalogue, hardware)) {
            const detection::INSTALLED_SOFTWARE software = probes_.findInstalledSoftware(variant->registryUninstall);
            const std::wstring& name = variant->registryUninstall.softwareName;
            const std::wstring key = L"A aplicação [" + htmlEscape(name) + L"] precisa de instalação? ";
            printer_.keyValue(key.c_str(), software.needsInstall ? L"SIM" : L"NÃO", software.needsInstall ? 2 : 1);
            if (software.needsInstall) {
                // The variant's location goes through prefixWithDownloadBase before it is stored;
                // DriverBacklog::run later decides whether it may run.
                result_.items.push_back(std::make_shared<DriverBacklog>(
                    name, prefixWithDownloadBase(toWide(variant->location)), toWide(variant->parameters),
                    catalogueVerified));
                printer_.keyValue(L"Existe uma versão anterior instalada? ",
                                  software.found ? L"SIM (" + htmlEscape(software.version) + L")" : L"NÃO", 0);
            }
            // The device is probed when some application is already installed or an older version
            // is present; if every variant needs a fresh install, or none matched, probing is
            // skipped.
            if (!software.needsInstall || software.found) probeDevice = true;
        }
        printer_.progress(0.95f);

        if (probeDevice) device(hardware);
        printer_.progress(0.9625f);
    }

    // For each required application in order, its first variant that fits
    // this computer.
    std::vector<const Installer*> matchingVariants(const InstallerCatalogue& catalogue,
                                                   const detection::Hardware& hardware) const {
        // Requirements are visited in the hardware's order; a requirement with no catalogue group,
        // or with no variant that fits, adds nothing.
        std::vector<const Installer*> matched;
        for (const std::string& required : hardware.requires) {
            const auto group = catalogue.installers.find(required);
            if (group == catalogue.installers.end()) continue;
            for (const Installer& variant : group->second) {
                // A variant fits only when the OS family, the marketing version name and the
                // architecture all match os_.
                const bool fits = variant.operatingSystem == os_.operatingSystem &&
                                  std::find(variant.versions.begin(), variant.versions.end(), os_.versionName) !=
                                      variant.versions.end() &&
                                  variant.architecture == os_.architecture;
                if (fits) {
                    matched.push_back(&variant);
                    break;
                }
            }
        }
        return matched;
    }

    void device(const detection::Hardware& hardware) {
        HardwareDetection& found = result_.hardware;
        try {
            // Uses the library chosen in foundHardware, which is empty when the catalogue lists
            // none for this OS family.
            const std::unique_ptr<TokenState> token = probes_.openToken(found.library);
            found.moduleUsable = true;
            found.pinLocked = token->isUserPinLocked();
            printer_.keyValue(L"Dispositivo bloqueado? ", found.pinLocked ? L"SIM" : L"NÃO", found.pinLocked ? 2 : 1);
            // A device barred from version 2 is reported as V1 without asking the token for its
            // key-size class.
            if (hardware.unauthorizedV2) {
                found.v2Supported = false;
                printer_.keyValue(L"Modelo suportado pelo dispositivo? ", L"V1", 2);
            } else {
                const int keySizeClass = token->getKeySizeClass();
                found.v2Supported = keySizeClass == 2;
                // Class 2 reads V2 with status 1; class 1 reads V1 and any other value reads
                // (Nenhum), both with status 2.
                printer_.keyValue(L"Modelo suportado pelo dispositivo:",
                                  keySizeClass == 2   ? L"V2"
                                  : keySizeClass == 1 ? L"V1"
                                                      : L"(Nenhum)",
                                  keySizeClass == 2 ? 1 : 2);
            }
        } catch (const signer::InitializationException& e) {
            // Only an initialization failure is handled here, and the section goes on; any other
            // exception reaches guarded and fails the whole token section.
            VELKO_LOG_FAILURE(e);
            printer_.failure(L"Dispositivo não está inicializado ou não é reconhecível");
            found.moduleUsable = false;
        }
    }

    void java() {
        printer_.title(kTitleJava);
        guarded(kTitleJava, __LINE__, [&] {
            const JavaFindings findings = probes_.detectJava();
            for (const detection::JRE_INSTANCE& instance : findings.instances) {
                printer_.keyValue(L"Versão:", htmlEscape(instance.version), 0);
                printer_.keyValue(L"Local instalado:", htmlEscape(instance.path), 0);
                printer_.keyValue(L"Mais Recente?", instance.isLatest ? L"SIM" : L"NÃO", instance.isLatest ? 1 : 0);
                printer_.endItem();
            }
            // Without the vendor's answer there is no version to compare with
            // and nothing to install: say so instead of proposing a fix that
            // cannot run.
            const bool latestKnown = !findings.latestVersion.empty() && findings.latestVersion != L"--" &&
                                     !findings.downloadUrl.empty();
            // latestKnown needs a non-empty version other than "--" and a download URL; the same
            // test decides both this line and the proposal below.
            if (findings.outdated && !latestKnown) {
                printer_.keyValue(L"Java Atualizado?", L"DESCONHECIDO", 0);
            } else {
                printer_.keyValue(L"Java Atualizado?", findings.outdated ? L"NÃO" : L"SIM", findings.outdated ? 2 : 1);
            }
            printer_.keyValue(L"ORACLE RECOMENDA A INSTALAÇÃO DA VERSÃO: ", htmlEscape(findings.latestVersion), 0);
            if (findings.outdated && latestKnown) {
                result_.items.push_back(std::make_shared<JavaBacklog>(findings.downloadUrl, findings.latestVersion));
            }
        });
    }

    SectionPrinter printer_;
    const AnalysisProbes& probes_;
    EnvironmentAnalysisResult result_;
    // Filled by operatingSystem and read by the token section; it stays default-constructed if the
    // OS probe fails.
    detection::OS_DETAIL os_;
    float progress_ = 0.0375f;
};

}  // namespace

// Each call builds a fresh Analysis, so no result or progress carries over between runs.
EnvironmentAnalysisResult runEnvironmentAnalysis(Printer& printer, const AnalysisProbes& probes) {
    return Analysis(printer, probes).run();
}

EnvironmentAnalysisResult runEnvironmentAnalysis(Printer& printer) {
    return runEnvironmentAnalysis(printer, AnalysisProbes::system());
}

}  // namespace velko::installer::application
