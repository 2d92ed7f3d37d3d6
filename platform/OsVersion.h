#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velko::platform {

// Product types of a Windows installation.
constexpr std::uint8_t kNtWorkstation = 1;      // VER_NT_WORKSTATION
constexpr std::uint8_t kNtDomainController = 2; // VER_NT_DOMAIN_CONTROLLER
constexpr std::uint8_t kNtServer = 3;           // VER_NT_SERVER

// The facts of the running operating system.
struct OsVersionFacts {
    std::string family;              // "Windows" or "Linux"
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t build = 0;
    std::uint16_t servicePackMajor = 0;
    std::uint8_t productType = kNtWorkstation;
    std::uint16_t architecture = 64;  // bits
    std::string prettyName;           // Linux: PRETTY_NAME of os-release
    std::string machine;              // Linux: the uname machine
};

// Read at every call. When <platformRoot()>/os.ini exists, the Windows
// machine it describes (family "Windows"): lines key=value, keys major, minor,
// build, servicePack, productType (workstation, domainController, server or
// 1, 2, 3), architecture (a number of bits, or x86, x64, amd64, arm64); keys
// in any case, "#" and ";" start comments, [sections] are ignored, and a key
// missing or with an unreadable value keeps the default of OsVersionFacts.
// Otherwise the Linux machine itself: family "Linux", PRETTY_NAME of
// /etc/os-release (VELKO_OS_RELEASE names another file), uname's machine and
// its word size.
OsVersionFacts osVersionFacts();

// What a program sees of the version: Windows 8.1 and later report
// themselves to a program as the newest version its manifest declares
// compatibility with (at least 6.2), never newer. Earlier versions and other
// families are seen as they are.
OsVersionFacts visibleToProgram(const OsVersionFacts& facts, std::uint32_t declaredMajor,
                                std::uint32_t declaredMinor);

// A version test: each version field present must be met "greater or equal",
// compared from major to minor to service pack as one version number; the
// product type, when present, must be equal.
struct VersionTest {
    std::optional<std::uint32_t> major;
    std::optional<std::uint32_t> minor;
    std::optional<std::uint16_t> servicePackMajor;
    std::optional<std::uint8_t> productType;
};
bool verifyVersion(const OsVersionFacts& facts, const VersionTest& test);

}  // namespace velko::platform
