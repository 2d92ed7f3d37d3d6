#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Registry.h"
#include "foundation/TextConversion.h"
#include "platform/Folders.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
namespace reg = velko::platform::registry;
using velko::detection::HKEY;
using velko::detection::Registry;
using velko::detection::registryRoots;

namespace {

const fs::path dataDir = VELKO_TEST_DATA_DIR;

// The platform root of one fixture folder (its registry/ holds the files).
velko::test::ScopedEnv useRoot(const fs::path& root) {
    return velko::test::ScopedEnv("VELKO_PLATFORM_ROOT", root.string());
}

std::vector<std::wstring> namesOf(const std::list<Registry>& keys) {
    std::vector<std::wstring> names;
    for (const auto& k : keys) names.push_back(k.getName());
    return names;
}

const std::wstring uninstallKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5E1B7C2A-0D4F-4B8E-9C31-7A2F60D4E811}";

}  // namespace

// The same export written by the registry editor (UTF-16LE with a byte-order
// mark, CRLF; made with `iconv -f UTF-8 -t UTF-16LE` after the bytes FF FE)
// and saved as UTF-8 with a byte-order mark: both read alike.
TEST(RegistryExport, RegeditFilesInBothEncodings) {
    for (const char* fixture : {"regedit-utf16", "regedit-utf8"}) {
        SCOPED_TRACE(fixture);
        auto root = useRoot(dataDir / fixture);

        const Registry runtime(velko::detection::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velko\\Runtime Exemplo\\1.8.0_71", L"");
        ASSERT_TRUE(runtime.isOpen());
        EXPECT_EQ(runtime.getString(L"JavaHome"), L"C:\\Programas\\Runtime\\1.8.0_71");

        const Registry app = registryRoots[0].openSubKey(uninstallKey);
        ASSERT_TRUE(app.isOpen());
        EXPECT_EQ(app.getPath(), uninstallKey);
        struct Case {
            std::wstring value, text;
        };
        const Case cases[] = {
            {L"", L"Padr\u00e3o"},  // the default value
            {L"DisplayName", L"Gerenciador de Tokens"},
            {L"displayname", L"Gerenciador de Tokens"},  // value names ignore case
            {L"InstallLocation", L"C:\\Arquivos de Programas\\Certifica\u00e7\u00e3o Digital\\"},
            {L"Comments", L"Diz \"ol\u00e1\" \U0001F600"},  // escapes, and a character outside the BMP
            {L"Empty", L""},
            {L"EstimatedSize", L""},    // REG_DWORD
            {L"UninstallString", L""},  // REG_EXPAND_SZ
            {L"Modules", L""},          // REG_MULTI_SZ
            {L"Blob", L""},             // REG_BINARY
            {L"NoZero", L"AB"},         // REG_SZ stored without its terminating zero
            {L"OddSize", L"A"},         // and with an odd number of bytes
            {L"Missing", L""},
        };
        for (const auto& c : cases) EXPECT_EQ(app.getString(c.value), c.text) << velko::toNarrow(c.value);

        // The raw values as the stand-in stores them.
        HKEY key{};
        ASSERT_EQ(reg::openKey(reg::HKEY_LOCAL_MACHINE, uninstallKey, reg::KEY_READ, &key), 0);
        std::uint8_t buffer[256];
        std::uint32_t type = 0, size = sizeof buffer;
        ASSERT_EQ(reg::queryValue(key, L"UninstallString", &type, buffer, &size), 0);
        EXPECT_EQ(type, reg::REG_EXPAND_SZ);
        EXPECT_EQ(reg::fromUtf16le(buffer, size), std::wstring(L"%SystemRoot%\\System32\\MsiExec.exe /X{5E1B7C2A}") + L'\0');
        size = sizeof buffer;
        ASSERT_EQ(reg::queryValue(key, L"Modules", &type, buffer, &size), 0);
        EXPECT_EQ(type, reg::REG_MULTI_SZ);
        EXPECT_EQ(reg::fromUtf16le(buffer, size), std::wstring(L"um\0dois\0\0", 9));
        size = sizeof buffer;
        ASSERT_EQ(reg::queryValue(key, L"Blob", &type, buffer, &size), 0);
        EXPECT_EQ(type, reg::REG_BINARY);
        ASSERT_EQ(size, 40u);  // continued over two lines
        for (std::uint32_t i = 0; i < size; ++i) EXPECT_EQ(buffer[i], i);
        size = sizeof buffer;
        ASSERT_EQ(reg::queryValue(key, L"EstimatedSize", &type, buffer, &size), 0);
        EXPECT_EQ(type, reg::REG_DWORD);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + size), (std::vector<std::uint8_t>{0x2c, 0x7a, 0x01, 0x00}));
        EXPECT_EQ(reg::closeKey(key), 0);

        // Key names ignore case, beyond ASCII too.
        const Registry config(velko::detection::HKEY_CURRENT_USER, L"software\\CONFIGURA\u00c7\u00c3O", L"");
        EXPECT_EQ(config.getString(L"A\u00c7\u00c3O"), L"sim");
        EXPECT_EQ(registryRoots[2].openSubKey(L"Software\\Clients\\StartMenuInternet").getString(L""), L"Alpha");
    }
}

