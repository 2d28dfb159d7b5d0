// A download's partial file in a real folder: a small one of known size
// takes its blocks as it is opened, and the finished file takes the name its
// placeholder held, by rename or by swap, leaving nothing at its partial name
// and the placeholder's other names as they were.
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"
#include "engine/filemodel/PlaceholderFile.h"

#include "common/util/TextConversion.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// Looks at the name itself without following a symbolic link. A failed call is reported but does
// not stop the test, and the status returned is then all zeros.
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

// The members are built in the order they are declared: the root path needs the directory, and the
// folder needs the root path.
class PartialFileTest : public ::testing::Test {
protected:
    TempDir dir;
    const std::wstring root = Utf8ToWide(dir.path());
    const CDownloadFolder folder{root, std::nullopt, true};
};

TEST_F(PartialFileTest, ASmallFileOfKnownSizeTakesItsBlocksWhenOpened)
{
    constexpr std::uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::uint64_t size;
        bool provisionalSize;
        bool crypt;
        // The expected outcome: blocks are taken ahead for a final size of at most 1 MiB, that
        // limit included, in a file that is not encrypted.
        bool allocated;
    } const cases[] = {
        {"small", 16 * 1024, false, false, true},
        {"empty", 0, false, false, true},
        {"at-the-limit", kMiB, false, false, true},
        {"large", kMiB + 1, false, false, false},
        {"provisional-size", 16 * 1024, true, false, false},
        {"encrypted", 16 * 1024, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDownloadFileInfo file;
        file.SetFileSize(c.size);
        file.IsTempFileSize(c.provisionalSize);
        file.SetCrypt(c.crypt);
        const std::string partial = dir.file(std::string(c.name) + ".tlv0");
        // Size, provisional flag and encryption are set before the open, because the open decides
        // on them whether to take blocks.
        ASSERT_TRUE(file.OpenFile(folder, Utf8ToWide(partial)));
        EXPECT_EQ(file.IsPartialAllocated(), c.allocated);
        const struct stat status = StatusOf(partial);
        EXPECT_EQ(status.st_size, 0) << "the size says what is written, not what is held";
        if (c.allocated) {
            // Block counts are in units of 512 bytes whatever the filesystem's block size, so 16
            // KiB needs a count of at least 32. The empty file passes with 0.
            EXPECT_GE(static_cast<std::uint64_t>(status.st_blocks) * 512, c.size);
        }
        // Cut back, the file lets go of the blocks past its new end.
        ASSERT_TRUE(file.Truncate(0));
        // Holds for all the cases: one that never had its blocks taken stays that way, and the
        // empty file loses its mark too.
        EXPECT_FALSE(file.IsPartialAllocated());
        EXPECT_TRUE(file.CloseFile());
    }
}

TEST_F(PartialFileTest, TheFinishedFileTakesTheNameItsPlaceholderHeld)
{
    for (const bool allocated : {false, true}) {
        // New in each round, so that the two names held below are the file's only links and the
        // count at the end can be exact.
        CPlaceholderFile placeholder;
        struct stat held {};
        const std::string tag = allocated ? "renamed" : "swapped";
        SCOPED_TRACE(tag);
        const std::string final = dir.file(tag + ".bin");
        const std::string other = dir.file(tag + "-other.bin");
        ASSERT_TRUE(placeholder.Hold(folder, Utf8ToWide(final), held));
        // The second name is a link to the same empty file, so the status filled in by this call
        // gives the inode of both names.
        ASSERT_TRUE(placeholder.Hold(folder, Utf8ToWide(other), held));
        const ino_t placeholderInode = held.st_ino;
        const std::string partial = final + ".tlv0";
        WriteWholeFile(partial, "the downloaded bytes " + tag);

        // The flag picks the way: true for a rename over the placeholder, false for a swap with
        // it. The checks below are the same for both.
        ASSERT_TRUE(folder.PutInPlace(Utf8ToWide(partial), Utf8ToWide(final), allocated));
        EXPECT_EQ(ReadWholeFile(final), "the downloaded bytes " + tag);
        // A different inode shows that the name now leads to the downloaded file. Had the bytes
        // been written into the placeholder, they would show under its other name as well.
        EXPECT_NE(StatusOf(final).st_ino, placeholderInode);
        EXPECT_FALSE(Exists(partial)) << "nothing stays at the partial name";
        EXPECT_EQ(StatusOf(other).st_ino, placeholderInode);
        EXPECT_EQ(StatusOf(other).st_size, 0);
        // Two links before, one after: with a swap, the placeholder's link that moved to the
        // partial name has to be removed too.
        EXPECT_EQ(StatusOf(other).st_nlink, 1u) << "the placeholder lost only the finished file's name";
    }
    // Without a placeholder at the name, either way is a plain rename.
    for (const bool allocated : {false, true}) {
        const std::string final = dir.file(std::string(allocated ? "a" : "b") + "-unheld.bin");
        WriteWholeFile(final + ".tlv0", "unheld");
        // Both values of the flag must work when the final name does not exist yet and there is
        // nothing to swap with.
        ASSERT_TRUE(folder.PutInPlace(Utf8ToWide(final + ".tlv0"), Utf8ToWide(final), allocated));
        EXPECT_EQ(ReadWholeFile(final), "unheld");
        EXPECT_FALSE(Exists(final + ".tlv0"));
    }
}

} // namespace
