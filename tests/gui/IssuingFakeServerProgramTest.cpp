// The standalone fake issuance server as the run command starts it: its
// options, its files, and a renewal signed with the holder certificate it
// writes, carried through the issuing model.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <thread>

#include <gtest/gtest.h>

#include "gui/IssuingOrderModel.h"
#include "tests/gui/IssuingTestSupport.h"
#include "tests/support/FakeIssuanceServer.h"
#include "tests/support/SoftHsmToken.h"
#include "tests/support/TempDir.h"

// Passed to posix_spawn so the server inherits the test's environment.
extern char** environ;

namespace velko::test {
namespace {

// The program running with the arguments, its output in a file, stopped with
// SIGTERM at the end unless it ended before.
class ServerProgram {
public:
    // Puts VELKO_FAKE_ISSUANCE_SERVER in front as argv[0] and spawns it with stdout opened on
    // output.txt (truncated, mode 0600) and stderr duplicated onto it, so output() holds both
    // streams. started_ only records that posix_spawn succeeded; a program that exits at once
    // still counts as started.
    ServerProgram(const TempDir& dir, std::vector<std::string> arguments) : output_(dir / "output.txt") {
        arguments.insert(arguments.begin(), VELKO_FAKE_ISSUANCE_SERVER);
        // argv points into the strings of arguments, which stays alive until posix_spawn has
        // returned.
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Stops the process only while it is unreaped; exitStatus sets pid_ to -1 once waitpid
    // collects it.
    ~ServerProgram() {
        if (pid_ > 0) stop();
    }
    ServerProgram(const ServerProgram&) = delete;
    ServerProgram& operator=(const ServerProgram&) = delete;

    bool started() const { return started_; }
    // The exit status once the program ended by itself (-1 when it did not
    // within the time-out).
    int exitStatus(std::chrono::seconds timeout = std::chrono::seconds(30)) {
        // Polls waitpid with WNOHANG every 20 ms instead of blocking, so a server that never ends
        // fails the test after the time-out; an end by signal also gives -1.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Sends SIGTERM and then waits; it returns 0 only when the server handles the signal and exits
    // normally with status 0.
    int stop() {
        ::kill(pid_, SIGTERM);
        return exitStatus();
    }
    std::string output() const { return readFile(output_); }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    bool started_ = false;
};

// Waits for a file another process writes; false after the time-out.
bool appears(const std::filesystem::path& file, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(IssuingFakeServerProgram, RunsFromAnOrdersFileAndAcceptsItsHolderRenewal) {
    TempDir dir("fake-server-program");
    writeFile(dir / "orders.json", R"([
        {"number": 77, "kind": "hardware-renewal", "nome": "Maria Teste", "cpf": "98765432100"},
        {"number": 78, "code1": "aa", "code2": "bb", "nome": "Maria Teste", "cpf": "98765432100"}
    ])");
    // Port 0 lets the server choose a free port; it writes its URL to ready.txt, which the test
    // waits for before reading anything.
    ServerProgram program(dir, {"--port", "0", "--base-path", "/qav", "--orders", (dir / "orders.json").string(),
                                "--ca-out", (dir / "ca.pem").string(), "--holder-out", (dir / "holder.p12").string(),
                                "--holder-pass", "segredo", "--ready", (dir / "ready.txt").string()});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(appears(dir / "ready.txt")) << program.output();
    std::string url = readFile(dir / "ready.txt");
    // The ready file ends with one newline, which is checked and removed before the URL is used.
    ASSERT_EQ(url.back(), '\n');
    url.pop_back();
    EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_NE(program.output().find("Fake issuance server at " + url + "\n"), std::string::npos);
    // The start-up listing names each order; for order 77 it shows a token renewal and emission
    // codes 1111 and 2222, which orders.json did not give.
    EXPECT_NE(program.output().find("  77  renewal (token) (emission codes 1111 and 2222)\n"), std::string::npos);

    // The holder's certificate chains to the authority written out.
    const CommandResult verified =
        runCommand("openssl pkcs12 -in " + shellQuote((dir / "holder.p12").string()) +
                   " -passin pass:segredo -nokeys -clcerts | openssl verify -CAfile " +
                   shellQuote((dir / "ca.pem").string()));
    // openssl takes only the client certificate from holder.p12 and verifies it against ca.pem;
    // status 0 means the chain holds.
    EXPECT_EQ(verified.status, 0) << verified.output;

    // For this scope the issuing model talks to the spawned server's URL.
    ScopedIssuanceSettings settings(url);
    IssuingOrderModel model;
    model.getOrderDetail("77", "", "");
    ASSERT_TRUE(waitUntilIdle(model));
    ASSERT_TRUE(model.willRenew()) << model.error().toStdString();
    // The renewal is signed with the holder.p12 the server wrote, opened with the --holder-pass
    // value.
    model.certificateRenewalSign(QString::fromStdString(renewalSignature(readFile(dir / "holder.p12"), "segredo")));
    EXPECT_EQ(model.error(), "");
    EXPECT_EQ(model.name(), "Maria Teste");
    EXPECT_TRUE(model.willIssueAtHardware());

    // Order 78 has codes aa and bb in the file and no kind, and it is issued to a file.
    model.getOrderDetail("78", "aa", "bb");
    ASSERT_TRUE(waitUntilIdle(model));
    EXPECT_EQ(model.error(), "");
    EXPECT_TRUE(model.willIssueAtFile());

    EXPECT_EQ(program.stop(), 0);
    EXPECT_NE(program.output().find("Stopped ("), std::string::npos);
}

TEST(IssuingFakeServerProgram, RefusesWhatItCannotRun) {
    TempDir dir("fake-server-program");
    writeFile(dir / "bad.json", R"([{"number": "77"}])");
    // Each argument set pairs with the exit status expected: 2 for a bad or incomplete option, 1
    // for an orders file that is malformed or absent.
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"--port"}, 2},
        {{"--port", "70000"}, 2},
        {{"--base-path", "qav"}, 2},
        {{"--holder-out", (dir / "h.p12").string()}, 2},
        {{"--bogus", "1"}, 2},
        {{"--orders", (dir / "bad.json").string()}, 1},
        {{"--orders", (dir / "missing.json").string()}, 1},
    };
    for (const auto& [arguments, status] : cases) {
        // The trace shows the option and its first value when there is one.
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
        ServerProgram program(dir, arguments);
        ASSERT_TRUE(program.started());
        // exitStatus waits up to 30 s, so each set must make the program end by itself.
        EXPECT_EQ(program.exitStatus(), status) << program.output();
    }
}

}  // namespace
}  // namespace velko::test
