#include "platform/DownloadFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

#include "tests/support/TempDir.h"

namespace velko::platform {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

TEST(UserTempDirectory, CacheFolderOfTheUser) {
    struct Case {
        std::optional<std::string> cache;
        std::optional<std::string> home;
        std::string expected;
    };
    const Case cases[] = {
        {"/x/cache", "/x/home", "/x/cache"},
        {std::nullopt, "/x/home", "/x/home/.cache"},
        {"", "/x/home", "/x/home/.cache"},
        // A relative value would depend on the working folder.
        {"cache", "/x/home", "/x/home/.cache"},
    };
    for (const Case& c : cases) {
        ScopedEnv cache("XDG_CACHE_HOME", c.cache);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(userTempDirectory(), fs::path(c.expected)) << c.cache.value_or("(unset)");
    }
}

// Another user can create any name in the shared temporary directory first;
// that must not keep downloads from their folder.
TEST(PrivateTempFolder, NotBlockedByWhatOthersPutInTheSharedTemporaryDirectory) {
    TempDir shared, elsewhere, home;
    ScopedEnv tmp("TMPDIR", shared.path().string());
    ScopedEnv cache("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv homeVariable("HOME", home.path().string());
    fs::create_directory_symlink(elsewhere.path(), shared / "VelkoInstaller");

    // The cache folder itself is made when missing, private like the folder.
    const fs::path folder = privateTempFolder("VelkoInstaller");
    EXPECT_EQ(folder, home / ".cache" / "VelkoInstaller");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_EQ(modeOf(home / ".cache"), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));

    // The checks hold where the folder now is.
    fs::remove(folder);
    fs::create_directory_symlink(elsewhere.path(), folder);
    EXPECT_THROW(privateTempFolder("VelkoInstaller"), UnsafeFolder);
}

TEST(PrivateTempFolder, CacheFolderThatCannotBeMadeIsAnError) {
    TempDir root;
    test::writeFile(root / "file", "");
    ScopedEnv cache("XDG_CACHE_HOME", (root / "file" / "cache").string());
    EXPECT_THROW(privateTempFolder("VelkoInstaller"), std::system_error);
}

}  // namespace
}  // namespace velko::platform
