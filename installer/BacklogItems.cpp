/*
 * Carries out the three kinds of fix the analysis can propose: adding the certificates of a chain
 * file to the system repository, and downloading and starting a driver or Java installer through
 * downloadAndRunInstaller. Each run checks where its input came from before it changes or
 * downloads anything, and reports any refusal by throwing a std::runtime_error. title() appends
 * notePart() to a fixed wording, and progressLabel() gives the shorter text shown while the item
 * runs.
 */
#include "installer/BacklogItems.h"

#include <stdexcept>
#include <vector>

#include "foundation/Globals.h"
#include "installer/AnalysisText.h"
#include "installer/InstallerDownload.h"
#include "signer/SystemRepository.h"

namespace velko::installer::application {
namespace {

std::wstring subjectOf(const signer::Certificate& certificate) {
    return displayText(signer::nameToString(certificate.getSubjectName()));
}

// The runner reads exception texts as UTF-8.
[[noreturn]] void fail(const char* message) {
    throw std::runtime_error(message);
}

// The client verifies every https peer and never follows an https request
// to http, so the scheme is what tells a verified download.
bool isHttps(const std::wstring& url) { return hasUrlScheme(url, L"https"); }

void requireHttpsInstaller(const std::wstring& location) {
    if (!isHttps(location)) fail("Instalador sem conexão segura (https): não executado");
}

}  // namespace

CertificateChainBacklog::CertificateChainBacklog(const detection::ChainOrCertificate& record, bool verifiedOrigin_)
    : chain(record.chain), certificate(record.certificate), name(record.name), verifiedOrigin(verifiedOrigin_) {}

void CertificateChainBacklog::run(ProgressNotifier& /*notifier*/) {
    // Chain certificates go first, in chain order, then the single certificate, so a record
    // holding both adds all of them.
    std::vector<signer::Certificate> toAdd;
    if (chain) {
        toAdd.insert(toAdd.end(), chain->begin(), chain->end());
    }
    if (certificate) {
        toAdd.push_back(*certificate);
    }
    if (toAdd.empty()) {
        fail("Arquivo sem certificado: nada a instalar");
    }
    // Every certificate is checked before the repository is opened, so one root from an unverified
    // origin stops the whole record with nothing added.
    if (!verifiedOrigin) {
        for (const signer::Certificate& c : toAdd) {
            if (c.isRoot()) {
                fail("Certificado raiz recebido sem conexão segura (https): não instalado");
            }
        }
    }
    signer::SystemRepository repository;
    for (const signer::Certificate& c : toAdd) {
        // If the repository throws for one certificate, the ones before it in toAdd have already
        // been handed to it.
        repository.addCertificate(c);
    }
}

std::wstring CertificateChainBacklog::title() const {
    // The wording follows whether a chain object is present, even an empty one, not what
    // progressLabel() finds in it.
    const std::wstring opening = chain ? L"Instalação da cadeia de certificado [" : L"Instalação do certificado [";
    return opening + name + L"]" + notePart();
}

std::wstring CertificateChainBacklog::progressLabel() const {
    if (chain && !chain->empty()) {
        return L"Adicionando cadeia de certificados a partir do emissor: " + subjectOf(chain->first());
    }
    if (certificate) {
        return L"Adicionando certificado do emissor: " + subjectOf(*certificate);
    }
    return {};
}

DriverBacklog::DriverBacklog(std::wstring name_, std::wstring location_, std::wstring parameters_,
                             bool verifiedOrigin_)
    : name(std::move(name_)),
      location(std::move(location_)),
      parameters(std::move(parameters_)),
      verifiedOrigin(verifiedOrigin_) {}

void DriverBacklog::run(ProgressNotifier& notifier) {
    // The catalogue's origin is checked first, then the installer's own scheme; either failure
    // throws before downloadAndRunInstaller is reached.
    if (!verifiedOrigin) fail("Lista de instaladores recebida sem conexão segura (https): instalador não executado");
    requireHttpsInstaller(location);
    downloadAndRunInstaller(notifier, location, parameters);
}

std::wstring DriverBacklog::title() const {
    return progressLabel() + notePart();
}

std::wstring DriverBacklog::progressLabel() const {
    return L"Instalação do driver: [" + name + L"]";
}

JavaBacklog::JavaBacklog(std::wstring location_, std::wstring version_)
    : location(std::move(location_)), version(std::move(version_)) {}

void JavaBacklog::run(ProgressNotifier& notifier) {
    // Only the scheme of Java's location is checked, because this item carries no catalogue
    // origin.
    requireHttpsInstaller(location);
    downloadAndRunInstaller(notifier, location, L"/s STATIC=1 SPONSORS=0");
}

std::wstring JavaBacklog::title() const {
    return L"Instalação da versão mais recente do Java: [" + version + L"]" + notePart();
}

std::wstring JavaBacklog::progressLabel() const {
    return L"Instalação do Java: [" + version + L"]";
}

}  // namespace velko::installer::application
