// Whole-or-nothing writes of the stores and of the files written for the user,
// also on file systems without hard links (FAT, exFAT, network shares), where
// link() answers EPERM, EOPNOTSUPP or ENOSYS, an answer injected by LinkRefused.

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "platform/CertStoreFiles.h"
#include "tests/support/LinkRefusal.h"
#include "tests/support/TempDir.h"

namespace velko::test {
namespace {

using platform::files::WriteMode;
using platform::files::writeAtomically;

std::size_t entriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WriteExclusively, WithoutHardLinksTheTargetIsCreatedOnlyWhenNew) {
    for (const int error : {EPERM, EOPNOTSUPP, ENOSYS}) {
        SCOPED_TRACE(std::strerror(error));
        TempDir dir("exclusive");
        const auto target = dir / "chave.pfx";
        LinkRefused refused(error);
        ASSERT_EQ(writeAtomically(target, "primeira", 0600, WriteMode::Exclusive), 0);
        EXPECT_EQ(readFile(target), "primeira");
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Never over an existing file, with or without hard links.
        EXPECT_EQ(writeAtomically(target, "segunda", 0600, WriteMode::Exclusive), EEXIST);
        EXPECT_EQ(readFile(target), "primeira");
        EXPECT_EQ(entriesIn(dir.path()), 1u);  // no temporary file left behind
    }
}

TEST(WriteExclusively, OtherLinkFailuresAreReportedAndLeaveNothing) {
    TempDir dir("exclusive");
    LinkRefused refused(EIO);
    EXPECT_EQ(writeAtomically(dir / "chave.pfx", "dados", 0600, WriteMode::Exclusive), EIO);
    EXPECT_EQ(entriesIn(dir.path()), 0u);
}

TEST(WriteExclusively, ReplaceDoesNotDependOnHardLinks) {
    TempDir dir("replace");
    const auto target = dir / "store.dat";
    writeFile(target, "antes");
    LinkRefused refused(EPERM);
    ASSERT_EQ(writeAtomically(target, "depois", 0644, WriteMode::Replace), 0);
    EXPECT_EQ(readFile(target), "depois");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(WriteExclusively, TargetThatCouldNotBeWrittenWholeIsRemoved) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    TempDir dir("exclusive-full");
    const auto disk = dir / "disk";
    std::filesystem::create_directories(disk);
    ASSERT_EQ(::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    struct Unmount {
        std::filesystem::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{disk};

    // The disk fills up between the temporary file and the target.
    const auto filler = disk / "filler";
    LinkRefused refused(EPERM, [&filler] {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    });
    const std::string data(64 * 1024, 'k');
    EXPECT_EQ(writeAtomically(disk / "chave.pfx", data, 0600, WriteMode::Exclusive), ENOSPC);
    EXPECT_FALSE(std::filesystem::exists(disk / "chave.pfx"));
    EXPECT_EQ(entriesIn(disk), 1u);  // only the filler
}

}  // namespace
}  // namespace velko::test
