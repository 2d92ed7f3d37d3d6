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

// The user's own temporary folder, which Windows keeps private to each user:
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache (from HOME, else
// the password database). Not the shared temporary directory (TMPDIR, /tmp),
// where any other user could take a predictable name first. Read at every
// call; throws std::system_error when no home folder is known.
std::filesystem::path userTempDirectory();

// The folder name in userTempDirectory(), private to this user: created
// (with userTempDirectory() itself when that is missing) with mode 0700; an
// existing one must be a real folder of this user, and loses any access of
// others it has. Throws UnsafeFolder, or std::system_error when the folder
// cannot be made.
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
