#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

namespace velko::platform {

// A folder of ours that is not safe to use: a symbolic link, not a folder, or
// a folder of another user.
class UnsafeFolder : public std::runtime_error {
public:
    UnsafeFolder(const std::filesystem::path& folder, const std::string& why)
        : std::runtime_error(folder.string() + " " + why), folder_(folder) {}
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

// The folder name in the temporary directory, private to this user: created
// with mode 0700 when missing; an existing one must be a real folder of this
// user, and loses any access of others it has. The temporary directory is the
// file-system library's (TMPDIR); its error when that is not a folder.
// Throws UnsafeFolder, or std::system_error when the folder cannot be made.
std::filesystem::path privateTempFolder(const std::string& name);

// A file that replaces target only once it is complete: written under a new
// name beside it (created exclusively, never through a symbolic link) and
// renamed over target by commit(). Dropped without commit, it leaves target
// as it was and removes the partial file.
class ReplacingFile {
public:
    // Throws std::system_error when the new file cannot be created.
    explicit ReplacingFile(const std::filesystem::path& target, unsigned int mode = 0600);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Unbuffered: a failed write sets badbit at once.
    std::ostream& stream();
    // Throws std::system_error when a write failed or the file cannot be
    // closed or renamed.
    void commit();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velko::platform
