#include "detection/CertChainDetector.h"

#include <optional>
#include <sstream>
#include <stdexcept>

#include "foundation/Logger.h"
#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepository.h"

namespace velko::detection {
namespace {

constexpr const char* kSource = "CertChainDetector";
// The line the error of a certificate missing from the stores has always
// named; readers of the log know it by that.
constexpr int kNotInstalledLine = 69;

bool endsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The file name for the log, on one line whatever the listing put in the link.
std::string nameForLog(const std::wstring& path) {
    std::string name = toNarrow(path);
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return name;
}

void skipFile(const std::string& reason, const std::wstring& path, int line) {
    logError("Arquivo de cadeia ignorado (" + reason + "): " + nameForLog(path), kSource, line);
}

// The whole body, or nothing when the transfer broke off or the body is larger
// than a chain file can be.
std::optional<std::string> readCapped(std::istream& body, std::string& reason) {
    std::string bytes;
    char buffer[8192];
    while (body.read(buffer, sizeof buffer) || body.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(body.gcount()));
        if (bytes.size() > maxChainFileSize) {
            reason = "maior que o limite";
            return std::nullopt;
        }
    }
    if (body.bad()) {
        reason = "transferência interrompida";
        return std::nullopt;
    }
    return bytes;
}

enum class FileKind { Bundle, Single, Other };

// Case-sensitive, as the walk's patterns are.
FileKind kindOf(const std::wstring& path) {
    if (endsWith(path, L".p7b")) return FileKind::Bundle;
    if (endsWith(path, L".crt") || endsWith(path, L".cer")) return FileKind::Single;
    return FileKind::Other;
}

// The file read as what its name says, or nothing (logged) when it is not
// one: a bad file must not keep the other chains from being checked.
std::optional<ChainOrCertificate> readChainFile(const std::wstring& path, FileKind kind,
                                                const net::Metadata& metadata, std::istream& body) {
    if (metadata.statusCode < 200 || metadata.statusCode > 299) {
        skipFile("resposta HTTP " + std::to_string(metadata.statusCode), path, __LINE__);
        return std::nullopt;
    }
    std::string reason;
    const std::optional<std::string> bytes = readCapped(body, reason);
    if (!bytes) {
        skipFile(reason, path, __LINE__);
        return std::nullopt;
    }
    if (bytes->empty()) {
        skipFile("vazio", path, __LINE__);
        return std::nullopt;
    }
    ChainOrCertificate item;
    item.name = path;
    if (kind == FileKind::Bundle) {
        std::istringstream der(*bytes);
        signer::CertificateChain chain = signer::readPkcs7Certificates(der);
        if (chain.empty()) {
            skipFile("não é um pacote PKCS#7 de certificados", path, __LINE__);
            return std::nullopt;
        }
        item.chain = std::make_shared<signer::CertificateChain>(std::move(chain));
        return item;
    }
    try {
        item.certificate = std::make_shared<signer::Certificate>(signer::Certificate::fromBase64(*bytes));
    } catch (const std::invalid_argument&) {
        // The factory's text quotes the whole body; the log gets the name only.
        skipFile("não é um certificado", path, __LINE__);
        return std::nullopt;
    }
    return item;
}

}  // namespace

std::int32_t validateChain(const signer::Certificate& certificate, signer::Repository& repository) {
    try {
        const signer::Certificate found = repository.findByFingerprint(certificate.getFingerprint());
        const signer::CertificateChain chain = repository.getChain(found);
        switch (chain.kind) {
            case signer::CertificateChain::Complete:
            case signer::CertificateChain::NotValidInTime:
                return CertValidation::Valid;
            case signer::CertificateChain::Partial:
                return CertValidation::PartialChain;
            default:
                return CertValidation::Invalid;
        }
    } catch (const signer::CertificateNotFoundException& e) {
        logFailure(e, kSource, kNotInstalledLine);
        return CertValidation::NotInstalled;
    }
}

void forEachRemoteChain(net::HttpClientDownloader& directory, const RemoteChainCallback& callback,
                        const SkippedChainCallback& skipped) {
    signer::SystemRepository repository;
    directory.forEachFile(L"*.p7b,*.crt,*.cer", [&](std::uint64_t total, const std::wstring& path,
                                                    const net::Metadata& metadata, std::istream& body) {
        throwIfStopRequested();
        const FileKind kind = kindOf(path);
        std::optional<ChainOrCertificate> item;
        if (kind != FileKind::Other) item = readChainFile(path, kind, metadata, body);
        if (!item) {
            if (skipped) skipped(total, path);
            return;
        }
        const signer::Certificate& checked = item->chain ? item->chain->certificates.front() : *item->certificate;
        CertValidation validation(validateChain(checked, repository));
        callback(total, *item, validation);
    });
}

}  // namespace velko::detection
