// The log sink is process-wide and set up once, so every test that looks at
// the file runs the scenario in a fresh child process: this same test binary,
// filtered to one LoggerChild test, with the folder to use in
// VELKO_TEST_LOG_CONFIG. Run on their own, the LoggerChild tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "foundation/Logger.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using velko::test::readFile;

namespace {

const char* childConfig() { return std::getenv("VELKO_TEST_LOG_CONFIG"); }

// Runs one LoggerChild test in a new process whose roaming folder is config.
int runChild(const std::string& test, const fs::path& config, const std::string& run = "1") {
    velko::test::ScopedEnv folder("VELKO_TEST_LOG_CONFIG", config.string());
    velko::test::ScopedEnv runId("VELKO_TEST_LOG_RUN", run);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return velko::test::runCommand("'" + self.string() + "' --gtest_filter=LoggerChild." + test + " >&2").status;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// "2026-03-01 14:05:09.123456: message": the logging library's default text
// form of the local time stamp, a colon and a blank. Returns the message.
std::string messageOf(const std::string& line) {
    const std::string shape = "0000-00-00 00:00:00.000000: ";
    bool stamped = line.size() >= shape.size();
    for (std::size_t i = 0; stamped && i < shape.size(); ++i)
        stamped = shape[i] == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == shape[i];
    if (!stamped) return "<no time stamp: " + line + ">";
    return line.substr(shape.size());
}

bool isDecimal(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

TEST(LoggerChild, WriteRecords) {
    const char* config = childConfig();
    if (!config) GTEST_SKIP() << "runs only as a child of LogFile tests";
    ::setenv("XDG_CONFIG_HOME", config, 1);
    const std::string run = std::getenv("VELKO_TEST_LOG_RUN");

    velko::logMessage("run " + run + " started");
    BOOST_LOG_SEV(my_logger::get(), boost::log::trivial::trace) << "trace is dropped";
    BOOST_LOG_SEV(my_logger::get(), boost::log::trivial::debug) << "debug is dropped";
    BOOST_LOG_SEV(my_logger::get(), boost::log::trivial::info) << "info passes";
    boost::log::sources::logger withoutSeverity;
    BOOST_LOG(withoutSeverity) << "a record without severity is dropped";
    velko::logFailure(std::runtime_error("Falha na leitura"), "CertChainDetector", 69);
    try {
        throw std::invalid_argument("bad \xC3\xA1rvore");
    } catch (const std::exception& e) {
        VELKO_LOG_FAILURE(e);
    }
}

TEST(LoggerChild, FirstRecordsFromManyThreads) {
    const char* config = childConfig();
    if (!config) GTEST_SKIP() << "runs only as a child of LogFile tests";
    ::setenv("XDG_CONFIG_HOME", config, 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back([t] { velko::logMessage("thread " + std::to_string(t)); });
    for (auto& th : threads) th.join();
}

TEST(LogFile, RecordsFilterAndReplacementAcrossRuns) {
    velko::test::TempDir config("log");
    const fs::path file = config.path() / "VelkoInstaller" / "VelkoInstaller.txt";
    ASSERT_FALSE(fs::exists(file.parent_path()));

    ASSERT_EQ(runChild("WriteRecords", config.path(), "1"), 0);
    const auto first = lines(readFile(file));
    ASSERT_EQ(first.size(), 6u) << readFile(file);
    EXPECT_EQ(messageOf(first[0]), "run 1 started");
    EXPECT_EQ(messageOf(first[1]), "info passes");  // trace, debug and the record without severity are gone
    EXPECT_EQ(messageOf(first[2]), "[ERRO]: Falha na leitura");
    EXPECT_EQ(first[3], "Em: CertChainDetector, 69");  // the line break stays inside the one record
    EXPECT_EQ(messageOf(first[4]), "[ERRO]: bad \xC3\xA1rvore");
    const std::string em = "Em: LoggerTest, ";
    EXPECT_TRUE(first[5].rfind(em, 0) == 0 && isDecimal(first[5].substr(em.size()))) << first[5];

    ASSERT_EQ(runChild("WriteRecords", config.path(), "2"), 0);
    const auto second = lines(readFile(file));
    ASSERT_EQ(second.size(), 6u) << readFile(file);
    EXPECT_EQ(messageOf(second[0]), "run 2 started");
}

TEST(LogFile, FolderNameIsUsedAsItIs) {
    velko::test::TempDir base("log");
    // Characters above U+00FF and a '%' that the sink must not read as a
    // file-name placeholder.
    const fs::path config = base.path() / "Usu\xC3\xA1rio \xE2\x9C\x93 100%N";
    ASSERT_EQ(runChild("WriteRecords", config), 0);
    const fs::path file = config / "VelkoInstaller" / "VelkoInstaller.txt";
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(messageOf(lines(readFile(file)).at(0)), "run 1 started");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(base.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(LogFile, UnwritableFolderDoesNotThrow) {
    velko::test::TempDir base("log");
    const fs::path notAFolder = base.path() / "file";
    velko::test::writeFile(notAFolder, "x");
    EXPECT_EQ(runChild("WriteRecords", notAFolder), 0);  // the child fails if logMessage throws
    EXPECT_EQ(readFile(notAFolder), "x");
}

TEST(LogFile, ThreadsThatLogFirstTogetherShareOneSink) {
    velko::test::TempDir config("log");
    ASSERT_EQ(runChild("FirstRecordsFromManyThreads", config.path()), 0);
    const auto written = lines(readFile(config.path() / "VelkoInstaller" / "VelkoInstaller.txt"));
    ASSERT_EQ(written.size(), 8u);
    std::vector<std::string> messages;
    for (const auto& line : written) messages.push_back(messageOf(line));
    std::sort(messages.begin(), messages.end());
    for (int t = 0; t < 8; ++t) EXPECT_EQ(messages[t], "thread " + std::to_string(t));
}

TEST(ErrorLine, Form) {
    EXPECT_EQ(velko::errorLine("boom", "JREDetector", 167), "[ERRO]: boom\nEm: JREDetector, 167");
    EXPECT_EQ(velko::errorLine("", "X", 0), "[ERRO]: \nEm: X, 0");
    EXPECT_EQ(velko::sourceFileStem("/src/detection/CryptoHardware.cpp"), "CryptoHardware");
    EXPECT_EQ(velko::sourceFileStem("EnvironmentAnalysis.cpp"), "EnvironmentAnalysis");
}
