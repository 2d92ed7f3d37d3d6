/*
 * Checks how Windows version facts become an OS_DETAIL and how the probe reads machine facts and
 * installed updates. The version ladder feeds built facts straight to osDetailFor. The other tests
 * set VELKO_PLATFORM_ROOT to a temporary folder through ScopedEnv and write the files the probe
 * reads there: os.ini for getOsVersion and the version queries, os-release (named by
 * VELKO_OS_RELEASE) when os.ini is absent, and wmi/Win32_QuickFixEngineering.tsv for
 * forEachOsUpdate.
 */
#include "detection/OsProbe.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace velko::detection {
namespace {

using platform::kNtDomainController;
using platform::kNtServer;
using platform::kNtWorkstation;
using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// Sets only the family, version, service pack and product type, and leaves every other field at
// its default; every ladder case expects architecture 64 from these facts.
platform::OsVersionFacts windows(std::uint32_t major, std::uint32_t minor, std::uint16_t sp, std::uint8_t type) {
    platform::OsVersionFacts facts;
    facts.family = "Windows";
    facts.major = major;
    facts.minor = minor;
    facts.servicePackMajor = sp;
    facts.productType = type;
    return facts;
}

TEST(OsProbe, VersionLadder) {
    struct Case {
        std::uint32_t major, minor;
        std::uint16_t sp;
        std::uint8_t type;
        const char* name;
        std::uint16_t servicePack;
    };
    // The last column is the expected service pack, not the input: 5.2 SP2 and 5.0 SP4 both expect
    // 0, while 5.1 and 6.x keep the input value.
    const Case cases[] = {
        {10, 0, 0, kNtWorkstation, "10", 0},
        {10, 0, 0, kNtServer, "Server 2016 Technical Preview", 0},
        {10, 0, 0, kNtDomainController, "Server 2016 Technical Preview", 0},
        {11, 0, 0, kNtWorkstation, "10", 0},  // newer than the manifest knows: seen as 10
        {6, 3, 0, kNtWorkstation, "8.1", 0},
        {6, 3, 0, kNtServer, "Server 2012 R2", 0},
        {6, 2, 0, kNtWorkstation, "8", 0},
        {6, 2, 0, kNtServer, "Server 2012", 0},
        {6, 1, 1, kNtWorkstation, "7", 1},
        {6, 1, 0, kNtWorkstation, "7", 0},
        {6, 1, 1, kNtServer, "Server 2008 R2", 1},
        {6, 0, 2, kNtWorkstation, "Vista", 2},
        {6, 0, 1, kNtWorkstation, "Vista", 1},
        {6, 0, 0, kNtServer, "Server 2008", 0},
        {5, 2, 2, kNtWorkstation, "XP Professional x64 Edition", 0},  // service pack not probed
        {5, 2, 0, kNtServer, "Server 2003", 0},
        {5, 1, 3, kNtWorkstation, "XP", 3},
        {5, 1, 2, kNtServer, "XP", 2},
        {5, 1, 1, kNtWorkstation, "XP", 1},
        {5, 1, 0, kNtWorkstation, "XP", 0},
        {5, 0, 4, kNtServer, "2000", 0},
        {4, 0, 6, kNtWorkstation, "(Too Old)", 0},
        {0, 0, 0, kNtWorkstation, "(Too Old)", 0},
    };
    // std::to_string takes the uint8_t type as an integer, so each failure is labelled with a
    // number, e.g. "6.1 SP1 type 1" rather than a raw character.
    for (const auto& c : cases) {
        const OS_DETAIL detail = osDetailFor(windows(c.major, c.minor, c.sp, c.type));
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " SP" + std::to_string(c.sp) +
                     " type " + std::to_string(c.type));
        EXPECT_EQ(detail.operatingSystem, "Windows");
        EXPECT_EQ(detail.versionName, c.name);
        EXPECT_EQ(detail.servicePack, c.servicePack);
        EXPECT_EQ(detail.architecture, 64);
    }
}

