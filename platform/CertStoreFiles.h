#pragma once

// File and text helpers shared by the certificate stores and key containers,
// and the file reads and writes of the certificate backup. Not a general file
// library: the stores' own conventions (errno answers, regular files only).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "platform/CertStore.h"

#include "platform/Utf8.h"

namespace velko::platform::files {

// The stand-in error code for an errno value of a file operation.
std::uint32_t errorFromErrno(int error);

// Reads a whole file; errno on failure (ENOENT when it is missing).
int readWhole(const std::filesystem::path& file, Bytes& out);

enum class WriteMode {
    Replace,    // rename over whatever is there
    Exclusive,  // fail with EEXIST when the target exists, atomically
};
// Writes `data` to a temporary file in the target's folder (mode `mode`),
// flushes it to disk, moves it into place and syncs the folder. Answers 0 or
// errno; the target is either untouched or complete. Where the file system has
// no hard links, Exclusive creates the target itself instead (O_EXCL), and
// removes it again when it could not be written whole.
int writeAtomically(const std::filesystem::path& target, std::string_view data, mode_t mode, WriteMode how);

// Holds an exclusive flock on <folder>/.lock for read-modify-write cycles that
// several processes may run at once. ok() is false when the lock could not be
// taken (errno in error()).
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool ok() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

// Creates a folder and its parents (mode 0700 for the ones it makes); errno.
int makeFolders(const std::filesystem::path& folder);

// Code points of a wide text as UTF-8, and back. Values that are no code
// point are replaced by U+FFFD; so are invalid UTF-8 sequences on the way back.
using platform::fromUtf8;
using platform::toUtf8;

// Percent-escapes the bytes of a text that cannot stand in one line of a
// "key=value" file (and '%' itself), and the reverse.
std::string escapeValue(std::string_view text);
std::string unescapeValue(std::string_view text);

// A name as one safe file-name component: letters, digits, '-', '_' and '.'
// stay, every other UTF-8 byte (and a leading '.') becomes %XX.
std::string fileNameFor(std::wstring_view name);

}  // namespace velko::platform::files
