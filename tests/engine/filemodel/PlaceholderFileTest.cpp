// The job's placeholder file in a real folder: the final names it holds are
// links of one empty file, and a name it cannot share (taken, a file written
// to) is held or refused as a create of its own would be. A small partial
// file of known size takes its blocks as it is opened, and the finished file
// takes the name its placeholder held, by rename or by swap, leaving nothing
// at its partial name and the placeholder's other names as they were.
#include "engine/filemodel/PlaceholderFile.h"

#include "engine/filemodel/DownloadFileInfo.h"

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"

#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using tolv::test::FilesOpenBelow;
using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

struct stat StatusOf(const std::string& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// A placeholder for names in a real folder of the test's own.
class PlaceholderFileTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::wstring root = Utf8ToWide(dir.path());
    const CDownloadFolder folder{root, std::nullopt, true};
    CPlaceholderFile placeholder;
    struct stat held {};
};

TEST_F(PlaceholderFileTest, NamesShareOneEmptyFileUntilItCannotServe)
{
    ASSERT_TRUE(folder.IsOpen());
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/a.bin", held));
    ASSERT_TRUE(folder.MakeFolder(root + L"/sub"));
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/sub/b.bin", held));
    EXPECT_EQ(held.st_nlink, 2u) << "the status tells of the name just held";
    const struct stat a = StatusOf(dir.file("a.bin"));
    const struct stat b = StatusOf(dir.file("sub/b.bin"));
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, held.st_ino);
    EXPECT_EQ(a.st_size, 0);

    // A taken name is refused as a create with O_EXCL refuses it.
    WriteWholeFile(dir.file("taken.bin"), "mine");
    errno = 0;
    EXPECT_FALSE(placeholder.Hold(folder, root + L"/taken.bin", held));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadWholeFile(dir.file("taken.bin")), "mine");

    // Written through one of its names, the file holds no further name: the
    // next one gets an empty file of its own, which then serves.
    WriteWholeFile(dir.file("a.bin"), "written");
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/c.bin", held));
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/d.bin", held));
    const struct stat c = StatusOf(dir.file("c.bin"));
    EXPECT_NE(c.st_ino, a.st_ino);
    EXPECT_EQ(c.st_size, 0);
    EXPECT_EQ(StatusOf(dir.file("d.bin")).st_ino, c.st_ino);

    // Once every name is gone the file cannot be named again: a new one.
    ASSERT_TRUE(folder.Remove(root + L"/c.bin"));
    ASSERT_TRUE(folder.Remove(root + L"/d.bin"));
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/e.bin", held));
    EXPECT_EQ(StatusOf(dir.file("e.bin")).st_nlink, 1u);
    EXPECT_EQ(StatusOf(dir.file("e.bin")).st_size, 0);
}

// At a job's end the file is let go of: no descriptor of it stays open in
// the user's folder, names it still holds stay, and a later name gets a new
// file.
TEST_F(PlaceholderFileTest, ReleasedItLeavesNoDescriptorInTheFolder)
{
    ASSERT_TRUE(folder.IsOpen());
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/done.bin", held));
    ASSERT_TRUE(placeholder.Hold(folder, root + L"/paused.bin", held));
    const ino_t first = held.st_ino;
    // The finished download's name goes; the paused one's stays.
    ASSERT_TRUE(folder.Remove(root + L"/done.bin"));
    EXPECT_EQ(FilesOpenBelow(::getpid(), dir.path()).size(), 1u);

    placeholder.Release();
    const std::vector<std::string> open = FilesOpenBelow(::getpid(), dir.path());
    EXPECT_TRUE(open.empty()) << open.front();
    EXPECT_EQ(StatusOf(dir.file("paused.bin")).st_ino, first);

    ASSERT_TRUE(placeholder.Hold(folder, root + L"/next.bin", held));
    EXPECT_NE(StatusOf(dir.file("next.bin")).st_ino, first);
    EXPECT_EQ(StatusOf(dir.file("next.bin")).st_size, 0);
}

