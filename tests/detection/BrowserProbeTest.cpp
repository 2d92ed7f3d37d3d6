/*
 * Tests browser detection: classifyBrowser's mapping of names to kind numbers, and
 * getDefaultBrowserName and getBrowsers. The last two read a registry export and program version
 * resources from a temporary root that the VELKO_PLATFORM_ROOT variable points at.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "detection/BrowserProbe.h"
#include "foundation/TextConversion.h"
#include "tests/support/TempDir.h"
#include "tests/support/VersionedPe.h"

using velko::detection::classifyBrowser;

TEST(ClassifyBrowser, NamesAndKinds) {
    // Matching ignores ASCII case. For Chrome a longer name still counts, while a leading space,
    // another prefix, or the Firefox entry with a dash suffix gives 0.
    const std::map<std::wstring, std::int32_t> cases = {
        {L"IE", 1},
        {L"iexplore.exe", 1},
        {L"IEXPLORE.EXE", 1},
        {L"Chrome", 2},
        {L"Google Chrome", 2},
        {L"Google Chrome.QWERTY123", 2},
        {L"GOOGLE CHROMEX", 2},
        {L"GoogleChrome", 0},
        {L"Chromium", 0},
        {L"Navegador Chrome", 0},
        {L"Firefox", 3},
        {L"FIREFOX.EXE", 3},
        {L"Firefox-308046B0AF4A39CB", 0},
        {L"Safari.exe", 4},
        {L"OperaStable", 5},
        {L"opera", 5},
        {L" IE", 0},
        {L"", 0},
        {L"\u00edE", 0},  // only ASCII letters are folded
    };
    // The streamed name shows which case failed.
    for (const auto& [name, id] : cases) EXPECT_EQ(classifyBrowser(name), id) << velko::toNarrow(name);
}

namespace {

class BrowserRegistry : public ::testing::Test {
protected:
    // Prepends the header line that a registry export starts with.
    void writeRegistry(const std::string& body) {
        velko::test::writeFile(root / "registry" / "browsers.reg", "Windows Registry Editor Version 5.00\n\n" + body);
    }
    // Paths are relative to drive_c, which the registry commands reach as C:.
    void program(const std::string& relative, const std::array<std::uint16_t, 4>& version) {
        velko::test::writeVersionedPe(root.path() / "drive_c" / relative, version);
    }

    // Declared before env, so the directory exists when the variable is set and outlives its
    // restoration.
    velko::test::TempDir root;
    velko::test::ScopedEnv env{"VELKO_PLATFORM_ROOT", root.path().string()};
};

std::string startMenuEntry(const std::string& key, const std::string& command) {
    return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\StartMenuInternet\\" + key + "\\shell\\open\\command]\n@=\"" +
           command + "\"\n\n";
}

}  // namespace

// Alpha and Zeta share kind 0. Opera gets half a program image, Safari no file, and Firefox an
// argument, so none of these three reports a version.
TEST_F(BrowserRegistry, VersionsOfInstalledBrowsersAndTheDefault) {
    program("Program Files/Internet Explorer/iexplore.exe", {11, 0, 19041, 1});
    program("Program Files/Google/Chrome/chrome.exe", {120, 0, 6099, 71});
    program("Program Files/Mozilla Firefox/firefox.exe", {115, 4, 0, 8000});
    program("Apps/alpha.exe", {1, 0, 0, 0});
    program("Apps/zeta.exe", {2, 0, 0, 0});
    // Half an image, so that the version resource cannot be read.
    const std::string image = velko::test::versionedPeImage({9, 9, 9, 9});
    velko::test::writeFile(root.path() / "drive_c/Program Files/Opera/opera.exe", image.substr(0, image.size() / 2));
    writeRegistry("[HKEY_CURRENT_USER\\SOFTWARE\\Clients\\StartMenuInternet]\n@=\"FIREFOX.EXE\"\n\n" +
                  startMenuEntry("IEXPLORE.EXE", "\\\"C:\\\\Program Files\\\\Internet Explorer\\\\iexplore.exe\\\"") +
                  // A program path without quotes.
                  startMenuEntry("Google Chrome", "C:\\\\Program Files\\\\Google\\\\Chrome\\\\chrome.exe") +
                  // An argument after the quoted program leaves a path that names no file.
                  startMenuEntry("FIREFOX.EXE",
                                 "\\\"C:\\\\Program Files\\\\Mozilla Firefox\\\\firefox.exe\\\" -osint") +
                  startMenuEntry("OperaStable", "\\\"C:\\\\Program Files\\\\Opera\\\\opera.exe\\\"") +
                  startMenuEntry("Safari.exe", "\\\"C:\\\\Program Files\\\\Safari\\\\Safari.exe\\\"") +
                  startMenuEntry("Alpha", "C:\\\\Apps\\\\alpha.exe") + startMenuEntry("Zeta", "C:\\\\Apps\\\\zeta.exe"));

    EXPECT_EQ(velko::detection::getDefaultBrowserName(), L"FIREFOX.EXE");
    const velko::detection::INSTALLED_BROWSERS browsers = velko::detection::getBrowsers();
    EXPECT_EQ(browsers.defaultBrowser, 3);  // even though Firefox gave no version
    const std::map<std::int32_t, std::wstring> expected = {
        {0, L"2.0.0.0"},  // two other browsers share entry 0; the later one in key order wins
        {1, L"11.0.19041.1"},
        {2, L"120.0.6099.71"},
    };
    EXPECT_EQ(browsers.versions, expected);
}

// No registry file at all: the default name is empty, the default kind is 0 and no versions are
// found.
TEST_F(BrowserRegistry, NothingRegistered) {
    EXPECT_EQ(velko::detection::getDefaultBrowserName(), L"");
    const velko::detection::INSTALLED_BROWSERS browsers = velko::detection::getBrowsers();
    EXPECT_EQ(browsers.defaultBrowser, 0);
    EXPECT_TRUE(browsers.versions.empty());
}