TEST(OsProbe, ReadsTheMachineFacts) {
    TempDir root;
    ScopedEnv env("VELKO_PLATFORM_ROOT", root.path().string());

    // 6.1 SP1 workstation on x86 should read as "7" SP1 at 32 bits; build is given but not
    // checked.
    writeFile(root / "os.ini", "major=6\nminor=1\nbuild=7601\nservicePack=1\nproductType=workstation\narchitecture=x86\n");
    OS_DETAIL detail = getOsVersion();
    EXPECT_EQ(detail.operatingSystem, "Windows");
    EXPECT_EQ(detail.versionName, "7");
    EXPECT_EQ(detail.servicePack, 1);
    EXPECT_EQ(detail.architecture, 32);  // a 32-bit system is not reported as 64-bit
    // The queries compare major, then minor, then service pack: 6.0 SP2 is below 6.1 SP1, so it
    // passes, while 6.1 SP2 is above it and fails.
    EXPECT_TRUE(isWindowsVersionOrGreater(6, 0, 2));
    EXPECT_TRUE(isWindowsVersionOrGreater(6, 1, 1));
    EXPECT_FALSE(isWindowsVersionOrGreater(6, 1, 2));
    EXPECT_FALSE(isWindowsServer());

    // The rewritten file gives no architecture or service pack, and the result is still 64-bit.
    writeFile(root / "os.ini", "major=10\nminor=0\nproductType=server\n");
    detail = getOsVersion();
    EXPECT_EQ(detail.versionName, "Server 2016 Technical Preview");
    EXPECT_EQ(detail.architecture, 64);
    EXPECT_TRUE(isWindowsServer());

    // Without Windows facts the probe names the Linux system it runs on.
    std::filesystem::remove(root / "os.ini");
    // The value is wrapped in single quotes, and the expected name has them removed.
    writeFile(root / "os-release", "PRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\n");
    ScopedEnv release("VELKO_OS_RELEASE", (root / "os-release").string());
    detail = getOsVersion();
    EXPECT_EQ(detail.operatingSystem, "Linux");
    EXPECT_EQ(detail.versionName, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(detail.servicePack, 0);
    // With Linux facts, every Windows version query is false, even for 5.0 SP0.
    EXPECT_FALSE(isWindowsVersionOrGreater(5, 0, 0));
    EXPECT_FALSE(isWindowsServer());
}

// root must be declared before env, because env's initializer reads root.path() and members are
// built in declaration order.
class OsUpdates : public ::testing::Test {
protected:
    TempDir root{"platform"};
    ScopedEnv env{"VELKO_PLATFORM_ROOT", root.path().string()};

    // Gathers the text of each reported update, in the order the callback receives them.
    std::vector<std::wstring> updates() {
        std::vector<std::wstring> seen;
        forEachOsUpdate([&](OS_UPDATE update) { seen.push_back(update.text); });
        return seen;
    }
};

// The first row is a header. An empty Name and the "\N" marker both give the bare HotFixID; any
// other name gives "ID - Name".
TEST_F(OsUpdates, ListsHotFixIdsWithTheirNames) {
    writeFile(root / "wmi/Win32_QuickFixEngineering.tsv",
              "HotFixID\tName\tDescription\n"
              "KB976902\t\tUpdate\n"
              "KB2534111\tHotfix for Windows\tHotfix\n"
              "KB3000000\t\\N\tSecurity Update\n");
    EXPECT_EQ(updates(), (std::vector<std::wstring>{L"KB976902", L"KB2534111 - Hotfix for Windows", L"KB3000000"}));
}

TEST_F(OsUpdates, NoUpdatesGiveNoCallback) {
    // At this point the table file does not exist yet.
    EXPECT_TRUE(updates().empty());  // no table: Linux keeps no update list
    writeFile(root / "wmi/Win32_QuickFixEngineering.tsv", "HotFixID\tName\n");
    EXPECT_TRUE(updates().empty());
    // An empty callable is only called, and so only fails, when there is a row.
    EXPECT_NO_THROW(forEachOsUpdate(nullptr));
    // A single row with an empty name is enough to make the empty std::function get called.
    writeFile(root / "wmi/Win32_QuickFixEngineering.tsv", "HotFixID\tName\nKB1\t\n");
    EXPECT_THROW(forEachOsUpdate(nullptr), std::bad_function_call);
}

TEST_F(OsUpdates, QueryFailureLeavesBeforeAnyCallback) {
    // The third row has no Name column, and that row makes the whole query fail.
    writeFile(root / "wmi/Win32_QuickFixEngineering.tsv", "HotFixID\tName\nKB1\tname\nKB2\n");
    int calls = 0;
    try {
        forEachOsUpdate([&](OS_UPDATE) { ++calls; });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // The exact message text and code are part of the contract. The error code is not
        // interpreted here.
        EXPECT_STREQ(e.what(), "Query for operating system name failed. Error code = 0x80041004");
    }
    // No callback ran, not even for the valid first row, so the rows are checked before any of
    // them is reported.
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace velko::detection
