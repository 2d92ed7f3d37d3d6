// Downloads one large file from a local HTTP server through HttpClientDownloader
// and its stream into a file, and the same file with the curl command line
// tool, in alternating rounds. Prints both throughputs, their ratio and the
// peak resident memory of our download (measured in a child process, once for
// the full size and once for a small file, so growth with size shows).
//
//   bench_http_download [size in bytes, default 1 GiB] [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// Child mode: download url into file, print the peak resident memory in KiB.
int downloadChild(const std::string& url, const std::string& file) {
    velko::net::HttpClientDownloader client(velko::toWide(url));
    std::istream& in = client.getStream();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(256 * 1024);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        out.write(chunk.data(), in.gcount());
    if (in.bad() || !out) return 3;
    std::printf("%ld\n", peakResidentKiB());
    return 0;
}

// Runs argv, returns its wall time in seconds; its standard output goes to outFile.
// Before the clock starts, the previous output is removed and dirty pages are
// flushed, so neither side pays for the other's writes.
double run(const std::vector<std::string>& args, const std::string& outFile, const std::string& download) {
    std::error_code ec;
    std::filesystem::remove(download, ec);
    ::sync();
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " failed with status " << status << "\n";
        std::exit(1);
    }
    return seconds;
}

std::string firstLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string findCurl() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/curl";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") return downloadChild(argv[2], argv[3]);

    const unsigned long long size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : (1ull << 30);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::string curl = findCurl();
    if (curl.empty() || size == 0 || rounds < 1) {
        std::cerr << "usage: " << argv[0] << " [size] [rounds]  (needs the curl tool)\n";
        return 2;
    }
    ::unsetenv("http_proxy");
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");

    velko::test::TestHttpServer server;
    server.serve("/big", velko::test::HttpServerResponse::generated(size));
    server.serve("/small", velko::test::HttpServerResponse::generated(16ull << 20));
    velko::test::TempDir dir("bench-http");
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string ours = (dir / "ours.bin").string();
    const std::string theirs = (dir / "curl.bin").string();
    const std::string report = (dir / "child.txt").string();

    // One untimed round each: the first writes of a run pay for warming caches.
    run({self, "--child", server.url("/small"), ours}, report, ours);
    run({curl, "-s", "-o", theirs, server.url("/small")}, "/dev/null", theirs);

    const double mib = static_cast<double>(size) / (1024.0 * 1024.0);
    double oursTotal = 0, curlTotal = 0;
    long oursPeak = 0;
    for (int round = 1; round <= rounds; ++round) {
        const double o = run({self, "--child", server.url("/big"), ours}, report, ours);
        oursPeak = std::max(oursPeak, std::strtol(firstLine(report).c_str(), nullptr, 10));
        const double c = run({curl, "-s", "-o", theirs, server.url("/big")}, "/dev/null", theirs);
        if (std::filesystem::file_size(ours) != size || std::filesystem::file_size(theirs) != size) {
            std::cerr << "incomplete download\n";
            return 1;
        }
        std::printf("round %d: ours %.1f MiB/s, curl %.1f MiB/s\n", round, mib / o, mib / c);
        oursTotal += o;
        curlTotal += c;
    }
    run({self, "--child", server.url("/small"), ours}, report, ours);
    const long smallPeak = std::strtol(firstLine(report).c_str(), nullptr, 10);

    const double oursRate = mib * rounds / oursTotal;
    const double curlRate = mib * rounds / curlTotal;
    std::printf("size %.0f MiB, %d rounds\n", mib, rounds);
    std::printf("ours: %.1f MiB/s\ncurl: %.1f MiB/s\nratio ours/curl: %.3f\n", oursRate, curlRate,
                oursRate / curlRate);
    std::printf("peak resident memory of ours: %.1f MiB (for a 16 MiB file: %.1f MiB)\n", oursPeak / 1024.0,
                smallPeak / 1024.0);
    return 0;
}
