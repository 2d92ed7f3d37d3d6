#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detection/BrowserProbe.h"
#include "detection/CatalogueRecords.h"
#include "detection/CertChainDetector.h"
#include "detection/InstalledSoftware.h"
#include "detection/JREDetector.h"
#include "detection/OsProbe.h"
#include "installer/EnvironmentAnalysis.h"
#include "installer/InstallerCatalogue.h"

namespace velko::installer::application {

// What the report needs to know of an opened token.
class TokenState {
public:
    virtual ~TokenState() = default;
    virtual bool isUserPinLocked() = 0;
    // 2: RSA keys of 2048 bits or more; 1: smaller ones only; other: none.
    virtual int getKeySizeClass() = 0;
};

// What the Java section reports: the runtimes found and the vendor's answer.
struct JavaFindings {
    std::vector<detection::JRE_INSTANCE> instances;
    bool outdated = true;
    std::wstring latestVersion;
    std::wstring downloadUrl;
};

// The probes the analysis asks, one function each, so that the report can be
// produced over any machine. system() gives the real ones.
struct AnalysisProbes {
    std::function<detection::OS_DETAIL()> osVersion;
    std::function<void(const std::function<void(detection::OS_UPDATE)>&)> forEachOsUpdate;
    std::function<detection::INSTALLED_BROWSERS()> browsers;
    // Sets up a client on the chain directory at the URL, calls opened() once
    // it is set up, then walks the directory and reports each chain file, or
    // that it was skipped.
    std::function<void(const std::wstring& url, const std::function<void()>& opened,
                       const detection::RemoteChainCallback&, const detection::SkippedChainCallback&)>
        forEachRemoteChain;
    std::function<InstallerCatalogue()> fetchCatalogue;
    std::function<detection::Hardware(const std::vector<detection::Hardware>&)> identifyHardware;
    std::function<detection::INSTALLED_SOFTWARE(const detection::RegistryUninstall&)> findInstalledSoftware;
    // Opens the token through the module at that path;
    // signer::InitializationException when the module finds no usable token.
    std::function<std::unique_ptr<TokenState>(const std::string& modulePath)> openToken;
    std::function<JavaFindings()> detectJava;
    // The pause after each chain file, which spaces out the report; it ends
    // early once the program's stop is requested.
    std::function<void(std::chrono::milliseconds)> pause;

    static AnalysisProbes system();
};

// runEnvironmentAnalysis over the given probes.
EnvironmentAnalysisResult runEnvironmentAnalysis(Printer& printer, const AnalysisProbes& probes);

}  // namespace velko::installer::application
