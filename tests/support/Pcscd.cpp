/*
 * Starts a private pcscd for the card tests and stops it again. unavailableReason checks for root,
 * the program, the virtual-reader driver entry and any foreign daemon. The constructor writes a
 * reader configuration into its temporary folder, stops a pcscd run by systemd, spawns pcscd with
 * its output in a log, and polls the reader list until the expected count appears. stop, run by
 * the destructor and on each failed start, ends the child and starts the system unit again when
 * one was stopped. waitForCard watches one reader's state through the PC/SC client library.
 */
#include "tests/support/Pcscd.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <winscard.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/VirtualCard.h"

extern char** environ;

namespace velko::test {
namespace {

namespace fs = std::filesystem;

const char* const kSocket = "/run/pcscd/pcscd.comm";
const char* const kPidFile = "/run/pcscd/pcscd.pid";
const char* const kDriverEntry = "/etc/reader.conf.d/vpcd";

// The first of the usual install paths that is executable; empty when there is none.
std::string pcscdProgram() {
    for (const char* candidate : {"/usr/sbin/pcscd", "/sbin/pcscd", "/usr/bin/pcscd", "/usr/local/sbin/pcscd"})
        if (::access(candidate, X_OK) == 0) return candidate;
    return {};
}

// Someone accepts connections on the service's socket.
bool socketAnswers() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kSocket, sizeof address.sun_path - 1);
    // Only a listener makes connect succeed; a missing or stale socket file fails.
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

// The pid of a live pcscd named by its pid file, or 0.
pid_t runningDaemon() {
    std::ifstream in(kPidFile);
    long pid = 0;
    // A missing, unreadable or non-positive pid reads as 0; signal 0 only tests that the process
    // exists.
    if (!(in >> pid) || pid <= 0) return 0;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 ? static_cast<pid_t>(pid) : 0;
}

// The driver's entry with the system's driver library, its readers listening
// on the virtual cards' ports.
std::string virtualReaderEntry() {
    std::ifstream in(kDriverEntry);
    std::string line;
    std::string library;
    while (std::getline(in, line)) {
        const auto start = line.find_first_not_of(" \t");
        // The last LIBPATH line wins; the text after its blanks is taken as it stands, trailing
        // blanks included.
        if (start == std::string::npos || line.compare(start, 7, "LIBPATH") != 0) continue;
        const auto value = line.find_first_not_of(" \t", start + 7);
        if (value != std::string::npos) library = line.substr(value);
    }
    if (library.empty()) throw std::runtime_error(std::string(kDriverEntry) + " names no driver library");
    char port[8];
    // Four upper-case hex digits, e.g. a port of 4660 becomes "0x1234", used as both the device
    // name's suffix and the channel.
    std::snprintf(port, sizeof port, "0x%04X", static_cast<unsigned>(VirtualCard::kFirstReaderPort));
    return std::string("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME   /dev/null:") + port + "\nLIBPATH      " + library +
           "\nCHANNELID    " + port + "\n";
}

bool systemUnitActive() {
    // Without /run/systemd/system the machine is not run by systemd, so no unit can be active.
    if (::access("/run/systemd/system", F_OK) != 0) return false;
    // Either unit counts, since the socket unit may be active while the service itself is not.
    return std::system("systemctl is-active --quiet pcscd.socket || systemctl is-active --quiet pcscd.service") == 0;
}

std::vector<std::string> listReaders(long& rv) {
    SCARDCONTEXT context = 0;
    rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    // On failure rv carries the context error and the list is empty.
    if (rv != SCARD_S_SUCCESS) return {};
    DWORD length = 0;
    std::vector<std::string> readers;
    // The first call only asks for the size of the name list; the second fills it.
    rv = SCardListReaders(context, nullptr, nullptr, &length);
    if (rv == SCARD_S_SUCCESS) {
        std::vector<char> buffer(length);
        rv = SCardListReaders(context, nullptr, buffer.data(), &length);
        // The list holds NUL-ended names followed by an empty one; each step skips a name and its
        // terminator.
        for (std::size_t i = 0; rv == SCARD_S_SUCCESS && i < length && buffer[i] != '\0';) {
            readers.emplace_back(&buffer[i]);
            i += readers.back().size() + 1;
        }
    }
    SCardReleaseContext(context);
    return readers;
}

}  // namespace

