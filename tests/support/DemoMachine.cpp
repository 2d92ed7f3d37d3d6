/*
 * Runs a demo start script under bash as a child process, with stdin closed and all output going
 * to a log file, and waits for the script to create a "ready" file in its folder. It then reads
 * the script's env.sh, taking "export NAME=value" lines with shell single quotes and backslashes
 * undone, and tests can set those variables through applyEnvironment. stop and the destructor end
 * the child with SIGTERM, and with SIGKILL if it has not exited after ten seconds. A start that
 * fails or times out throws with the log's text.
 */
#include "tests/support/DemoMachine.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The child is given the current environment, including VELKO_DEMO_SEED as set just before
// spawning.
extern char** environ;

namespace velko::test {
namespace {

// Waits for the child within the limit; true when it has ended.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid || r < 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Text in single quotes is copied literally and a backslash keeps the next character, so 'a
// b'\''c' gives: a b'c.
std::string unquote(const std::string& word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\'') {
            const std::size_t end = word.find('\'', i + 1);
            // An opening quote without a closing one throws instead of taking the rest of the
            // word.
            if (end == std::string::npos) throw std::runtime_error("unterminated quote: " + word);
            out += word.substr(i + 1, end - i - 1);
            i = end;
        } else if (word[i] == '\\' && i + 1 < word.size()) {
            out += word[++i];
        } else {
            out += word[i];
        }
    }
    return out;
}

}  // namespace

// Lines without the "export " prefix or without '=' are skipped; the name runs up to the first
// '='; a repeated name keeps its last value.
std::map<std::string, std::string> readExportLines(const std::string& text) {
    std::map<std::string, std::string> variables;
    std::istringstream lines(text);
    std::string line;
    const std::string prefix = "export ";
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        variables[line.substr(prefix.size(), equals - prefix.size())] = unquote(line.substr(equals + 1));
    }
    return variables;
}

DemoMachine::DemoMachine(const Options& options) : folder_(dir_.path() / "demo") {
    const std::filesystem::path log = dir_.path() / "start.log";
    // The demo folder is passed as the script's argument, and --chain-files is added only for a
    // positive count.
    std::vector<std::string> args = {"/bin/bash", options.startScript.string(), folder_.string()};
    if (options.chainFiles > 0) {
        args.push_back("--chain-files");
        args.push_back(std::to_string(options.chainFiles));
    }
    std::vector<char*> argv;
    // argv points into the strings in args, so args has to stay alive until posix_spawn returns.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    ScopedEnv seed("VELKO_DEMO_SEED", options.seedProgram.string());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stderr is a copy of the log descriptor, so the log holds both streams and can be shown when
    // the start fails.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno, and that number goes into the
    // message.
    if (error != 0) throw std::runtime_error("cannot start the demo: " + std::to_string(error));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.readySeconds);
    while (!std::filesystem::exists(folder_ / "ready")) {
        int status = 0;
        // A child that exits before creating "ready" has been reaped here, so pid_ is set to -1
        // and stop does not signal a process that is gone.
        const bool ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
        if (ended || std::chrono::steady_clock::now() > deadline) {
            if (ended) pid_ = -1;
            stop();
            throw std::runtime_error("the demo did not get ready:\n" + readFile(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // env.sh is read only after "ready" exists.
    environment_ = readExportLines(readFile(folder_ / "env.sh"));
}

DemoMachine::~DemoMachine() {
    stop();
}

void DemoMachine::stop() {
    // pid_ is -1 after any stop or after an early exit, so calling it again, or from the
    // destructor, does nothing.
    if (pid_ <= 0) return;
    // The script stops its servers when it receives SIGTERM.
    ::kill(pid_, SIGTERM);
    if (!reaped(pid_, std::chrono::seconds(10))) {
        ::kill(pid_, SIGKILL);
        reaped(pid_, std::chrono::seconds(10));
    }
    pid_ = -1;
}

std::vector<std::unique_ptr<ScopedEnv>> DemoMachine::applyEnvironment() const {
    std::vector<std::unique_ptr<ScopedEnv>> set;
    for (const auto& [name, value] : environment_) {
        // XDG_CONFIG_HOME is left as it is; the other variables stay set as long as the returned
        // holders live.
        if (name != "XDG_CONFIG_HOME") set.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    return set;
}

}  // namespace velko::test