TEST_F(PlaceholderFileTest, ASmallFileOfKnownSizeTakesItsBlocksWhenOpened)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::uint64_t size;
        bool provisionalSize;
        bool crypt;
        bool allocated;
    } const cases[] = {
        {"small", 16 * 1024, false, false, true},
        {"empty", 0, false, false, true},
        {"at-the-limit", kMiB, false, false, true},
        {"large", kMiB + 1, false, false, false},
        {"provisional-size", 16 * 1024, true, false, false},
        {"encrypted", 16 * 1024, false, true, false},
    };
    // On a filesystem that cannot allocate blocks ahead only the empty file,
    // with no data to wait for blocks, counts as allocated.
    bool canAllocate = false;
    {
        CTolvaneFile probe(dir.file("probe.bin"), O_RDWR | O_CREAT | O_CLOEXEC);
        canAllocate = probe.Preallocate(4096);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDownloadFileInfo file;
        file.SetFileSize(c.size);
        file.IsTempFileSize(c.provisionalSize);
        file.SetCrypt(c.crypt);
        const std::string partial = dir.file(std::string(c.name) + ".tlv0");
        const bool allocated = c.allocated && (canAllocate || c.size == 0);
        ASSERT_TRUE(file.OpenFile(folder, Utf8ToWide(partial)));
        EXPECT_EQ(file.IsPartialAllocated(), allocated);
        const struct stat status = StatusOf(partial);
        EXPECT_EQ(status.st_size, 0) << "the size says what is written, not what is held";
        if (allocated) {
            EXPECT_GE(static_cast<std::uint64_t>(status.st_blocks) * 512, c.size);
        }
        // Made to its size ahead of the writes, the file keeps its blocks;
        // cut back, it lets go of those past its new end.
        ASSERT_TRUE(file.Truncate(c.size));
        EXPECT_EQ(file.IsPartialAllocated(), allocated);
        if (c.size > 0) {
            ASSERT_TRUE(file.Truncate(c.size / 2));
            EXPECT_FALSE(file.IsPartialAllocated());
        }
        EXPECT_TRUE(file.CloseFile());
    }
}

TEST_F(PlaceholderFileTest, TheFinishedFileTakesTheNameItsPlaceholderHeld)
{
    for (const bool allocated : {false, true}) {
        // A placeholder of its own each round: the other name is then its
        // file's only name left.
        CPlaceholderFile own;
        const std::string tag = allocated ? "renamed" : "swapped";
        SCOPED_TRACE(tag);
        const std::string final = dir.file(tag + ".bin");
        const std::string other = dir.file(tag + "-other.bin");
        ASSERT_TRUE(own.Hold(folder, Utf8ToWide(final), held));
        ASSERT_TRUE(own.Hold(folder, Utf8ToWide(other), held));
        const ino_t placeholderInode = held.st_ino;
        const std::string partial = final + ".tlv0";
        WriteWholeFile(partial, "the downloaded bytes " + tag);

        ASSERT_TRUE(folder.PutInPlace(Utf8ToWide(partial), Utf8ToWide(final), allocated));
        EXPECT_EQ(ReadWholeFile(final), "the downloaded bytes " + tag);
        EXPECT_NE(StatusOf(final).st_ino, placeholderInode);
        EXPECT_FALSE(Exists(partial)) << "nothing stays at the partial name";
        EXPECT_EQ(StatusOf(other).st_ino, placeholderInode);
        EXPECT_EQ(StatusOf(other).st_size, 0);
        EXPECT_EQ(StatusOf(other).st_nlink, 1u) << "the placeholder lost only the finished file's name";
    }
    // Without a placeholder at the name, either way is a plain rename.
    for (const bool allocated : {false, true}) {
        const std::string final = dir.file(std::string(allocated ? "a" : "b") + "-unheld.bin");
        WriteWholeFile(final + ".tlv0", "unheld");
        ASSERT_TRUE(folder.PutInPlace(Utf8ToWide(final + ".tlv0"), Utf8ToWide(final), allocated));
        EXPECT_EQ(ReadWholeFile(final), "unheld");
        EXPECT_FALSE(Exists(final + ".tlv0"));
    }
}

} // namespace
