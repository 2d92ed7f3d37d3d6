#include "gui/CertificateBackup.h"

#include <exception>

#include "gui/ArchiveExport.h"
#include "gui/CertificateDetailModelSupport.h"
#include "gui/SecretText.h"
#include "platform/WipedString.h"
#include "signer/ArchiveRepository.h"

struct CertificateBackupImpl {
    velko::signer::ArchiveRepository archive;
    // A copy of its own, not the screen's: wiped when the panel closes.
    velko::platform::WipedString<wchar_t> passPhrase;
};

namespace {

// The save dialog offers "*.pfx" but hands back the name as typed: a name
// without an extension gets ".pfx", as the dialog's filter promises. A dot at
// the start of a name (a hidden file) is no extension.
bool addPfxExtension(QString& path) {
    const int nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    if (nameStart >= path.size() || path.indexOf(QLatin1Char('.'), nameStart + 1) >= 0) return false;
    path += QStringLiteral(".pfx");
    return true;
}

}  // namespace

CertificateBackup::CertificateBackup(QObject* parent)
    : QObject(parent), impl_(std::make_shared<CertificateBackupImpl>()) {}

CertificateBackup::~CertificateBackup() = default;

void CertificateBackup::forgetArchive() {
    impl_->archive = velko::signer::ArchiveRepository();
    impl_->passPhrase.clear();
}

void CertificateBackup::setStage(int stage) {
    if (stage == 0) forgetArchive();
    if (stage == stage_) return;
    stage_ = stage;
    emit stageChanged();
}

void CertificateBackup::setError(const QString& error) {
    if (error == error_) return;
    error_ = error;
    emit errorChanged();
}

void CertificateBackup::setImpossibleToBackup(bool impossible) {
    if (impossible == impossibleToBackup_) return;
    impossibleToBackup_ = impossible;
    emit errorChanged();
}

void CertificateBackup::createMemoryBackup(QString certificateFingerprint) {
    error_.clear();
    impossibleToBackup_ = false;
    forgetArchive();
    velko::gui::ArchiveExportResult result = velko::gui::exportCertificateToArchive(certificateFingerprint.toStdWString());
    impossibleToBackup_ = !result.message.empty();
    if (impossibleToBackup_) error_ = QString::fromStdWString(result.message);
    else impl_->archive = std::move(result.archive);
    stage_ = 1;
    emit stageChanged();
    emit errorChanged();
}

bool CertificateBackup::validateAndStorePassword(QString first, QString second) {
    bool accepted = false;
    if (first.isEmpty() || second.isEmpty()) {
        error_ = QStringLiteral("Obrigatório digitar a senha duas vezes");
    } else if (first != second) {
        error_ = QStringLiteral("As senhas digitadas não estão idênticas");
    } else {
        impl_->passPhrase = velko::gui::takeSecret(first);
        error_.clear();
        accepted = true;
    }
    velko::gui::forgetSecret(first);
    velko::gui::forgetSecret(second);
    emit errorChanged();
    return accepted;
}

void CertificateBackup::saveFile(QString filename) {
    try {
        QString path = velko::gui::localPathOf(filename);
        // The dialog asked about replacing the name as typed, not the one
        // with the extension: a file of that name is not replaced.
        const bool replace = !addPfxExtension(path);
        const std::wstring message =
            velko::gui::saveArchiveToFile(impl_->archive, path.toStdWString(), impl_->passPhrase.text(), replace);
        error_ = QString::fromStdWString(message);
        emit errorChanged();
        if (message.empty()) {
            forgetArchive();
            stage_ = 0;
            emit stageChanged();
        }
    } catch (const std::exception& e) {
        error_ = velko::gui::fromLibraryText(e.what());
        emit errorChanged();
    }
}