TEST(Registry, SubKeysInEnumerationOrder) {
    auto root = useRoot(dataDir / "regedit-utf16");
    const Registry browsers = registryRoots[0].openSubKey(L"SOFTWARE\\Clients\\StartMenuInternet");
    ASSERT_TRUE(browsers.isOpen());

    std::list<Registry> children;
    browsers.getSubKeys(children);
    // Sorted by upper-case name, whatever the case and the order in the file.
    ASSERT_EQ(namesOf(children), (std::vector<std::wstring>{L"Alpha", L"beta", L"GAMMA"}));
    for (const auto& child : children) {
        EXPECT_TRUE(child.isOpen());
        EXPECT_EQ(child.getPath(), L"SOFTWARE\\Clients\\StartMenuInternet\\" + child.getName());
    }
    EXPECT_EQ(children.front().openSubKey(L"shell\\open\\command").getString(L""), L"\"C:\\Alfa\\alfa.exe\"");
    EXPECT_EQ(children.back().getString(L""), L"Navegador Gama");

    std::wstring name;
    EXPECT_EQ(browsers.enumSubKeyName(1, name), 0);
    EXPECT_EQ(name, L"beta");
    EXPECT_EQ(browsers.enumSubKeyName(3, name), 259);  // ERROR_NO_MORE_ITEMS
    EXPECT_EQ(browsers.enumSubKeyName(0, name), 0);     // going back starts again
    EXPECT_EQ(name, L"Alpha");

    // Below a root the children's paths have no leading "\".
    std::vector<std::wstring> paths;
    registryRoots[0].forEachSubKey([&](const Registry& child) {
        EXPECT_TRUE(child.isOpen());
        paths.push_back(child.getPath());
    });
    EXPECT_EQ(paths, std::vector<std::wstring>{L"SOFTWARE"});

    // A path that already ends in "\" is not given a second one.
    EXPECT_EQ(Registry(velko::detection::HKEY_LOCAL_MACHINE, L"SOFTWARE\\", L"").openSubKey(L"Clients").getPath(),
              L"SOFTWARE\\Clients");
    EXPECT_EQ(registryRoots[0].openSubKey(L"SOFTWARE").getPath(), L"SOFTWARE");
}

