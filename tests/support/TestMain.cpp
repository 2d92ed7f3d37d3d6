// main() of every test executable. Each test process gets a fresh folder that
// stands in for the user's home, configuration, data, cache (the installer
// downloads), temporary and platform folders, so that no test reads or writes
// the real ones.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/StopRequest.h"
#include "platform/OpenSsl.h"

namespace {

// A test that closes the program (requests its stop) leaves the next test a
// program that still runs.
class StopWithdrawal : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override { velko::withdrawStopRequest(); }
};

}  // namespace

int main(int argc, char** argv) {
    // As the program does, so that tests see the memory it leaves behind.
    if (!velko::ossl::wipeFreedMemory()) return 2;
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "velko-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 2;
    const fs::path root = pattern;
    for (const char* sub : {"home", "config", "data", "cache", "tmp", "platform"}) fs::create_directories(root / sub);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    ::setenv("VELKO_PLATFORM_ROOT", (root / "platform").c_str(), 1);
    // Test servers listen on the loopback address: a proxy of the machine must
    // not stand between them and the client.
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(proxy);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    // A smart-card service that some test started (tests/support/Pcscd.h) must
    // not show its cards to tests of other processes: their client library
    // looks for the service at a socket that does not exist. The fixture
    // points this back at the real socket before its process's first call.
    ::setenv("PCSCLITE_CSOCK_NAME", (root / "no-pcscd.comm").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new StopWithdrawal);  // gtest owns its listeners
    const int status = RUN_ALL_TESTS();

    if (!std::getenv("VELKO_KEEP_TEST_DIR")) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return status;
}
