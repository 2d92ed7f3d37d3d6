/*
 * Launches a program as a detached POSIX process. splitCommandLine turns one command-line string
 * into arguments using Windows quoting rules. startDetached makes the program owner-executable and
 * spawns it with its standard streams on /dev/null, no inherited descriptors above 2, default
 * signals and a new session. It then hands the child to a detached thread that reaps it. Spawn
 * failures are translated from errno into launch codes.
 */
#include "platform/Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velko::platform {

namespace {

// Maps errno values from posix_spawn to launch codes; any value not listed becomes GeneralFailure.
int launchCode(int error) {
    switch (error) {
        case ENOENT:
            return launch::FileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return launch::PathNotFound;
        case EACCES:
        case EPERM:
            return launch::AccessDenied;
        case ENOMEM:
        case EAGAIN:
        case E2BIG:
            return launch::OutOfMemory;
        case ENOEXEC:
            return launch::BadFormat;
        case ETXTBSY:
            return launch::SharingViolation;
        default:
            return launch::GeneralFailure;
    }
}

// posix_spawn's option objects, each initialised and destroyed in a pair.
template <typename T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnOptions {
public:
    // ok_ records whether Init succeeded, so Destroy runs only on an initialised object; callers
    // check ok() before use.
    SpawnOptions() { ok_ = Init(&object_) == 0; }
    ~SpawnOptions() {
        if (ok_) Destroy(&object_);
    }
    SpawnOptions(const SpawnOptions&) = delete;
    SpawnOptions& operator=(const SpawnOptions&) = delete;
    bool ok() const { return ok_; }
    T* get() { return &object_; }

private:
    T object_{};
    bool ok_ = false;
};

using FileActions =
    SpawnOptions<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnOptions<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

void makeOwnerExecutable(const std::string& program) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Adds only the owner execute bit and keeps the other mode bits. A missing or non-regular file
    // is left for posix_spawn to report, and a chmod failure is ignored.
    if ((st.st_mode & S_IXUSR) == 0) ::chmod(program.c_str(), (st.st_mode & 07777) | S_IXUSR);
}

void reapWhenDone(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            // Retries when a signal interrupts the wait, so the child is collected once it ends.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the ended installer stays a zombie until this
        // process ends, which is harmless.
    }
}

}  // namespace

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    const std::size_t n = commandLine.size();
    for (std::size_t i = 0; i < n;) {
        const char c = commandLine[i];
        // Only space and tab separate arguments, and only outside quotes; a run of them yields no
        // empty arguments.
        if ((c == ' ' || c == '\t') && !quoted) {
            if (inArgument) arguments.push_back(current);
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        // Set before quotes are handled, so a lone pair of quotes produces an empty argument.
        inArgument = true;
        if (c == '\\') {
            std::size_t backslashes = 0;
            while (i < n && commandLine[i] == '\\') {
                ++backslashes;
                ++i;
            }
            // Three backslashes before a quote give one backslash and a literal quote. Four give
            // two backslashes, and the quote then opens or closes quoting. Backslashes not
            // followed by a quote are kept as they are.
            if (i < n && commandLine[i] == '"') {
                current.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(backslashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
            if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                current.push_back('"');
                i += 2;
            } else {
                quoted = !quoted;
                ++i;
            }
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (inArgument) arguments.push_back(current);
    return arguments;
}

int startDetached(const std::string& program, const std::vector<std::string>& arguments) {
    makeOwnerExecutable(program);

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ok() || !attributes.ok()) return launch::OutOfMemory;
    // Standard input reads from /dev/null, output writes to it, error duplicates output, and every
    // descriptor from 3 up is closed in the child.
    if (::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), 1, 2) != 0 ||
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3) != 0)
        return launch::OutOfMemory;

    sigset_t noSignals;
    sigset_t allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    // The child starts with no blocked signals, every signal at its default action and a new
    // session, so it keeps neither this process's signal setup nor its session.
    if (::posix_spawnattr_setflags(attributes.get(),
                                   POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID) != 0 ||
        ::posix_spawnattr_setsigmask(attributes.get(), &noSignals) != 0 ||
        ::posix_spawnattr_setsigdefault(attributes.get(), &allSignals) != 0)
        return launch::OutOfMemory;

    std::vector<std::string> argvText;
    argvText.reserve(arguments.size() + 1);
    // argv[0] is the program path, followed by the arguments and a null pointer. argvText owns the
    // strings argv points into and must outlive the spawn.
    argvText.push_back(program);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (auto& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    // A file that was just written may still be open for writing in a child
    // that another thread forked and that has not reached its exec yet; that
    // passes within moments.
    int error = 0;
    pid_t pid = 0;
    // ETXTBSY is retried up to five times with 20 ms pauses, and any other result ends the loop. A
    // final ETXTBSY maps to SharingViolation.
    for (int attempt = 0; attempt < 5; ++attempt) {
        error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
        if (error != ETXTBSY) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (error != 0) return launchCode(error);
    // The child is not waited for here; the reaping thread collects it once it ends.
    reapWhenDone(pid);
    return launch::Started;
}

}  // namespace velko::platform
