#include "gui/BackupRestoring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>

#include <QCursor>
#include <QGuiApplication>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gui/ArchiveExport.h"
#include "gui/CertificateDetailModelSupport.h"
#include "gui/SecretText.h"
#include "platform/FileDescriptor.h"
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

// A certificate with its key and chain takes a few kilobytes; a file beyond
// this is no backup, and reading it whole could take all the memory there is.
constexpr off_t kMaxBackupFileSize = 4 * 1024 * 1024;

[[noreturn]] void cannotRead(const std::string& name, const std::string& reason) {
    throw std::runtime_error("Cannot read file \"" + name + "\": " + reason);
}

[[noreturn]] void cannotRead(const std::string& name, int error) { cannotRead(name, std::strerror(error)); }

[[noreturn]] void notARegularFile(const std::string& name) { cannotRead(name, "not a regular file"); }

// The size is checked on the open file before anything is read, and the read
// stops past the limit should the file grow meanwhile. Only a regular file is
// read, and opening one never waits (a FIFO would wait for a writer).
std::string readBackupFile(const QString& path) {
    const std::string name = path.toStdString();
    if (name.empty()) cannotRead(name, ENOENT);
    const velko::platform::FileDescriptor fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        // Some things that are no file cannot even be opened (a socket): the
        // reason is what they are, not the open's error.
        const int error = errno;
        struct stat facts {};
        if (::stat(name.c_str(), &facts) == 0 && !S_ISREG(facts.st_mode)) notARegularFile(name);
        cannotRead(name, error);
    }
    struct stat facts {};
    if (::fstat(fd.get(), &facts) != 0) cannotRead(name, errno);
    if (!S_ISREG(facts.st_mode)) notARegularFile(name);
    const auto tooLarge = [&path] {
        const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        const QString text = QStringLiteral("O arquivo \"%1\" tem mais de 4 MiB e não é um backup de certificado.");
        return std::runtime_error(text.arg(fileName).toStdString());
    };
    if (facts.st_size > kMaxBackupFileSize) throw tooLarge();

    constexpr auto limit = static_cast<std::size_t>(kMaxBackupFileSize);
    std::string bytes(static_cast<std::size_t>(facts.st_size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (done > limit) throw tooLarge();
            bytes.resize(std::min(done + 64 * 1024, limit + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) cannotRead(name, errno);
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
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
    const QString failed = QStringLiteral("Um erro ocorreu ao extrair PFX: ");
    try {
        const velko::platform::WipedString<wchar_t> secret = velko::gui::takeSecret(passPhrase);
        std::istringstream der(readBackupFile(velko::gui::localPathOf(backupFilePath_)), std::ios::binary);
        velko::signer::ArchiveRepository archive(der, std::wstring());
        archive.login(secret.text());
        velko::signer::SystemRepository repository;
        repository.importArchive(archive, false);
        if (certificateTableModel) emit certificateTableModel->certificatesReloaded();
        backupFilePath_.clear();
        emit backupFilePathChanged();
    } catch (const velko::signer::RepositoryAccessException&) {
        errorMessage_ = QStringLiteral("Senha inválida");
        emit errorMessageChanged();
    } catch (const std::exception& e) {
        errorMessage_ = failed + velko::gui::fromLibraryText(e.what());
        emit errorMessageChanged();
    } catch (...) {
        errorMessage_ = failed + QStringLiteral("Exceção desconhecida.");
        emit errorMessageChanged();
    }
}