std::optional<std::string> Pcscd::unavailableReason() {
    if (::geteuid() != 0) return "the card tests need root: pcscd always listens on /run/pcscd/pcscd.comm";
    if (pcscdProgram().empty()) return "pcscd is not installed (Debian package pcscd)";
    if (::access(kDriverEntry, R_OK) != 0)
        return "the virtual-reader driver is not installed (Debian package vsmartcard-vpcd)";
    // A daemon found by its pid file or its socket is foreign unless systemd runs it; the
    // constructor stops and restarts the systemd one itself.
    if ((runningDaemon() != 0 || socketAnswers()) && !systemUnitActive())
        return "another pcscd is running (pid " + std::to_string(runningDaemon()) +
               "): stop it to run the card tests";
    return std::nullopt;
}

Pcscd::Pcscd(Readers readers) {
    // The client library reads this once per process; the test main points it
    // at a dead socket for every test that does not start the service.
    ::setenv("PCSCLITE_CSOCK_NAME", kSocket, 1);

    // The configuration folder lives in the fixture's temporary folder; with Readers::None it
    // stays empty.
    const fs::path config = dir_ / "reader.conf.d";
    fs::create_directories(config);
    if (readers == Readers::Virtual) std::ofstream(config / "vpcd") << virtualReaderEntry();

    // Both services would use the same fixed socket, so the system one is stopped first; stop()
    // starts it again.
    if (systemUnitActive()) {
        if (std::system("systemctl stop pcscd.socket pcscd.service") != 0)
            throw std::runtime_error("cannot stop the system's pcscd");
        restartSystemUnit_ = true;
    }

    const std::string program = pcscdProgram();
    const std::string log = (dir_ / "pcscd.log").string();
    const std::string configText = config.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, and stdout and stderr both go to the log, so the log holds all
    // the service's output for the error messages.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The service outlives single tests: it must not hold their sockets and files open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // -f keeps pcscd in the foreground, so pid_ is the daemon itself and waitpid sees it end; -c
    // names the reader configuration folder.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("-f"), const_cast<char*>("-c"),
                            const_cast<char*>(configText.c_str()), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // Cleared so that stop() signals nothing, yet still restarts a system unit that was
        // stopped.
        pid_ = -1;
        stop();
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));
    }

    // The virtual driver entry yields kFirstReader and kSecondReader; an empty configuration
    // yields none.
    const std::size_t expected = readers == Readers::Virtual ? 2 : 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        int status = 0;
        // A child that has already exited means pcscd gave up at start; it is reaped here, so
        // stop() must not wait for it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            stop();  // gives the machine its own service back
            throw std::runtime_error("pcscd ended at start: " + readFile(log));
        }
        long rv = 0;
        const auto listed = listReaders(rv);
        // With no readers expected, SCARD_E_NO_READERS_AVAILABLE is the answer of a running
        // service; otherwise only a successful listing counts.
        if (listed.size() == expected &&
            (rv == SCARD_S_SUCCESS || (expected == 0 && rv == static_cast<long>(SCARD_E_NO_READERS_AVAILABLE))))
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            const std::string output = readFile(log);
            stop();
            // A process that called the library before the setenv keeps the dead socket, hence the
            // question in the message.
            throw std::runtime_error("pcscd did not list its readers (last answer 0x" + [rv] {
                char hex[20];
                std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(rv));
                return std::string(hex);
            }() + "); was a smart-card call made before the service started? " + output);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

Pcscd::~Pcscd() { stop(); }

void Pcscd::stop() {
    // SIGTERM first, then up to five seconds of polling, then SIGKILL and a blocking wait, so the
    // child is reaped in every case.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pid_ = -1;
    }
    // The flag is cleared first, so a second stop() leaves the unit alone.
    if (restartSystemUnit_) {
        restartSystemUnit_ = false;
        if (std::system("systemctl start pcscd.socket") != 0) {
            // Nothing more to do: the machine's own service is the operator's.
        }
    }
}

bool Pcscd::waitForCard(const std::string& reader, bool present, std::chrono::milliseconds timeout) {
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return false;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    // SCARD_STATE_UNAWARE makes the first call answer at once with the reader's present state.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    bool reached = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each call waits up to 100 ms for a change; a time-out only leads on to the deadline
        // check.
        const LONG rv = SCardGetStatusChange(context, 100, &state, 1);
        if (rv == SCARD_S_SUCCESS) {
            if (((state.dwEventState & SCARD_STATE_PRESENT) != 0) == present) {
                reached = true;
                break;
            }
            // The state just seen becomes the known one, without the changed flag, so the next
            // call waits for a new change.
            state.dwCurrentState = state.dwEventState & ~SCARD_STATE_CHANGED;
        } else if (rv != static_cast<LONG>(SCARD_E_TIMEOUT)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    SCardReleaseContext(context);
    return reached;
}

}  // namespace velko::test
