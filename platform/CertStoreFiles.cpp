#include "platform/CertStoreFiles.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LastError.h"

namespace velko::platform::files {
namespace {

int closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return saved;
}

std::string temporaryName() {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 random{std::random_device{}()};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, ".tmp-%ld-%u-%016llx", static_cast<long>(::getpid()), counter++,
                  static_cast<unsigned long long>(random()));
    return buffer;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Gives the open file exactly `mode` (the umask may have narrowed it; a
// private file must be exactly private), writes the data, flushes them to disk
// and closes the file. Answers 0 or errno; the descriptor is closed either way.
int writeAndClose(int fd, std::string_view data, mode_t mode) {
    if (::fchmod(fd, mode) != 0 || !writeAll(fd, data.data(), data.size()) || ::fsync(fd) != 0)
        return closeKeepingErrno(fd);
    return ::close(fd) != 0 ? errno : 0;
}

// Creates the target only when it does not exist, and writes it. A target
// left part-written is removed: it is ours, O_EXCL made it.
int createExclusively(const std::filesystem::path& target, std::string_view data, mode_t mode) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    const int error = writeAndClose(fd, data, mode);
    if (error != 0) ::unlink(target.c_str());
    return error;
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendEscaped(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0xF];
}

}  // namespace

std::uint32_t errorFromErrno(int error) {
    switch (error) {
    case 0: return err::Success;
    case ENOENT:
    case ENOTDIR: return err::FileNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return err::AccessDenied;
    case ENOSPC:
    case EDQUOT: return err::DiskFull;
    case ENOMEM: return err::NotEnoughMemory;
    case EEXIST: return err::CryptEExists;
    case EIO: return err::ReadFault;
    default: return err::WriteFault;
    }
}

int readWhole(const std::filesystem::path& file, Bytes& out) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return closeKeepingErrno(fd);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return EINVAL;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) out.resize(out.size() + 4096);  // the file grew meanwhile
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return closeKeepingErrno(fd);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    ::close(fd);
    return 0;
}

int writeAtomically(const std::filesystem::path& target, std::string_view data, mode_t mode, WriteMode how) {
    const std::filesystem::path folder = target.parent_path();
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = folder / temporaryName();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    if (const int error = writeAndClose(fd, data, mode)) {
        ::unlink(temporary.c_str());
        return error;
    }
    int error = 0;
    if (how == WriteMode::Replace) {
        if (::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    } else {
        // link() refuses an existing target, which makes "create only if new"
        // atomic between processes.
        if (::link(temporary.c_str(), target.c_str()) != 0) error = errno;
        // File systems without hard links (FAT, exFAT, many network shares)
        // refuse the link itself; there an exclusive create of the target
        // keeps "never over an existing file", if not "whole or not at all".
        if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS) error = createExclusively(target, data, mode);
    }
    if (how == WriteMode::Exclusive || error != 0) ::unlink(temporary.c_str());
    // The new name must outlive a crash as well as the data it names. Its
    // data are on disk already, so a folder that cannot be synced (some
    // network file systems) does not make the write a failure.
    if (error == 0) syncFolder(folder);
    return error;
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / ".lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        error_ = closeKeepingErrno(fd_);
        fd_ = -1;
        return;
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

int makeFolders(const std::filesystem::path& folder) {
    struct stat st {};
    // Stores are opened for every look-up: one stat when the folder is there
    // already, instead of a mkdir per path component.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    std::filesystem::path done;
    for (const auto& part : folder) {
        done /= part;
        if (done.empty() || done == done.root_path()) continue;
        if (::mkdir(done.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    if (::stat(folder.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string escapeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '%' || c < 0x20 || c == 0x7F) appendEscaped(out, c);
        else out += ch;
    }
    return out;
}

std::string unescapeValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string fileNameFor(std::wstring_view name) {
    const std::string utf8 = toUtf8(name);
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) out += static_cast<char>(c);
        else appendEscaped(out, c);
    }
    return out;
}

}  // namespace velko::platform::files
