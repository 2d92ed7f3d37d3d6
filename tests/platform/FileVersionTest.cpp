#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/FileVersion.h"
#include "platform/Folders.h"
#include "platform/Utf8.h"
#include "tests/support/TempDir.h"
#include "tests/support/VersionedPe.h"

namespace fs = std::filesystem;
using velko::platform::FixedFileInfo;

namespace {

std::optional<FixedFileInfo> fromImage(const std::string& image) {
    return velko::platform::fixedFileInfoFromImage(reinterpret_cast<const unsigned char*>(image.data()), image.size());
}

void put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

std::size_t offsetOf(const std::string& image, const std::string& bytes) {
    const std::size_t at = image.find(bytes);
    EXPECT_NE(at, std::string::npos);
    return at;
}

const std::string kSignature("\xBD\x04\xEF\xFE", 4);
const std::string kVersionKey = std::string("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0", 20);

}  // namespace

TEST(FileVersion, ReadsTheFixedInformationOfAPeFile) {
    velko::test::TempDir dir;
    velko::test::writeVersionedPe(dir / "app.exe", {120, 0, 6099, 71});
    const auto info = velko::platform::readFixedFileInfo(dir / "app.exe");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileVersionMS, (120u << 16) | 0u);
    EXPECT_EQ(info->fileVersionLS, (6099u << 16) | 71u);
    EXPECT_EQ(info->productVersionMS, info->fileVersionMS);
}

// Every shorter file lacks part of the structures; none may be read past its end.
TEST(FileVersion, TruncatedImagesGiveNothing) {
    const std::string image = velko::test::versionedPeImage({1, 2, 3, 4});
    const std::size_t needed = offsetOf(image, kSignature) + 13 * 4;
    for (std::size_t size = 0; size < needed; ++size) {
        const std::string cut = image.substr(0, size);
        ASSERT_FALSE(fromImage(cut)) << size;
    }
    EXPECT_TRUE(fromImage(image.substr(0, needed)));
}

TEST(FileVersion, MalformedStructuresGiveNothing) {
    const std::string good = velko::test::versionedPeImage({1, 2, 3, 4});
    const std::size_t pe = 0x40;
    const std::size_t block = offsetOf(good, kVersionKey) - 6;
    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    const Case cases[] = {
        {"no MZ", [](std::string& i) { i[0] = 'X'; }},
        {"PE header offset past the end", [](std::string& i) { put32(i, 0x3c, 0xfffffff0u); }},
        {"no PE signature", [&](std::string& i) { i[pe] = 'X'; }},
        {"unknown optional-header magic", [&](std::string& i) { i[pe + 24] = 0x0b; i[pe + 25] = 0x07; }},
        {"section data past the end", [&](std::string& i) { put32(i, pe + 24 + 240 + 20, 0x7ffffff0u); }},
        {"no version type", [](std::string& i) { put32(i, 0x200 + 16, 3); }},
        {"another resource name", [](std::string& i) { put32(i, 0x218 + 16, 2); }},
        {"block longer than its resource", [&](std::string& i) { i[block] = '\xff'; i[block + 1] = '\x7f'; }},
        {"value longer than its block", [&](std::string& i) { i[block + 2] = '\x70'; }},
        {"other key", [&](std::string& i) { i[block + 6] = 'W'; }},
        {"wrong signature", [&](std::string& i) { i[block + 40] = 0; }},
    };
    for (const Case& c : cases) {
        std::string spoiled = good;
        c.spoil(spoiled);
        EXPECT_FALSE(fromImage(spoiled)) << c.what;
    }
}

TEST(FileVersion, OnlyRegularFilesWithinTheCapAreRead) {
    velko::test::TempDir dir;
    EXPECT_FALSE(velko::platform::readFixedFileInfo(dir / "missing.exe"));
    EXPECT_FALSE(velko::platform::readFixedFileInfo(dir.path()));

    // A FIFO nobody writes to must not block the reader.
    ASSERT_EQ(::mkfifo((dir / "pipe.exe").c_str(), 0600), 0);
    EXPECT_FALSE(velko::platform::readFixedFileInfo(dir / "pipe.exe"));

    // A valid image made larger than the cap (sparse, so nothing is written).
    velko::test::writeVersionedPe(dir / "huge.exe", {1, 2, 3, 4});
    fs::resize_file(dir / "huge.exe", velko::platform::maxVersionedFileSize + 1);
    EXPECT_FALSE(velko::platform::readFixedFileInfo(dir / "huge.exe"));
    fs::resize_file(dir / "huge.exe", velko::platform::maxVersionedFileSize);
    EXPECT_TRUE(velko::platform::readFixedFileInfo(dir / "huge.exe"));
}

TEST(FileVersion, WindowsPathsMapBelowThePlatformRoot) {
    const fs::path root = velko::platform::platformRoot();
    struct Case {
        std::wstring windows;
        std::optional<fs::path> local;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\X\\x.exe", root / "drive_c/Program Files/X/x.exe"},
        {L"d:/Apps/y.exe", root / "drive_d/Apps/y.exe"},
        {L"C:\\Programas\\Navegação\\n.exe", root / "drive_c/Programas/Navegação/n.exe"},
        {L"C:\\a\\.\\b\\\\c.exe", root / "drive_c/a/b/c.exe"},
        {L"C:\\a\\..\\..\\etc\\passwd", std::nullopt},
        {L"C:..\\x.exe", std::nullopt},
        {L"x.exe", std::nullopt},
        {L"\\\\server\\share\\x.exe", std::nullopt},
        {L"\"C:\\x.exe\" --flag", std::nullopt},
        {L"1:\\x.exe", std::nullopt},
        {L"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velko::platform::localPathOfWindowsPath(c.windows), c.local) << velko::platform::toUtf8(c.windows);
    }
}

TEST(FileVersion, WindowsPathOfAVersionedFile) {
    const fs::path root = velko::platform::platformRoot();
    velko::test::writeVersionedPe(root / "drive_c/Program Files/Tool/tool.exe", {5, 6, 7, 8});
    const auto info = velko::platform::windowsFileVersion(L"C:\\Program Files\\Tool\\tool.exe");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->fileVersionLS, (7u << 16) | 8u);
    EXPECT_FALSE(velko::platform::windowsFileVersion(L"C:\\Program Files\\Tool\\other.exe"));
}
