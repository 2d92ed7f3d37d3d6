// A full environment analysis against the demo machine, and as the reference
// the curl library fetching the same URLs in the same order (read from the
// demo server's access log of the measured run) plus the report's fixed pause
// of 100 ms per chain file. Prints both times and their ratio, once with 10
// chain files and once with 200 (or the counts given), so that a cost that
// grows with the chain directory shows as a ratio that grows with it.
//
//   bench_analysis [chain files...]     (default: 10 200)
//
// The demo's helper program is taken from VELKO_DEMO_SEED, else from the
// build folder this benchmark lives in.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <unistd.h>

#include "installer/EnvironmentAnalysis.h"
#include "installer/Printer.h"
#include "tests/support/DemoMachine.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace velko::installer::application;

class NullPrinter final : public Printer {
public:
    void title(const wchar_t*) override {}
    void separator() override {}
    void keyValue(const wchar_t*, const std::wstring&, int) override {}
    void beginList() override {}
    void listItem(const std::wstring&) override {}
    void endList() override {}
    void beginTable(const std::vector<const wchar_t*>&) override {}
    void tableRow(const std::vector<std::wstring>&) override {}
    void endTable() override {}
    void success(const wchar_t*) override {}
    void failure(const wchar_t*) override {}
    void progress(float) override {}
    void endItem() override {}
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

fs::path seedProgram() {
    if (const char* seed = std::getenv("VELKO_DEMO_SEED")) return seed;
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "demo" / "velko_demo_seed";
}

// The URLs of the GET requests in the server's access log, in order.
std::vector<std::string> requestedUrls(const fs::path& log) {
    static const std::regex line(R"(^(\d+) "GET (\S+) HTTP/1\.1" \d+)");
    std::vector<std::string> urls;
    std::ifstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line)) urls.push_back("https://127.0.0.1:" + m[1].str() + m[2].str());
    }
    return urls;
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// Fetches the URLs one after the other on one reused handle, as the curl tool
// does with several URLs; redirects are not followed (the analysis reads the
// vendor's redirect without following it). Returns the seconds taken.
double fetchWithCurl(const std::vector<std::string>& urls, const std::string& caBundle) {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, caBundle.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard);
    const Clock::time_point start = Clock::now();
    for (const std::string& url : urls) {
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        const CURLcode result = curl_easy_perform(curl.get());
        if (result != CURLE_OK) {
            std::cerr << url << ": " << curl_easy_strerror(result) << "\n";
        }
    }
    return secondsSince(start);
}

int measure(unsigned chainFiles) {
    velko::test::DemoMachine::Options options;
    options.startScript = fs::path(__FILE__).parent_path().parent_path() / "demo" / "start.sh";
    options.seedProgram = seedProgram();
    options.chainFiles = chainFiles;
    const velko::test::DemoMachine demo(options);
    const auto environment = demo.applyEnvironment();
    const fs::path log = demo.folder() / "logs" / "servidores.log";

    NullPrinter printer;
    runEnvironmentAnalysis(printer);  // warm-up: one-time initialisation of the libraries
    fs::resize_file(log, 0);
    const Clock::time_point start = Clock::now();
    const EnvironmentAnalysisResult result = runEnvironmentAnalysis(printer);
    const double analysis = secondsSince(start);
    if (!result.failedSections.empty()) {
        std::cerr << "a section of the analysis failed\n";
        return 1;
    }

    const std::vector<std::string> urls = requestedUrls(log);
    const double fetch = fetchWithCurl(urls, demo.environment().at("VELKO_CA_BUNDLE"));
    const double reference = fetch + 0.1 * chainFiles;
    std::printf("%4u chain files, %zu requests: analysis %.3f s, curl %.3f s + pause %.1f s = %.3f s, ratio %.3f\n",
                chainFiles, urls.size(), analysis, fetch, 0.1 * chainFiles, reference, analysis / reference);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {10, 200};
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    for (unsigned size : sizes) {
        try {
            status |= measure(size);
        } catch (const std::exception& e) {
            std::cerr << e.what() << "\n";
            status = 1;
        }
    }
    curl_global_cleanup();
    return status;
}
