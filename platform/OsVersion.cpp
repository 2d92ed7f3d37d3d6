/*
 * Describes the running operating system, either from an os.ini file under the platform root that
 * stands for a Windows machine, or from the Linux host's os-release file and uname. The file is
 * reopened on every call, so editing it changes the next answer. visibleToProgram lowers a Windows
 * version to what a program's manifest allows. verifyVersion compares facts with a test whose
 * fields are all optional, treating major, minor and service pack as one version number.
 */
#include "platform/OsVersion.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/utsname.h>

#include "platform/Folders.h"

namespace velko::platform {
namespace {

// Strips spaces, tabs, carriage returns and newlines at both ends. A text made only of those gives
// an empty string, which callers treat as a blank line.
std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts only plain decimal digits, with no sign or spaces. At most 19 digits always fit in
// unsigned long long, whose largest value has twenty digits, so stoull cannot throw here. A value
// above max, such as 70000 for a 16-bit field with max 0xFFFF, gives nullopt, and the caller keeps
// its default.
template <typename T>
std::optional<T> number(const std::string& text, unsigned long long max) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::stoull(text);
    if (value > max) return std::nullopt;
    return static_cast<T>(value);
}

// Matches case-insensitively: "Server" and "3" both give kNtServer, and anything else leaves the
// default.
std::optional<std::uint8_t> productType(const std::string& text) {
    const std::string word = lower(text);
    if (word == "workstation" || word == "1") return kNtWorkstation;
    if (word == "domaincontroller" || word == "2") return kNtDomainController;
    if (word == "server" || word == "3") return kNtServer;
    return std::nullopt;
}

std::optional<std::uint16_t> architectureBits(const std::string& text) {
    const std::string word = lower(text);
    if (word == "64" || word == "x64" || word == "amd64" || word == "arm64") return 64;
    if (word == "32" || word == "x86") return 32;
    return std::nullopt;
}

// A key seen twice keeps its last readable value; an unreadable value leaves the earlier one in
// place.
OsVersionFacts windowsFacts(std::ifstream& in) {
    OsVersionFacts facts;
    facts.family = "Windows";
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // Sections carry no meaning, so a key counts wherever it appears.
        if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
        const auto equal = line.find('=');
        if (equal == std::string::npos) continue;
        const std::string key = lower(trim(std::string_view(line).substr(0, equal)));
        const std::string value = trim(std::string_view(line).substr(equal + 1));
        if (key == "major") {
            if (auto v = number<std::uint32_t>(value, 0xFFFFFFFFu)) facts.major = *v;
        } else if (key == "minor") {
            if (auto v = number<std::uint32_t>(value, 0xFFFFFFFFu)) facts.minor = *v;
        } else if (key == "build") {
            if (auto v = number<std::uint32_t>(value, 0xFFFFFFFFu)) facts.build = *v;
        } else if (key == "servicepack") {
            if (auto v = number<std::uint16_t>(value, 0xFFFFu)) facts.servicePackMajor = *v;
        } else if (key == "producttype") {
            if (auto v = productType(value)) facts.productType = *v;
        } else if (key == "architecture") {
            if (auto v = architectureBits(value)) facts.architecture = *v;
        }
    }
    return facts;
}

// PRETTY_NAME's value, with the shell quoting of os-release removed.
std::string prettyName(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string value = line.substr(12);
        // Outer quotes are removed only when both ends carry the same quote character. Then each
        // backslash is dropped and the character after it kept, so "A \"B\"" becomes A "B". A lone
        // trailing backslash stays.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string unquoted;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unquoted.push_back(value[i]);
        }
        return unquoted;
    }
    // Empty when the file is missing or has no PRETTY_NAME line; linuxFacts then tries the second
    // location.
    return {};
}

OsVersionFacts linuxFacts() {
    OsVersionFacts facts;
    facts.family = "Linux";
    // VELKO_OS_RELEASE, when set and not empty, replaces /etc/os-release; /usr/lib/os-release is
    // the fallback in both cases.
    const char* release = std::getenv("VELKO_OS_RELEASE");
    facts.prettyName = prettyName(release && *release ? release : "/etc/os-release");
    if (facts.prettyName.empty()) facts.prettyName = prettyName("/usr/lib/os-release");
    utsname names{};
    if (::uname(&names) == 0) facts.machine = names.machine;
    // x86_64 and aarch64 contain "64" and s390x is named outright, so each gives 64; armv7l or
    // i686 give 32. When uname fails the machine stays empty and 64 is assumed.
    const bool wide = facts.machine.find("64") != std::string::npos || facts.machine == "s390x";
    facts.architecture = facts.machine.empty() || wide ? 64 : 32;
    return facts;
}

}  // namespace

OsVersionFacts osVersionFacts() {
    // Only a readable os.ini selects Windows; otherwise the Linux host is described.
    std::ifstream in(platformRoot() / "os.ini");
    if (in) return windowsFacts(in);
    return linuxFacts();
}

OsVersionFacts visibleToProgram(const OsVersionFacts& facts, std::uint32_t declaredMajor,
                                std::uint32_t declaredMinor) {
    if (facts.family != "Windows") return facts;
    // Packs major and minor into one 64-bit number so two versions compare in one step: 6.3
    // becomes 6<<32|3, which is below 10.0.
    const auto at = [](std::uint32_t major, std::uint32_t minor) { return std::uint64_t{major} << 32 | minor; };
    const std::uint64_t real = at(facts.major, facts.minor);
    const std::uint64_t ceiling = std::max(at(declaredMajor, declaredMinor), at(6, 2));
    // Real 10.0 with a manifest declaring 6.3 gives ceiling 6.3, so the program sees 6.3 with
    // service pack 0. A declared 0.0 still gives 6.2, and a real 6.1 is below 6.2 and returned
    // unchanged.
    if (real < at(6, 2) || real <= ceiling) return facts;
    OsVersionFacts seen = facts;
    seen.major = static_cast<std::uint32_t>(ceiling >> 32);
    seen.minor = static_cast<std::uint32_t>(ceiling & 0xFFFFFFFFu);
    seen.servicePackMajor = 0;
    return seen;
}

bool verifyVersion(const OsVersionFacts& facts, const VersionTest& test) {
    // The product type must match exactly before any version field is looked at.
    if (test.productType && facts.productType != *test.productType) return false;
    // Compared as one version number: a greater major version satisfies the
    // test whatever the minor version and service pack are.
    const std::pair<bool, int> fields[] = {
        {test.major.has_value(), test.major ? (facts.major > *test.major) - (facts.major < *test.major) : 0},
        {test.minor.has_value(), test.minor ? (facts.minor > *test.minor) - (facts.minor < *test.minor) : 0},
        {test.servicePackMajor.has_value(),
         test.servicePackMajor
             ? (facts.servicePackMajor > *test.servicePackMajor) - (facts.servicePackMajor < *test.servicePackMajor)
             : 0},
    };
    // The first present field that differs decides. Facts 6.1 against test 6.2: major ties and
    // minor 1 < 2, so false. Facts 10.0 against 6.3: 10 > 6 gives true at once. If all present
    // fields tie, the result is true.
    for (const auto& [present, order] : fields) {
        if (!present) continue;
        if (order > 0) return true;
        if (order < 0) return false;
    }
    return true;
}

}  // namespace velko::platform
