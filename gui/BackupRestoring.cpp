#include "gui/BackupRestoring.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include <QCursor>
#include <QGuiApplication>

#include "gui/ArchiveExport.h"
#include "gui/CertificateDetailModelSupport.h"
#include "platform/CertStoreFiles.h"
#include "signer/ArchiveRepository.h"
#include "signer/Exceptions.h"
#include "signer/SystemRepository.h"

namespace {

// The wait cursor for the lifetime of the object, whatever way the scope ends.
class WaitCursor {
public:
    WaitCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (shown_) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
    ~WaitCursor() {
        if (shown_) QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool shown_;
};

std::string readBackupFile(const QString& path) {
    const std::string name = path.toStdString();
    velko::platform::Bytes bytes;
    if (const int error = name.empty() ? ENOENT : velko::platform::files::readWhole(name, bytes))
        throw std::runtime_error("Cannot read file \"" + name + "\": " + std::strerror(error));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

BackupRestoring::BackupRestoring(QObject* parent) : QObject(parent) {}

BackupRestoring::~BackupRestoring() = default;

void BackupRestoring::setBackupFilePath(const QString& path) {
    if (path == backupFilePath_) return;
    backupFilePath_ = path;
    emit backupFilePathChanged();
}

QString BackupRestoring::backupFileName() const {
    const QString path = velko::gui::localPathOf(backupFilePath_);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

void BackupRestoring::setErrorMessage(const QString& message) {
    if (message == errorMessage_) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

void BackupRestoring::extractBackup(QString passPhrase) {
    const WaitCursor cursor;
    errorMessage_.clear();
    emit errorMessageChanged();
    try {
        std::istringstream der(readBackupFile(velko::gui::localPathOf(backupFilePath_)), std::ios::binary);
        velko::signer::ArchiveRepository archive(der, std::wstring());
        archive.login(passPhrase.toStdWString());
        velko::signer::SystemRepository repository;
        repository.importArchive(archive, false);
        if (certificateTableModel) emit certificateTableModel->certificatesReloaded();
        backupFilePath_.clear();
        emit backupFilePathChanged();
    } catch (const velko::signer::RepositoryAccessException&) {
        errorMessage_ = QStringLiteral("Senha inválida");
        emit errorMessageChanged();
    } catch (const std::exception& e) {
        errorMessage_ = QStringLiteral("Um erro ocorreu ao extrair PFX: ") + velko::gui::fromLibraryText(e.what());
        emit errorMessageChanged();
    } catch (...) {
        errorMessage_ = QStringLiteral("Um erro ocorreu ao extrair PFX: Exceção desconhecida.");
        emit errorMessageChanged();
    }
}
