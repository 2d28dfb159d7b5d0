// The job's placeholder file in a real folder: the final names it holds are
// links of one empty file, and a name it cannot share (taken, a file written
// to) is held or refused as a create of its own would be.
#include "engine/filemodel/PlaceholderFile.h"

#include "common/util/TextConversion.h"

#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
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

} // namespace
