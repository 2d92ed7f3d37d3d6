/*
 * Keeps a user's temporary files out of shared, guessable places. userTempDirectory() finds the
 * cache folder from the environment or the password database. privateTempFolder() makes a named
 * folder in it and checks, through a descriptor opened without following links, that the folder
 * belongs to this user and gives others no access. ReplacingFile writes through an unbuffered
 * stream into an exclusively created partial file beside its target, and commit() renames that
 * file into place only after every write and the close have succeeded.
 */
#include "platform/DownloadFolder.h"

#include <cerrno>
#include <cstdlib>
#include <random>
#include <streambuf>
#include <system_error>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velko::platform {

namespace fs = std::filesystem;

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes now; the close's own result, which a file being written needs.
    int reset() {
        int result = 0;
        if (fd_ >= 0) result = ::close(fd_);
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Straight to the descriptor: the copy already writes in blocks, and a
// failure shows at the write that met it.
class DescriptorBuffer : public std::streambuf {
public:
    // Does not own fd; the Descriptor in ReplacingFile::Impl closes it.
    explicit DescriptorBuffer(int fd) : fd_(fd) {}
    int error() const { return error_; }

protected:
    // Loops until all n bytes are written, retrying EINTR and short writes. The first other errno,
    // or a zero-byte write counted as EIO, stops the loop and stays in error_. The short count
    // returned makes the ostream set badbit.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::streamsize done = 0;
        while (done < n && error_ == 0) {
            const ssize_t k = ::write(fd_, s + done, static_cast<std::size_t>(n - done));
            if (k < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            if (k == 0) error_ = EIO;
            done += k;
        }
        return done;
    }
    int_type overflow(int_type c) override {
        // An eof argument writes nothing and counts as success; any other character goes out as a
        // one-byte xsputn.
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    int fd_;
    int error_ = 0;
};

std::string randomSuffix() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    // Ten characters, each one of 36.
    for (int i = 0; i < 10; ++i) suffix.push_back(digits[rng() % 36]);
    return suffix;
}

}  // namespace

fs::path userTempDirectory() {
    // A relative value would depend on the working folder: it is ignored, as
    // the XDG rules ask.
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/') return fs::path(cache);
    // HOME comes first, then the effective user's password entry; an empty value counts as
    // missing.
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".cache";
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir) / ".cache";
    throwErrno(ENOENT, "no home folder for the cache folder");
}

fs::path privateTempFolder(const std::string& name) {
    const fs::path base = userTempDirectory();
    std::error_code made;
    // create_directories answers true only when it made something, and only then is base narrowed
    // to owner-only access, so an existing cache folder keeps its mode. An error from either call
    // ends up in made.
    if (fs::create_directories(base, made)) {
        // Ours from the start: nobody else needs to look into it.
        fs::permissions(base, fs::perms::owner_all, fs::perm_options::replace, made);
    }
    if (made) throwErrno(made.value(), "mkdir " + base.string());
    const fs::path folder = base / name;
    // EEXIST is accepted here; the checks that follow decide whether the existing entry may be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno(errno, "mkdir " + folder.string());
    // Opened without following a link, so that what is checked is what is there.
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            throw UnsafeFolder(folder, "is a symbolic link or not a folder");
        throwErrno(error, "open " + folder.string());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno, "stat " + folder.string());
    if (st.st_uid != ::geteuid()) throw UnsafeFolder(folder, "belongs to another user");
    // Group and other bits are removed through the checked descriptor; a fresh mkdir under a umask
    // never has more than 0700.
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) throwErrno(errno, "chmod " + folder.string());
    return folder;
}

class ReplacingFile::Impl {
public:
    Impl(fs::path target, unsigned int mode) : target_(std::move(target)) {
        // Example: target /d/report.csv gives partials like /d/.report.csv.<ten characters>.part,
        // in the target's own folder so the rename replaces it in place.
        const std::string base = "." + target_.filename().string() + ".";
        // Up to 100 names are tried. Only EEXIST moves on to the next name, any other error throws
        // at once, and 100 collisions throw EEXIST.
        for (int attempt = 0; attempt < 100 && !fd_; ++attempt) {
            partial_ = target_.parent_path() / (base + randomSuffix() + ".part");
            const int fd = ::open(partial_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                  static_cast<mode_t>(mode));
            if (fd < 0 && errno != EEXIST) throwErrno(errno, "create " + partial_.string());
            if (fd >= 0) fd_ = std::make_unique<Descriptor>(fd);
        }
        if (!fd_) throwErrno(EEXIST, "create " + partial_.string());
        buffer_ = std::make_unique<DescriptorBuffer>(fd_->get());
        stream_ = std::make_unique<std::ostream>(buffer_.get());
    }

    // The partial file is closed and unlinked unless committed. This also happens after a commit
    // that threw, because committed_ is set only once the rename succeeds.
    ~Impl() {
        if (!committed_ && fd_) {
            fd_->reset();
            ::unlink(partial_.c_str());
        }
    }

    std::ostream& stream() { return *stream_; }

    void commit() {
        // The buffer's own errno is reported first, and a failed stream without one as EIO. The
        // close result is checked before the rename because close can report a late write error.
        if (buffer_->error() != 0) throwErrno(buffer_->error(), "write " + partial_.string());
        if (!*stream_) throwErrno(EIO, "write " + partial_.string());
        if (fd_->reset() != 0) throwErrno(errno, "close " + partial_.string());
        if (::rename(partial_.c_str(), target_.c_str()) != 0) throwErrno(errno, "rename to " + target_.string());
        committed_ = true;
    }

private:
    fs::path target_;
    fs::path partial_;
    std::unique_ptr<Descriptor> fd_;
    std::unique_ptr<DescriptorBuffer> buffer_;
    std::unique_ptr<std::ostream> stream_;
    bool committed_ = false;
};

ReplacingFile::ReplacingFile(const fs::path& target, unsigned int mode)
    : impl_(std::make_unique<Impl>(target, mode)) {}

ReplacingFile::~ReplacingFile() = default;

std::ostream& ReplacingFile::stream() { return impl_->stream(); }

void ReplacingFile::commit() { impl_->commit(); }

}  // namespace velko::platform
