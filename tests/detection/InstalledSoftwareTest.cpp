#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "detection/InstalledSoftware.h"
#include "foundation/TextConversion.h"
#include "tests/support/TempDir.h"

using velko::toNarrow;
using velko::detection::compareVersions;
using velko::detection::findInstalledSoftware;
using velko::detection::INSTALLED_SOFTWARE;
using velko::detection::RegistryUninstall;
using velko::test::ScopedEnv;
using velko::test::TempDir;

TEST(CompareVersions, Table) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    };
    const Case cases[] = {
        {L"10.0", L"9.5", 1},
        {L"1.2", L"1.2.0", -1},
        {L"1.02", L"1.2", 0},
        {L"8.0.71015", L"8.0.7", 1},
        {L"1.a", L"1.b", -1},
        {L"1..2", L"1.2", 0},          // empty parts are dropped
        {L"", L"", 0},
        {L"", L"0", -1},
        {L"2.10", L"2.9", 1},
        {L"-1", L"1", -1},
        {L"+5", L"5", 0},
        {L"-0", L"0", 0},
        {L"1.x", L"1.10", 1},          // not a number on one side: compared as text
        // Parts past 16 bits compare by value, not as text: "70000" < "9" as text.
        {L"1.70000", L"1.9", 1},
        {L"32767", L"32768", -1},
        {L"-32769", L"-32768", -1},
        {L"65536", L"65535", 1},
        {L"4.3.123456789012345678901234567890", L"4.3.123456789012345678901234567889", 1},
        {L"00000000000000000000000000000007", L"7", 0},
        {L"99999999999999999999", L"100000000000000000000", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << toNarrow(c.a) << " vs " << toNarrow(c.b);
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << toNarrow(c.b) << " vs " << toNarrow(c.a);
    }
}

namespace {

const char* const kUninstall64 = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const char* const kUninstall32 =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

struct Entry {
    const char* key;  // one of the two uninstall keys
    const char* id;
    const char* publisher;
    const char* name;
    const char* version;
};

// A platform root whose registry holds the given uninstall entries.
class UninstallFixture {
public:
    explicit UninstallFixture(std::initializer_list<Entry> entries) {
        std::string reg = "Windows Registry Editor Version 5.00\n\n";
        for (const Entry& e : entries) {
            reg += "[" + std::string(e.key) + "\\" + e.id + "]\n";
            reg += "\"Publisher\"=\"" + std::string(e.publisher) + "\"\n";
            reg += "\"DisplayName\"=\"" + std::string(e.name) + "\"\n";
            reg += "\"DisplayVersion\"=\"" + std::string(e.version) + "\"\n\n";
        }
        std::filesystem::create_directories(dir_ / "registry");
        velko::test::writeFile(dir_ / "registry" / "software.reg", reg);
    }

private:
    TempDir dir_;
    ScopedEnv root_{"VELKO_PLATFORM_ROOT", dir_.path().string()};
};

const RegistryUninstall kDriver{L"Velko Tokens", L"Gerenciador de Tokens", L"2.5"};

void expectResult(const INSTALLED_SOFTWARE& r, const wchar_t* version, bool needsInstall, bool found) {
    EXPECT_EQ(r.version, version);
    EXPECT_EQ(r.needsInstall, needsInstall);
    EXPECT_EQ(r.found, found);
}

}  // namespace

TEST(FindInstalledSoftware, NothingMatches) {
    UninstallFixture registry({
        {kUninstall64, "a", "VELKO TOKENS", "Gerenciador de Tokens", "9.0"},  // case differs
        {kUninstall32, "b", "Velko Tokens", "Gerenciador", "9.0"},
    });
    expectResult(findInstalledSoftware(kDriver), L"", true, false);
}

// The 32-bit view is looked at only when the 64-bit one does not already
// hold the required version; the newer 32-bit entry shows whether it was.
TEST(FindInstalledSoftware, SixtyFourBitEntryEnoughSkipsTheOtherView) {
    UninstallFixture registry({
        {kUninstall64, "a", "Velko Tokens", "Gerenciador de Tokens", "2.5"},
        {kUninstall32, "b", "Velko Tokens", "Gerenciador de Tokens", "3.0"},
    });
    expectResult(findInstalledSoftware(kDriver), L"2.5", false, true);
}

TEST(FindInstalledSoftware, NewestOfSeveralEntries) {
    UninstallFixture registry({
        {kUninstall64, "a", "Velko Tokens", "Gerenciador de Tokens", "2.1"},
        {kUninstall64, "b", "Velko Tokens", "Gerenciador de Tokens", "2.10"},
        {kUninstall64, "c", "Velko Tokens", "Gerenciador de Tokens", "2.9"},
    });
    expectResult(findInstalledSoftware(kDriver), L"2.10", false, true);
}

TEST(FindInstalledSoftware, OlderSixtyFourBitEntryLooksAtTheOtherView) {
    {
        UninstallFixture registry({
            {kUninstall64, "a", "Velko Tokens", "Gerenciador de Tokens", "2.1"},
            {kUninstall32, "b", "Velko Tokens", "Gerenciador de Tokens", "2.6"},
        });
        expectResult(findInstalledSoftware(kDriver), L"2.6", false, true);
    }
    {
        UninstallFixture registry({
            {kUninstall64, "a", "Velko Tokens", "Gerenciador de Tokens", "2.1"},
            {kUninstall32, "b", "Velko Tokens", "Gerenciador de Tokens", "2.4.9"},
        });
        expectResult(findInstalledSoftware(kDriver), L"2.4.9", true, true);
    }
}

TEST(FindInstalledSoftware, EmptyRequiredVersionIsMetByAnyMatch) {
    UninstallFixture registry({{kUninstall32, "a", "Velko Tokens", "Gerenciador de Tokens", ""}});
    expectResult(findInstalledSoftware({kDriver.company, kDriver.softwareName, L""}), L"", false, true);
}
