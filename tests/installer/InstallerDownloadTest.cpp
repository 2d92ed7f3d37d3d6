/*
 * Tests the installer download path on Linux. fileNameFromUrl picks the file name,
 * downloadTargetPath places it in the per-user download folder, downloadAndRunInstaller fetches
 * the body with progress reports and launches the stored file, and copyWithProgress does the
 * copying. RecordingNotifier keeps each ProgressNotifier call as a string, so whole call sequences
 * can be compared. The fixture removes the folder before each test and lists its entries
 * afterwards, showing that failures leave no partial files. Because the launch does not wait, a
 * shell-script installer records how it was started, and eventually polls for those records.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "installer/InstallerDownload.h"
#include "net/HttpClientDownloader.h"
#include "platform/DownloadFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

namespace fs = std::filesystem;
using namespace velko::installer::application;
using velko::toNarrow;
using velko::toWide;
using velko::test::HttpServerResponse;
using velko::test::ScopedEnv;
using velko::test::TempDir;
using velko::test::TestHttpServer;

namespace {

// Records each notifier call as a string carrying its number, such as "progress 2048", in the
// order received.
class RecordingNotifier final : public ProgressNotifier {
public:
    void downloadStarted(std::uint64_t total) override { calls.push_back("started " + std::to_string(total)); }
    void downloadProgress(std::uint64_t done) override { calls.push_back("progress " + std::to_string(done)); }
    void installerRunning() override { calls.push_back("running"); }
    void installationFinished() override { calls.push_back("finished"); }

    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Waits, within a bound, for something the detached installer does.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Returns what() of any std::exception, or "no exception"; exceptions of other types pass through.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no exception";
}

class InstallerDownloadTest : public ::testing::Test {
protected:
    // The folder is shared by every test, so each one starts with no folder at all.
    void SetUp() override { fs::remove_all(folder()); }

    static fs::path folder() { return velko::platform::userTempDirectory() / "VelkoInstaller"; }
    std::wstring url(const std::string& path) const { return toWide(server_.url(path)); }
    // Every entry of the download folder, partial files included.
    static std::vector<std::string> folderEntries() {
        std::vector<std::string> names;
        if (fs::exists(folder()))
            for (const auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
        return names;
    }

    TestHttpServer server_;
    RecordingNotifier notifier_;
};

// An installer that waits for the test's go-ahead (so a launcher that waited
// for it would be caught) and records what it was given.
std::string recordingInstaller(const fs::path& recordDir, int watchedDescriptor) {
    const std::string dir = recordDir.string();
    return "#!/bin/sh\n"
           "dir='" + dir + "'\n"
           "i=0\n"
           "while [ ! -e \"$dir/go\" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n"
           "stdin=$(readlink /proc/$$/fd/0)\n"
           "stdout=$(readlink /proc/$$/fd/1)\n"
           "if [ -e /proc/$$/fd/" + std::to_string(watchedDescriptor) + " ]; then fd=inherited; else fd=closed; fi\n"
           "{\n"
           "  if [ -e \"$dir/go\" ]; then echo not-waited; else echo waited; fi\n"
           "  echo \"$stdin $stdout $fd\"\n"
           "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
           "} > \"$dir/record.tmp\"\n"
           "echo $$ > \"$dir/pid\"\n"
           "mv \"$dir/record.tmp\" \"$dir/record\"\n";
}

}  // namespace

TEST(FileNameFromUrl, LastSegmentBeforeTheQuery) {
    struct Case {
        const wchar_t* url;
        const wchar_t* name;  // nullptr: "CANNOT MATCH"
    };
    // A name is the last path segment with any query dropped. A trailing slash, "." or "..", a
    // backslash, input with no scheme and host, and an empty URL all give "CANNOT MATCH".
    const Case cases[] = {
        {L"http://h/drivers/setup.exe", L"setup.exe"},
        {L"http://h/drivers/setup.exe?v=2&r=/x/y", L"setup.exe"},
        {L"http://h/a/setup.exe?", L"setup.exe"},
        {L"https://h:8443/x", L"x"},
        {L"http://h/a/b/", nullptr},      // names a folder
        {L"http://h/a/..", nullptr},
        {L"http://h/a/.", nullptr},
        {L"http://h/a/..?x=1", nullptr},
        {L"http://h/a\\..\\b", nullptr},  // a separator inside the name
        {L"setup.exe", nullptr},
        {L"/?setup.exe", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        if (c.name)
            EXPECT_EQ(fileNameFromUrl(c.url), c.name) << toNarrow(c.url);
        else
            EXPECT_EQ(messageOf([&] { fileNameFromUrl(c.url); }), "CANNOT MATCH") << toNarrow(c.url);
    }
    // Long URLs are searched, not matched recursively.
    const std::wstring longName(200000, L'a');
    // 300000 slashes come before a 200000-character name, which is followed by a query of the same
    // length; only the name comes back.
    EXPECT_EQ(fileNameFromUrl(L"http://h/" + std::wstring(300000, L'/') + longName + L"?" + longName), longName);
}

TEST_F(InstallerDownloadTest, DownloadsReportsAndLaunchesWithoutWaiting) {
    TempDir recordDir;
    // A descriptor the launcher must not hand to the installer.
    const int watched = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(watched, 0);
    std::string body = recordingInstaller(recordDir.path(), watched);
    // A comment line pads the script to exactly 5000 bytes, so progress runs 2048, 4096, 5000:
    // steps of 2048 with the last report at the total.
    body += "#" + std::string(5000 - body.size() - 2, '-') + "\n";
    ASSERT_EQ(body.size(), 5000u);
    server_.serve("/drivers/setup.sh", HttpServerResponse::text(body, 200, "application/octet-stream"));

    // The query is dropped from the stored name. In the parameter text, quoted spaces stay within
    // one argument, quotes are removed mid-argument (/D="a b" becomes /D=a b), "" gives an empty
    // argument and \" a literal quote.
    downloadAndRunInstaller(notifier_, url("/drivers/setup.sh?v=1"),
                            LR"(/S "C:\Program Files\Velko" /D="a b" "" say\"hi)");
    ::close(watched);
    EXPECT_EQ(notifier_.calls,
              (Calls{"started 5000", "progress 2048", "progress 4096", "progress 5000", "running", "finished"}));
    const fs::path target = folder() / "setup.sh";
    EXPECT_EQ(velko::test::readFile(target), body);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"setup.sh"});
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    velko::test::writeFile(recordDir / "go", "");
    ASSERT_TRUE(eventually([&] { return fs::exists(recordDir / "record"); }));
    // Both standard streams point at /dev/null, and the watched descriptor was not inherited.
    EXPECT_EQ(velko::test::readFile(recordDir / "record"),
              "not-waited\n"
              "/dev/null /dev/null closed\n"
              "[/S]\n[C:\\Program Files\\Velko]\n[/D=a b]\n[]\n[say\"hi]\n");
    // The ended installer is reaped, not left a zombie.
    const std::string pid = velko::test::readFile(recordDir / "pid");
    const fs::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
    EXPECT_TRUE(eventually([&] { return !fs::exists(proc); })) << proc;
}

TEST_F(InstallerDownloadTest, StatusOtherThan200ReportsNothing) {
    // The same 404 is requested twice, once for the message and once for the exception type.
    const std::string message = messageOf([&] { downloadAndRunInstaller(notifier_, url("/missing.exe"), L""); });
    EXPECT_EQ(message, "Download do aplicativo n\xE3o dispon\xEDvel no momento (HTTP 404)");
    EXPECT_THROW(downloadAndRunInstaller(notifier_, url("/missing.exe"), L""), ExecutableNotAvailable);
    EXPECT_TRUE(notifier_.calls.empty());
    EXPECT_TRUE(folderEntries().empty());
}

// A body that breaks off is never run, and leaves no partial file behind
// nor a complete earlier download spoilt.
TEST_F(InstallerDownloadTest, BrokenTransferIsNotLaunched) {
    using Fault = HttpServerResponse::Fault;
    fs::create_directories(folder());
    // A complete earlier download sits under the same name. Each fault promises 5000 bytes, sends
    // 3000, then cuts the body or resets the connection.
    velko::test::writeFile(folder() / "setup.sh", "earlier download");
    for (Fault fault : {Fault::CutBody, Fault::Reset}) {
        SCOPED_TRACE(static_cast<int>(fault));
        notifier_.calls.clear();
        server_.serve("/setup.sh", HttpServerResponse::faulty(fault, 5000, std::string(3000, '#')));
        EXPECT_EQ(messageOf([&] { downloadAndRunInstaller(notifier_, url("/setup.sh"), L""); }),
                  "O download do instalador foi interrompido");
        ASSERT_FALSE(notifier_.calls.empty());
        EXPECT_EQ(notifier_.calls.front(), "started 5000");
        for (const auto& call : notifier_.calls) EXPECT_NE(call, "running");
        // The earlier file is untouched and no other entry remains, so the broken body neither
        // replaced it nor stayed beside it.
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"setup.sh"});
        EXPECT_EQ(velko::test::readFile(folder() / "setup.sh"), "earlier download");
    }
}

// The window closes while an installer downloads, or once its last byte is
// in: nothing is launched and nothing of the download is left behind.
TEST_F(InstallerDownloadTest, StopLaunchesNothingAndKeepsNoPartialFile) {
    using Fault = HttpServerResponse::Fault;
    // Requests a stop once reported progress reaches at_, and notes whether a launch was
    // announced.
    class StoppingNotifier final : public ProgressNotifier {
    public:
        explicit StoppingNotifier(std::uint64_t at) : at_(at) {}
        void downloadStarted(std::uint64_t) override {}
        void downloadProgress(std::uint64_t done) override {
            if (done >= at_) velko::requestStop();
        }
        void installerRunning() override { launched = true; }
        void installationFinished() override {}
        bool launched = false;

    private:
        std::uint64_t at_;
    };
    TempDir marks;
    const std::string installer = "#!/bin/sh\ntouch '" + (marks / "ran").string() + "'\n";
    // The stalling response sends 30000 of a promised 100000 bytes and then stops; /whole.sh is a
    // complete script that would create "ran".
    server_.serve("/stalls.sh", HttpServerResponse::faulty(Fault::Stall, 100000, std::string(30000, '#')));
    server_.serve("/whole.sh", HttpServerResponse::text(installer, 200, "application/octet-stream"));
    struct Case {
        const char* path;
        std::uint64_t stopAt;  // the notifier requests the stop at this many bytes; 0: a thread does, later
    };
    for (const Case& c : {Case{"/stalls.sh", 0}, Case{"/whole.sh", installer.size()}}) {
        SCOPED_TRACE(c.path);
        // The stop request outlives each case, so it is withdrawn before every case.
        velko::withdrawStopRequest();
        // UINT64_MAX keeps the notifier from stopping the stalled download itself; the thread does
        // so 300 ms in.
        StoppingNotifier notifier(c.stopAt ? c.stopAt : UINT64_MAX);
        std::thread stopper;
        if (c.stopAt == 0)
            stopper = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                velko::requestStop();
            });
        const auto began = std::chrono::steady_clock::now();
        EXPECT_THROW(downloadAndRunInstaller(notifier, url(c.path), L""), std::runtime_error);
        // The bound of 1500 ms holds although the stall never ends, so a stop cuts short a read
        // that is waiting on the server.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
        if (stopper.joinable()) stopper.join();
        EXPECT_FALSE(notifier.launched);
        EXPECT_TRUE(folderEntries().empty());
    }

    // Right before the launch is the last check.
    fs::create_directories(folder());
    velko::test::writeFile(folder() / "whole.sh", installer);
    fs::permissions(folder() / "whole.sh", fs::perms::owner_all);
    EXPECT_EQ(messageOf([&] { launchInstaller(notifier_, toWide((folder() / "whole.sh").string()), L""); }),
              "Interrompido: o programa foi fechado");
    EXPECT_TRUE(notifier_.calls.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marks / "ran"));
}

// A disk that refuses the installer is reported in Portuguese with the file's
// path, and the partial file goes.
TEST_F(InstallerDownloadTest, WriteFailureNamesThePath) {
    server_.serve("/big.exe", HttpServerResponse::generated(200000));
    // A file size limit makes the disk refuse the write, as a full one would.
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = messageOf([&] { downloadAndRunInstaller(notifier_, url("/big.exe"), L""); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, ignored);

    EXPECT_EQ(message, "Falha ao gravar o instalador em " + (folder() / "big.exe").string() + " (arquivo grande demais)");
    for (const auto& call : notifier_.calls) EXPECT_NE(call, "running");
    EXPECT_TRUE(folderEntries().empty());
}

// The name is checked as the path will hold it: a character that narrowing
// would turn into a separator or a dot is no plain name.
TEST_F(InstallerDownloadTest, NameThatNarrowingWouldChangeIsRefused) {
    for (const wchar_t* name : {L"a\u012Fb.exe", L"\u012E\u012E", L"setup\u0100.exe", L"a\u015Cb"})
        EXPECT_THROW(downloadTargetPath(name), std::invalid_argument) << toNarrow(name);
    // An accented name that narrows without such a change is accepted, and its letters stay in the
    // path.
    EXPECT_EQ(downloadTargetPath(L"instala\u00E7\u00E3o.exe"), toWide((folder() / "instala\xE7\xE3o.exe").string()));
}

TEST_F(InstallerDownloadTest, HttpsDownloadIsNotRedirectedToHttp) {
    using velko::test::testPki;
    TempDir pki;
    // The test root is trusted through VELKO_CA_BUNDLE, so the TLS server's certificate is
    // accepted; that server only answers with a 302 to the plain HTTP one.
    testPki().root().writeCertPem(pki / "root.pem");
    ScopedEnv trust("VELKO_CA_BUNDLE", (pki / "root.pem").string());
    TestHttpServer secure(TestHttpServer::TlsIdentity{testPki().tlsServer().certPem(), testPki().tlsServer().keyPem()});
    server_.serve("/setup.sh", HttpServerResponse::text("#!/bin/sh\ntouch /never\n"));
    secure.serve("/setup.sh", HttpServerResponse::redirect(302, server_.url("/setup.sh")));

    EXPECT_THROW(downloadAndRunInstaller(notifier_, toWide(secure.url("/setup.sh")), L""),
                 velko::net::HostNotFoundException);
    // The redirect is refused before the HTTP server is asked anything, and the failure surfaces
    // as HostNotFoundException.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_TRUE(notifier_.calls.empty());
    EXPECT_TRUE(folderEntries().empty());
}

// What cannot be run is still stored (replacing the earlier file of that
// name), and the failed launch is reported with its code.
TEST_F(InstallerDownloadTest, FailedLaunchIsReported) {
    // An empty body is stored and its launch fails with code 11. Zero bytes give no progress
    // report, yet "running" and "finished" still come before the error.
    server_.serve("/setup.exe", HttpServerResponse::text("", 200, "application/octet-stream"));
    EXPECT_EQ(messageOf([&] { downloadAndRunInstaller(notifier_, url("/setup.exe"), L""); }),
              "Erro na execu\xE7\xE3o do instalador (11)");
    EXPECT_EQ(notifier_.calls, (Calls{"started 0", "running", "finished"}));
    EXPECT_EQ(velko::test::readFile(folder() / "setup.exe"), "");

    notifier_.calls.clear();
    // A chunked reply carries no length, so downloadStarted reports 0 while progress reports the
    // 22 bytes received; these replace the stored empty file.
    HttpServerResponse chunked = HttpServerResponse::text("MZ not for this system", 200, "application/octet-stream");
    chunked.chunked = true;
    server_.serve("/setup.exe", chunked);
    EXPECT_THROW(downloadAndRunInstaller(notifier_, url("/setup.exe"), L""), std::runtime_error);
    EXPECT_EQ(notifier_.calls, (Calls{"started 0", "progress 22", "running", "finished"}));
    EXPECT_EQ(velko::test::readFile(folder() / "setup.exe"), "MZ not for this system");

    notifier_.calls.clear();
    EXPECT_EQ(messageOf([&] { launchInstaller(notifier_, toWide((folder() / "absent.exe").string()), L""); }),
              "Erro na execu\xE7\xE3o do instalador (2)");
    EXPECT_EQ(notifier_.calls, (Calls{"running", "finished"}));
}

// The download folder must be ours alone.
TEST_F(InstallerDownloadTest, DownloadFolderThatIsNotOursIsRefused) {
    TempDir elsewhere;
    // A symlink in place of the folder is refused with a message that begins with the folder's
    // path, which rfind at 0 checks. The download writes nothing into the link's target.
    fs::create_directory_symlink(elsewhere.path(), folder());
    EXPECT_EQ(messageOf([] { downloadTargetPath(L"setup.exe"); }).rfind("A pasta de download " + folder().string() +
                                                                          " n\xE3o pode ser usada", 0),
              0u);
    server_.serve("/setup.exe", HttpServerResponse::text("payload"));
    EXPECT_THROW(downloadAndRunInstaller(notifier_, url("/setup.exe"), L""), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    fs::remove(folder());

    // Only root can hand the folder to another owner; a folder owned by someone else is refused
    // too.
    if (::geteuid() == 0) {
        fs::create_directory(folder());
        ASSERT_EQ(::chown(folder().c_str(), 65534, 65534), 0);
        EXPECT_THROW(downloadTargetPath(L"setup.exe"), std::runtime_error);
        fs::remove(folder());
    }

    // Ours but open to others: closed up before use.
    fs::create_directory(folder());
    ::chmod(folder().c_str(), 0777);
    EXPECT_EQ(downloadTargetPath(L"setup.exe"), toWide((folder() / "setup.exe").string()));
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A name with a parent step is rejected as a bad argument.
    EXPECT_THROW(downloadTargetPath(L"../setup.exe"), std::invalid_argument);
}

TEST(CopyWithProgress, FailedWriteIsAnError) {
    // Takes nothing: xsputn stores 0 bytes and overflow returns eof, so every write fails.
    class Refusing : public std::streambuf {
    protected:
        std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
        int_type overflow(int_type) override { return traits_type::eof(); }
    } refusing;
    std::ostream out(&refusing);
    std::istringstream in(std::string(3000, 'x'));
    RecordingNotifier notifier;
    EXPECT_THROW(copyWithProgress(notifier, in, out), std::runtime_error);
    // Of the 3000 bytes, only the first 2048-byte block is reported before the error; no report
    // follows for the remaining 952.
    EXPECT_EQ(notifier.calls, Calls{"progress 2048"});
}