TEST(Registry, MissingKeyIsClosedAndEmpty) {
    auto root = useRoot(dataDir / "regedit-utf16");
    const Registry missing = registryRoots[0].openSubKey(L"SOFTWARE\\Nothing\\Here");
    EXPECT_FALSE(missing.isOpen());
    EXPECT_EQ(missing.getPath(), L"SOFTWARE\\Nothing\\Here");
    EXPECT_EQ(missing.getString(L""), L"");
    EXPECT_EQ(missing.getString(L"DisplayName"), L"");
    int calls = 0;
    missing.forEachSubKey([&](const Registry&) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::list<Registry> children;
    missing.getSubKeys(children);
    EXPECT_TRUE(children.empty());
    std::wstring name = L"unchanged";
    EXPECT_NE(missing.enumSubKeyName(0, name), 0);
    EXPECT_EQ(name, L"unchanged");

    const Registry deeper = missing.openSubKey(L"More");  // a copy of the closed key
    EXPECT_FALSE(deeper.isOpen());
    EXPECT_EQ(deeper.getPath(), missing.getPath());

    // No registry folder at all: the roots are open and empty.
    velko::test::TempDir empty("reg");
    auto none = useRoot(empty.path());
    EXPECT_TRUE(registryRoots[0].isOpen());
    registryRoots[0].forEachSubKey([&](const Registry&) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(registryRoots[0].openSubKey(L"SOFTWARE").isOpen());
}

TEST(Registry, CallbackExceptionEndsTheWalk) {
    auto root = useRoot(dataDir / "regedit-utf16");
    const Registry browsers = registryRoots[0].openSubKey(L"SOFTWARE\\Clients\\StartMenuInternet");
    int calls = 0;
    EXPECT_THROW(browsers.forEachSubKey([&](const Registry&) {
        ++calls;
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);
}

TEST(Registry, RootsAndSharedHandles) {
    auto root = useRoot(dataDir / "regedit-utf16");
    const HKEY order[] = {velko::detection::HKEY_LOCAL_MACHINE, velko::detection::HKEY_CLASSES_ROOT,
                          velko::detection::HKEY_CURRENT_USER, velko::detection::HKEY_USERS,
                          velko::detection::HKEY_CURRENT_CONFIG};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(registryRoots[i].getRoot(), order[i]);
        EXPECT_TRUE(registryRoots[i].isOpen());
        EXPECT_EQ(registryRoots[i].getName(), L"");
        EXPECT_EQ(registryRoots[i].getPath(), L"");
    }
    {
        // The last copy of a root going away leaves the root usable.
        Registry local(velko::detection::HKEY_LOCAL_MACHINE);
        Registry copy = local;
    }
    EXPECT_TRUE(Registry(velko::detection::HKEY_LOCAL_MACHINE).openSubKey(L"SOFTWARE").isOpen());

    // Copies share the open key: it stays open until the last one goes.
    std::optional<Registry> first = registryRoots[0].openSubKey(L"SOFTWARE\\Clients\\StartMenuInternet\\beta");
    const Registry second = *first;
    first.reset();
    EXPECT_EQ(second.getString(L""), L"Navegador Beta");
}

TEST(Registry, FilesMergeInNameOrder) {
    auto root = useRoot(dataDir / "merge");
    const Registry key = registryRoots[0].openSubKey(L"SOFTWARE\\Exemplo");
    ASSERT_TRUE(key.isOpen());
    EXPECT_EQ(key.getString(L"Kept"), L"base");
    EXPECT_EQ(key.getString(L"Replaced"), L"update");  // the later file wins
    EXPECT_EQ(key.getString(L"Removed"), L"");          // "name"=- deletes
    std::list<Registry> children;
    key.getSubKeys(children);
    EXPECT_EQ(namesOf(children), std::vector<std::wstring>{L"Novo"});  // [-...] deleted Gone with its child
}

TEST(Registry, HiveFollowsThePlatformRoot) {
    velko::test::TempDir a("reg"), b("reg");
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\r\n";
    velko::test::writeFile(a / "registry/x.reg", header + "\"V\"=\"a\"\r\n");
    velko::test::writeFile(b / "registry/x.reg", header + "\"V\"=\"b\"\r\n");

    std::optional<Registry> fromA;
    {
        auto root = useRoot(a.path());
        fromA = registryRoots[0].openSubKey(L"SOFTWARE\\X");
        EXPECT_EQ(fromA->getString(L"V"), L"a");
    }
    auto root = useRoot(b.path());
    EXPECT_EQ(registryRoots[0].openSubKey(L"SOFTWARE\\X").getString(L"V"), L"b");
    EXPECT_EQ(fromA->getString(L"V"), L"a");  // an open key keeps the files it was opened from

    velko::test::writeFile(b / "registry/x.reg", header + "\"V\"=\"changed\"\r\n");
    EXPECT_EQ(registryRoots[0].openSubKey(L"SOFTWARE\\X").getString(L"V"), L"changed");
    velko::test::writeFile(b / "registry/y.reg", header + "\"W\"=\"new file\"\r\n");
    EXPECT_EQ(registryRoots[0].openSubKey(L"SOFTWARE\\X").getString(L"W"), L"new file");
    fs::remove(b / "registry/x.reg");
    fs::remove(b / "registry/y.reg");
    EXPECT_FALSE(registryRoots[0].openSubKey(L"SOFTWARE\\X").isOpen());
}

TEST(Registry, MalformedFilesAreLoggedAndSkipped) {
    auto root = useRoot(dataDir / "malformed");
    const Registry mal = registryRoots[0].openSubKey(L"SOFTWARE\\Mal");
    ASSERT_TRUE(mal.isOpen());
    EXPECT_EQ(mal.getString(L"Good"), L"yes");
    EXPECT_EQ(mal.getString(L"Late"), L"");
    EXPECT_EQ(mal.getString(L"AfterBadRoot"), L"");
    EXPECT_TRUE(mal.openSubKey(L"Fine").isOpen());
    EXPECT_FALSE(mal.openSubKey(L"Ansi").isOpen());  // the file without the header is skipped whole
    // Bytes that are not UTF-8 are read as Latin-1.
    EXPECT_EQ(mal.openSubKey(L"A\u00e7\u00e3o").getString(L"Nome"), L"Jo\u00e3o");
    std::list<Registry> children;
    mal.getSubKeys(children);
    EXPECT_EQ(namesOf(children), (std::vector<std::wstring>{L"A\u00e7\u00e3o", L"Fine"}));

    // Each problem is one error record of the log, naming file and line.
    const auto logFile = *velko::platform::roamingAppDataFolder() / "VelkoInstaller" / "VelkoInstaller.txt";
    const std::string log = velko::test::readFile(logFile);
    const std::string lines = (dataDir / "malformed" / "registry" / "10-lines.reg").string();
    for (const std::string& expected : std::vector<std::string>{
             "[ERRO]: " + lines + ":5: unterminated value name\nEm: Registry, ",
             "[ERRO]: " + lines + ":6: missing '='",
             "[ERRO]: " + lines + ":7: malformed dword value",
             "[ERRO]: " + lines + ":8: malformed dword value",
             "[ERRO]: " + lines + ":9: malformed hex value",
             "[ERRO]: " + lines + ":10: malformed hex value",
             "[ERRO]: " + lines + ":11: unknown value type: qword:01",
             "[ERRO]: " + lines + ":12: malformed text value",
             "[ERRO]: " + lines + ":13: unrecognised line: garbage line",
             "[ERRO]: " + lines + ":14: unknown root key: HKEY_NOWHERE",
             "[ERRO]: " + lines + ":16: malformed key line",
             "20-noheader.reg:1: missing \"Windows Registry Editor Version 5.00\" header",
             "30-binary.reg:0: not valid UTF-8",
             "40-latin1.reg:0: not valid UTF-8; 3 byte(s) read as Latin-1",
         })
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n--- log:\n" << log;
    // A value below a bad key is skipped quietly. (The file name is part of
    // the needle: the log's time stamps hold minutes such as ":15:".)
    EXPECT_EQ(log.find(lines + ":15:"), std::string::npos);
    EXPECT_EQ(log.find(lines + ":17:"), std::string::npos);
}

TEST(Registry, ConcurrentReaders) {
    auto root = useRoot(dataDir / "regedit-utf8");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures, t] {
            for (int i = 0; i < 200; ++i) {
                const Registry browsers = registryRoots[0].openSubKey(L"SOFTWARE\\Clients\\StartMenuInternet");
                std::list<Registry> children;
                browsers.getSubKeys(children);
                if (namesOf(children) != std::vector<std::wstring>{L"Alpha", L"beta", L"GAMMA"} ||
                    children.back().getString(L"") != L"Navegador Gama")
                    ++failures[t];
            }
        });
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}
