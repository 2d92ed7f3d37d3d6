/*
 * Exports a certificate together with its private key from the system repository, and saves such
 * an archive to disk. `exportCertificateToArchive` never lets an exception out: each failure
 * becomes a Portuguese message, and the archive is reset to an empty one. Its archive is what
 * `saveArchiveToFile` takes. That function serialises the archive in memory first and then writes
 * it in one atomic step with owner-only permissions. `localPathOf` turns a file dialog's URL into
 * the path used on both sides.
 */
#include "gui/ArchiveExport.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <sstream>
#include <typeinfo>

#include <QUrl>

#include "foundation/TextConversion.h"
#include "gui/CertificateDetailModelSupport.h"
#include "platform/CertStoreFiles.h"
#include "signer/Certificate.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepository.h"

namespace velko::gui {
namespace {

std::wstring wideOf(const std::string& libraryText) { return fromLibraryText(libraryText).toStdWString(); }

// The exception's dynamic type as the compiler's type information names it,
// readable ("velko::signer::CertificateNotFoundException").
std::string typeNameOf(const std::exception& e) {
    // `__cxa_demangle` allocates its result with malloc, so the unique_ptr frees it with
    // `std::free`; a nonzero status or a null result falls back to the raw mangled name.
    const char* mangled = typeid(e).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                         &std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

std::wstring cannotWrite(const std::string& path, int error) {
    // `strerror` text is in the locale's encoding, hence `fromLocal8Bit` rather than the UTF-8
    // conversion used for the path.
    return (QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                .arg(QString::fromStdString(path), QString::fromLocal8Bit(std::strerror(error))))
        .toStdWString();
}

}  // namespace

ArchiveExportResult exportCertificateToArchive(const std::wstring& fingerprint) {
    ArchiveExportResult result;
    try {
        signer::SystemRepository repository;
        // The fingerprint is normalised before lookup, so any of its accepted text forms finds the
        // same certificate.
        const signer::Certificate certificate =
            repository.findByFingerprint(signer::normalizeFingerprint(toNarrow(fingerprint)));
        result.archive = repository.exportArchive(certificate);
        // Success returns here with an empty message; every catch below falls through to the reset
        // at the end.
        return result;
    } catch (const signer::CertificateHasNoAssociatedPrivateKeyException&) {
        result.message = L"O certificado selecionado não possui chave privada associada.";
    } catch (const signer::PrivateKeyIsNotExtractableException&) {
        result.message = L"A chave privada associada a este certificado está marcada como não-exportável.";
    } catch (const signer::CertificateExtractionException& e) {
        result.message = L"Não foi possível extrair certificado: " + wideOf(e.what()) + L".";
    } catch (const std::exception& e) {
        result.message = L"Exceção genérica (" + wideOf(typeNameOf(e)) + L"): " + wideOf(e.what()) + L".";
    } catch (...) {
        result.message = L"Exceção desconhecida.";
    }
    // Whatever the export left half-built is replaced by an empty archive, so a failed result
    // never carries partial content.
    result.archive = signer::ArchiveRepository();
    return result;
}

std::wstring saveArchiveToFile(signer::ArchiveRepository& archive, const std::wstring& path,
                               const std::wstring& passPhrase, bool replace) {
    try {
        // Serialised first: an archive that cannot be saved leaves no file behind.
        std::ostringstream der(std::ios::binary);
        // Serialisation can throw before any file is touched.
        archive.save(passPhrase, der);
        const std::string bytes = der.str();

        // A private key inside: readable by its owner only, and a file that
        // was there stays whole until the new one is complete.
        const std::string target = toUtf8(path);
        // An empty path is refused with ENOENT's text instead of reaching the file layer.
        if (target.empty()) return cannotWrite(target, ENOENT);
        const auto mode = replace ? platform::files::WriteMode::Replace : platform::files::WriteMode::Exclusive;
        // A nonzero result is an errno value: it is compared with EEXIST and fed to `strerror`.
        if (const int error = platform::files::writeAtomically(target, bytes, 0600, mode)) {
            // EEXIST is only expected under Exclusive mode, and there it means an existing file
            // was kept; it gets a message asking for another name.
            if (error == EEXIST && !replace)
                return (QStringLiteral("Já existe um arquivo \"%1\". Escolha outro nome para o backup.")
                            .arg(QString::fromStdString(target)))
                    .toStdWString();
            return cannotWrite(target, error);
        }
        // An empty string means the file was written.
        return std::wstring();
    } catch (const std::exception& e) {
        return wideOf(e.what());
    } catch (...) {
        return L"Exceção desconhecida.";
    }
}

QString localPathOf(const QString& url) {
    const QUrl parsed(url);
    if (parsed.isLocalFile()) return parsed.toLocalFile();
    if (parsed.scheme().isEmpty()) return url;
    return QString();
}

}  // namespace velko::gui
