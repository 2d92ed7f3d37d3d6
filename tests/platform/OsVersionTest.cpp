/*
 * Checks the version facts of the platform layer: how verifyVersion compares facts against a
 * VersionTest, how visibleToProgram caps the version a program sees by what its manifest declares,
 * and how osVersionFacts reads them from files. The reading tests point VELKO_PLATFORM_ROOT at a
 * fresh temporary directory through ScopedEnv, so the facts come from an os.ini the test writes
 * there or, when there is none, from the os-release file named by VELKO_OS_RELEASE.
 */
#include "platform/OsVersion.h"

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace velko::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// Only family, major, minor and service pack are set; every other field keeps its OsVersionFacts
// default, so build and product type play no part unless a case sets them.
OsVersionFacts windows(std::uint32_t major, std::uint32_t minor, std::uint16_t sp = 0) {
    OsVersionFacts facts;
    facts.family = "Windows";
    facts.major = major;
    facts.minor = minor;
    facts.servicePackMajor = sp;
    return facts;
}

TEST(OsVersion, VersionTestComparesOneVersionNumber) {
    struct Case {
        OsVersionFacts facts;
        std::uint32_t major, minor;
        std::uint16_t sp;
        bool atLeast;
    };
    // The major number decides first, the minor only when the majors match, and the service pack
    // only when both match: so 6.0 SP2 fails against 6.1 SP0, while 10.0 passes against 6.3 SP1.
    const Case cases[] = {
        {windows(10, 0), 6, 1, 0, true},   // a greater major passes although its minor is lower
        {windows(10, 0), 6, 3, 1, true},   // ... and its service pack too
        {windows(6, 1, 1), 6, 1, 1, true},
        {windows(6, 1, 0), 6, 1, 1, false},
        {windows(6, 2, 0), 6, 1, 1, true},
        {windows(6, 0, 2), 6, 1, 0, false},
        {windows(5, 1, 3), 5, 2, 0, false},
        {windows(5, 2), 5, 2, 0, true},
    };
    for (const auto& c : cases) {
        VersionTest test;
        test.major = c.major;
        test.minor = c.minor;
        test.servicePackMajor = c.sp;
        EXPECT_EQ(verifyVersion(c.facts, test), c.atLeast)
            << c.facts.major << "." << c.facts.minor << " SP" << c.facts.servicePackMajor << " >= " << c.major << "."
            << c.minor << " SP" << c.sp;
    }

    // A product type asked for must match: server facts fail a workstation test, while facts built
    // without a product type pass it, because their default is the workstation type (the
    // unreadable-value case below shows that default too).
    OsVersionFacts server = windows(6, 3);
    server.productType = kNtServer;
    VersionTest workstation;
    workstation.productType = kNtWorkstation;
    EXPECT_FALSE(verifyVersion(server, workstation));
    EXPECT_TRUE(verifyVersion(windows(6, 3), workstation));
}

TEST(OsVersion, ProgramSeesAtMostTheVersionItsManifestDeclares) {
    struct Case {
        OsVersionFacts real;
        std::uint32_t declaredMajor, declaredMinor;
        std::uint32_t seenMajor, seenMinor;
    };
    // The program sees the real version capped at its declaration, with 0.0 meaning nothing
    // declared; below 6.2 a declaration counts as none, so real 6.3 declared as 6.1 shows 6.2,
    // while a real 6.1 shows itself.
    const Case cases[] = {
        {windows(10, 0), 10, 0, 10, 0},
        {windows(11, 0), 10, 0, 10, 0},
        {windows(10, 0), 6, 3, 6, 3},
        {windows(10, 0), 0, 0, 6, 2},   // no declaration: 6.2
        {windows(6, 3), 6, 1, 6, 2},
        {windows(6, 1, 1), 0, 0, 6, 1}, // older systems report themselves
    };
    for (const auto& c : cases) {
        const auto seen = visibleToProgram(c.real, c.declaredMajor, c.declaredMinor);
        EXPECT_EQ(seen.major, c.seenMajor);
        EXPECT_EQ(seen.minor, c.seenMinor);
    }
    // A version passed through uncapped keeps its service pack.
    EXPECT_EQ(visibleToProgram(windows(6, 1, 1), 0, 0).servicePackMajor, 1);
}

TEST(OsVersion, ReadsWindowsFactsFromOsIni) {
    TempDir root;
    ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
    // Keys match in any letter case, spaces may surround the equals sign, a line starting with a
    // semicolon is a comment and unknown keys are ignored; x86 reads as 32 bits.
    writeFile(root / "os.ini",
              "; a Windows 7 server\n[version]\nMajor = 6\nminor=1\nbuild=7601\nServicePack=1\n"
              "productType=server\narchitecture=x86\nunknown=whatever\n");
    auto facts = osVersionFacts();
    EXPECT_EQ(facts.family, "Windows");
    EXPECT_EQ(facts.major, 6u);
    EXPECT_EQ(facts.minor, 1u);
    EXPECT_EQ(facts.build, 7601u);
    EXPECT_EQ(facts.servicePackMajor, 1);
    EXPECT_EQ(facts.productType, kNtServer);
    EXPECT_EQ(facts.architecture, 32);

    // Unreadable values keep the defaults rather than half-parsing.
    writeFile(root / "os.ini", "major=10x\nminor=-1\nservicePack=70000\nproductType=desk\narchitecture=128\n");
    // Each value fails for its own reason: trailing letters, a sign, a service pack beyond 16
    // bits, an unknown product type and an architecture of neither 32 nor 64; the family is still
    // Windows because the file exists, and the architecture falls back to 64.
    facts = osVersionFacts();
    EXPECT_EQ(facts.family, "Windows");
    EXPECT_EQ(facts.major, 0u);
    EXPECT_EQ(facts.minor, 0u);
    EXPECT_EQ(facts.servicePackMajor, 0);
    EXPECT_EQ(facts.productType, kNtWorkstation);
    EXPECT_EQ(facts.architecture, 64);
}

TEST(OsVersion, WithoutOsIniTheLinuxFactsAreRead) {
    TempDir root;
    ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());
    writeFile(root / "os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // With no os.ini under the root, the os-release file named here is read; the architecture then
    // matches the pointer size of the test binary itself.
    ScopedEnv release("VELKO_OS_RELEASE", (root / "os-release").string());
    const auto facts = osVersionFacts();
    EXPECT_EQ(facts.family, "Linux");
    EXPECT_EQ(facts.prettyName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_FALSE(facts.machine.empty());
    EXPECT_EQ(facts.architecture, sizeof(void*) == 8 ? 64 : 32);
}

}  // namespace
}  // namespace velko::platform
