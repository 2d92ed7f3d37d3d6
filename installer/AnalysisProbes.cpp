/*
 * Fills an AnalysisProbes with the real machine's probes. Most fields point straight at detection
 * functions; chain walking, token opening, Java detection and pausing are wrapped in lambdas. A
 * token is opened through openCatalogueModule and kept inside a private TokenState that forwards
 * the report's questions to it.
 */
#include "installer/AnalysisProbes.h"

#include <iostream>
#include <optional>
#include <stdexcept>

#include "detection/CryptoHardware.h"
#include "foundation/StopRequest.h"
#include "net/HttpClientDownloader.h"
#include "signer/HardwareRepository.h"

namespace velko::installer::application {
namespace {

// Owns the opened hardware repository for as long as the TokenState lives, and answers both
// questions by forwarding to it.
class RepositoryTokenState final : public TokenState {
public:
    explicit RepositoryTokenState(signer::HardwareRepository repository) : repository_(std::move(repository)) {}
    bool isUserPinLocked() override { return repository_.isUserPinLocked(); }
    int getKeySizeClass() override { return repository_.getKeySizeClass(); }

private:
    signer::HardwareRepository repository_;
};

}  // namespace

AnalysisProbes AnalysisProbes::system() {
    AnalysisProbes probes;
    probes.osVersion = detection::getOsVersion;
    probes.forEachOsUpdate = detection::forEachOsUpdate;
    probes.browsers = detection::getBrowsers;
    probes.forEachRemoteChain = [](const std::wstring& url, const std::function<void()>& opened,
                                   const detection::RemoteChainCallback& callback,
                                   const detection::SkippedChainCallback& skipped) {
        // The optional lets the client's constructor be caught on its own: any std::exception from
        // it becomes one runtime_error with a fixed message, whatever its cause.
        std::optional<net::HttpClientDownloader> directory;
        try {
            directory.emplace(url);
        } catch (const std::exception&) {
            throw std::runtime_error("Error setting HTTP Connection for this url");
        }
        directory->setTimeout(60000);
        // opened() runs only after the client is made and its timeout set, so a URL that cannot be
        // set up throws before opened() is ever called.
        opened();
        detection::forEachRemoteChain(*directory, callback, skipped);
    };
    probes.fetchCatalogue = fetchInstallerCatalogue;
    probes.identifyHardware = detection::detectCryptoHardware;
    probes.findInstalledSoftware = detection::findInstalledSoftware;
    probes.openToken = [](const std::string& modulePath) -> std::unique_ptr<TokenState> {
        // Exceptions from openCatalogueModule, such as the one for a module with no usable token,
        // pass to the caller unchanged.
        return std::make_unique<RepositoryTokenState>(openCatalogueModule(modulePath));
    };
    probes.detectJava = [] {
        // The detector is given standard error as its output stream; each instance it reports is
        // appended in the order it is reported.
        const detection::JREDetector detector(std::cerr);
        JavaFindings findings;
        detector.forEachInstance(
            [&](const detection::JRE_INSTANCE& instance) { findings.instances.push_back(instance); });
        findings.outdated = detector.isOutdated();
        findings.latestVersion = detector.getLatestVersion();
        findings.downloadUrl = detector.getDownloadUrl();
        return findings;
    };
    // Ends early once the program's stop is requested, so a stopped analysis does not sit out the
    // full spacing.
    probes.pause = [](std::chrono::milliseconds duration) { waitUnlessStopped(duration); };
    return probes;
}

}  // namespace velko::installer::application
