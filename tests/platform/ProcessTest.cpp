/*
 * Tests two process helpers. splitCommandLine cuts one command line into arguments by the Windows
 * quoting rules. startDetached launches a program without waiting for it and answers a launch
 * code: the failure cases map each way a path can be wrong to its own code, and the launch case
 * has a script record what it received in a file that the test polls for.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "platform/Process.h"
#include "tests/support/TempDir.h"

namespace launch = velko::platform::launch;
using velko::platform::splitCommandLine;
using velko::platform::startDetached;
using velko::test::TempDir;

TEST(SplitCommandLine, WindowsQuotingRules) {
    using Args = std::vector<std::string>;
    struct Case {
        std::string line;
        Args arguments;
    };
    // Backslashes count only before a quote: 2n of them give n and the quote groups, 2n+1 give n
    // and a literal quote; a doubled quote inside quotes gives one quote, and an unclosed quote
    // runs to the end of the line.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/S /quiet", {"/S", "/quiet"}},
        {"  a\t\tb  ", {"a", "b"}},
        {R"("C:\Program Files\Velko" /D=x)", {R"(C:\Program Files\Velko)", "/D=x"}},
        {R"(/D="a b"c)", {"/D=a bc"}},                 // quotes group inside an argument
        {R"("" x)", {"", "x"}},                       // an empty quoted argument counts
        {R"("a ""quoted"" word")", {R"(a "quoted" word)"}},
        {R"(a\"b)", {R"(a"b)"}},                      // odd backslashes escape the quote
        {R"(a\\"b c")", {R"(a\b c)"}},                // even ones halve and the quote groups
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(C:\dir\ x\\y)", {R"(C:\dir\)", R"(x\\y)"}},  // backslashes elsewhere stay
        {R"("open end)", {"open end"}},
        {"\"caf\xC3\xA9\" \xC3\xA7", {"caf\xC3\xA9", "\xC3\xA7"}},
    };
    for (const Case& c : cases) EXPECT_EQ(splitCommandLine(c.line), c.arguments) << c.line;
}

TEST(StartDetached, FailuresKeepTheirShellCodes) {
    TempDir dir;
    velko::test::writeFile(dir / "no-interpreter", "echo this script lacks its first line\n");
    velko::test::writeFile(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    struct Case {
        std::filesystem::path program;
        int code;
    };
    // A path through a regular file is a missing path rather than a missing file, a directory is
    // refused as access denied, and a script without a #! line has a bad format.
    const Case cases[] = {
        {dir / "missing", launch::FileNotFound},
        {dir / "file" / "below-a-file", launch::PathNotFound},
        {dir / "folder", launch::AccessDenied},
        {dir / "no-interpreter", launch::BadFormat},
    };
    for (const Case& c : cases) EXPECT_EQ(startDetached(c.program.string(), {}), c.code) << c.program;
}

// The program gets its arguments as they are (no shell reads them), standard
// streams on /dev/null, and is made executable first.
TEST(StartDetached, ArgumentsReachTheProgramUntouched) {
    TempDir dir;
    const auto script = dir / "record.sh";
    // The script writes to a temporary name and then renames it, so the poll below never reads a
    // half-written record.
    velko::test::writeFile(script,
                           "#!/bin/sh\n"
                           "out=\"$1\"; shift\n"
                           "{ readlink /proc/$$/fd/0; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; }"
                           " > \"$out.tmp\"\n"
                           "mv \"$out.tmp\" \"$out\"\n");
    ::chmod(script.c_str(), 0600);
    const auto record = dir / "record";
    // The script is left without execute permission on purpose, so the stat at the end shows that
    // startDetached added it.
    ASSERT_EQ(startDetached(script.string(), {record.string(), "$HOME", "a b", "`id`;|&"}), launch::Started);

    // The launch does not wait for the child, so the test polls for up to 20 seconds; a timeout
    // then shows as a mismatch below.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The first line is where standard input points; every argument then comes back verbatim,
    // shell syntax included.
    EXPECT_EQ(velko::test::readFile(record), "/dev/null\n[$HOME]\n[a b]\n[`id`;|&]\n");
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);
}
