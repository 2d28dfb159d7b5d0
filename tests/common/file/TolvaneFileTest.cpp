/*
 * Runs CTolvaneFile against real files in temporary directories. The tests cover how a path given
 * as bytes or as wide text is opened and reported back, what the calls return at their limits, and
 * how copies share one descriptor. Converting a path or text drops what has no valid form instead
 * of failing, while opening by bytes uses them unchanged. Where a test checks stored content or
 * permissions by path, it closes the handle first and then looks at the file itself.
 */
#include "common/file/TolvaneFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

using tolv::test::ReadWholeFile;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// Sets the process umask for one test and puts the old one back.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so one call both sets the new mask and saves the old
    // one. The mask belongs to the whole process, so files created by other threads meanwhile
    // would be affected too.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

mode_t PermissionsOf(const std::string& path)
{
    struct stat info {};
    // A failed stat gives a value with all bits set. No result masked with 07777 can equal it, so
    // a missing file fails the comparison instead of passing as mode 0.
    if (::stat(path.c_str(), &info) != 0)
        return static_cast<mode_t>(-1);
    // st_mode also carries the file type: a regular file reads 0100644, and the mask leaves 0644.
    return info.st_mode & 07777;
}

} // namespace

TEST(TolvaneFileTest, OpeningMissingFileFailsButKeepsPath)
{
    TempDir dir;
    const std::string path = dir.file("missing.txt");
    CTolvaneFile narrow(path, 0);
    EXPECT_FALSE(narrow.IsOpen());
    EXPECT_EQ(narrow.GetFilePath(), dir.wpath() + L"/missing.txt");

    CTolvaneFile wide;
    EXPECT_FALSE(wide.Open(dir.wpath() + L"/missing.txt", 0));
    EXPECT_FALSE(wide.IsOpen());
    EXPECT_EQ(wide.GetFilePath(), dir.wpath() + L"/missing.txt");

    EXPECT_EQ(CTolvaneFile().GetFilePath(), L"");
}

TEST(TolvaneFileTest, PathIsGivenBackWideAsItWasNamed)
{
    TempDir dir;
    struct Case {
        const char* label;
        std::string utf8;  // opened or adopted by these bytes, when wide is empty
        std::wstring wide; // opened by this wide path otherwise
        std::wstring expected;
    };
    // No file is created here, so these opens fail, and the path must be remembered all the same.
    // The byte 0xff occurs nowhere in valid UTF-8, which is why "x\xff.txt" comes back as "x.txt".
    const Case cases[] = {
        {"ascii bytes", dir.file("a.txt"), L"", dir.wpath() + L"/a.txt"},
        {"utf-8 bytes", dir.file("\xc3\xa9t\xc3\xa9.txt"), L"", dir.wpath() + L"/\u00e9t\u00e9.txt"},
        {"ill-formed bytes dropped", dir.file("x\xff.txt"), L"", dir.wpath() + L"/x.txt"},
        {"wide path kept", "", dir.wpath() + L"/\u00e9.txt", dir.wpath() + L"/\u00e9.txt"},
    };
    for (const Case& c : cases) {
        CTolvaneFile opened;
        if (c.wide.empty())
            opened.Open(c.utf8, O_RDONLY);
        else
            opened.Open(c.wide, O_RDONLY);
        EXPECT_EQ(opened.GetFilePath(), c.expected) << c.label;
        if (c.wide.empty()) {
            CTolvaneFile adopted;
            // Adopting -1 brings in no descriptor, so this checks the recorded path alone.
            adopted.Adopt(-1, c.utf8);
            EXPECT_EQ(adopted.GetFilePath(), c.expected) << c.label;
        }
    }
    // A handle opened again names the later path, whichever form each had.
    CTolvaneFile reused;
    reused.Open(dir.wpath() + L"/w.txt", O_RDONLY);
    reused.Open(dir.file("n.txt"), O_RDONLY);
    EXPECT_EQ(reused.GetFilePath(), dir.wpath() + L"/n.txt");
    // Going back from bytes to wide checks the other direction: a narrow path left over from the
    // previous open would show here.
    reused.Open(dir.wpath() + L"/w.txt", O_RDONLY);
    EXPECT_EQ(reused.GetFilePath(), dir.wpath() + L"/w.txt");
}

TEST(TolvaneFileTest, CreatedFilesGetNoExecuteBits)
{
    TempDir dir;
    // A umask can only clear bits, so the case with mask 0 shows the full mode that was asked for.
    // The others follow from it: 0666 without 022 is 0644, and without 077 it is 0600.
    const struct {
        mode_t umask;
        mode_t expected;
    } cases[] = {{0, 0666}, {022, 0644}, {077, 0600}};
    int n = 0;
    for (const auto& c : cases) {
        ScopedUmask mask(c.umask);
        // Each round needs a new name, because open applies its mode only when it creates the
        // file. A reused name would keep the permissions of the first round.
        const std::string path = dir.file("created" + std::to_string(n++));
        CTolvaneFile file(path, O_WRONLY | O_CREAT | O_APPEND);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_TRUE(file.Close());
        EXPECT_EQ(PermissionsOf(path), c.expected) << "umask " << std::oct << c.umask;
    }
}

TEST(TolvaneFileTest, NarrowPathWithBadUtf8OpensByItsBytes)
{
    TempDir dir;
    // The literal is split because b is a hex digit: unsplit, the escape would run on and take it
    // in.
    const std::string path = dir.file("a\xff"
                                      "b.txt");
    WriteWholeFile(path, "content");

    CTolvaneFile file(path, 0);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.ReadToString(), "content");
    // The reported path has lost the bad byte, so it names another file, "ab.txt". It is fit for
    // display but would not open this file again.
    EXPECT_EQ(file.GetFilePath(), dir.wpath() + L"/ab.txt");
    file.Close();
}

TEST(TolvaneFileTest, WidePathIsOpenedAsUtf8)
{
    TempDir dir;
    CTolvaneFile file(dir.wpath() + L"/\u00e4\u4e2d.txt", O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.Write(std::string("x")));
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir.file("\xc3\xa4\xe4\xb8\xad.txt")), "x");
}

TEST(TolvaneFileTest, ClosedHandleRefusesEverything)
{
    CTolvaneFile file;
    char buffer[8] = {};
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
    EXPECT_EQ(file.Write(buffer, sizeof buffer), -1);
    // Empty text is refused as well: with nothing to write, the closed state still decides. On an
    // open handle the same call succeeds.
    EXPECT_FALSE(file.Write(std::string()));
    EXPECT_FALSE(file.Write(std::wstring()));
    EXPECT_FALSE(file.Write(std::string("text")));
    EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
    EXPECT_FALSE(file.Truncate(0));
    EXPECT_FALSE(file.Close());
    // Empty text is also what an empty file gives, so callers must ask IsOpen to tell the two
    // apart.
    EXPECT_EQ(file.ReadToString(), "");
    EXPECT_EQ(file.ReadToWstring(), L"");
}

TEST(TolvaneFileTest, BufferEdgeCasesOnOpenHandle)
{
    TempDir dir;
    CTolvaneFile file(dir.file("f"), O_RDWR | O_CREAT);
    ASSERT_TRUE(file.IsOpen());
    char buffer[4] = {};
    EXPECT_EQ(file.Write(buffer, 0), 0);
    // A null buffer is an error when a length comes with it, unlike the zero length above, which
    // counts as a write of 0 bytes.
    EXPECT_EQ(file.Write(nullptr, 4), -1);
    EXPECT_EQ(file.Read(nullptr, 4), -1);
    EXPECT_TRUE(file.Write(std::string()));
    EXPECT_TRUE(file.Write(std::wstring()));
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0); // empty file: end at once
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
}

TEST(TolvaneFileTest, WriteOnReadOnlyHandleFails)
{
    TempDir dir;
    WriteWholeFile(dir.file("ro"), "abc");
    CTolvaneFile file(dir.file("ro"), 0);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write("x", 1), -1);
    EXPECT_FALSE(file.Write(std::string("x")));
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir.file("ro")), "abc");
}

TEST(TolvaneFileTest, WideTextIsWrittenAsUtf8DroppingInvalidCharacters)
{
    TempDir dir;
    CTolvaneFile file(dir.file("w"), O_WRONLY | O_CREAT | O_TRUNC);
    std::wstring text = L"a\u00e9";
    text += static_cast<wchar_t>(0xD800); // lone surrogate: no scalar value
    text += L"\U0001F600z";
    EXPECT_TRUE(file.Write(text));
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir.file("w")), "a\xc3\xa9\xf0\x9f\x98\x80z");
}

TEST(TolvaneFileTest, ReadToStringReturnsTheRestAcrossChunkBoundaries)
{
    TempDir dir;
    // The sizes lie on both sides of 4096, and 10000 takes two full blocks of that size plus 1808
    // bytes.
    for (std::size_t size : {std::size_t(0), std::size_t(1), std::size_t(4095), std::size_t(4096),
                             std::size_t(4097), std::size_t(10000)}) {
        std::string content(size, '\0');
        // The letters repeat every 26 bytes, and 4096 is no multiple of 26 (remainder 14), so a
        // block lost or read twice would shift the text and be noticed.
        for (std::size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + i % 26);
        WriteWholeFile(dir.file("r"), content);
        CTolvaneFile file(dir.file("r"), 0);
        ASSERT_TRUE(file.IsOpen());
        EXPECT_EQ(file.ReadToString(), content) << size;
        EXPECT_EQ(file.ReadToString(), "") << "nothing left after the first read";
        file.Close();
    }
}

TEST(TolvaneFileTest, ReadToStringStartsAtCurrentPosition)
{
    TempDir dir;
    WriteWholeFile(dir.file("r"), "0123456789");
    CTolvaneFile file(dir.file("r"), 0);
    char buffer[3];
    ASSERT_EQ(file.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "012");
    EXPECT_EQ(file.ReadToString(), "3456789");
    // Seek returns the new offset. ReadToString had moved to the end at 10, and from 8 two bytes
    // remain.
    EXPECT_EQ(file.Seek(8, SEEK_SET), 8);
    EXPECT_EQ(file.ReadToString(), "89");
    file.Close();
}

TEST(TolvaneFileTest, ReadToWstringDecodesUpToFirstNul)
{
    TempDir dir;
    // The text with a NUL needs its length, 6 + 1 + 5 = 12, or the string would end at "before".
    // The bytes c0 af are a two-byte spelling of "/", which UTF-8 forbids.
    const struct {
        std::string bytes;
        std::wstring expected;
    } cases[] = {
        {"plain", L"plain"},
        {"\xc3\xa4\xe4\xb8\xad", L"\u00e4\u4e2d"},
        {std::string("before\0after", 12), L"before"},
        {"a\xff"
         "b\xc0\xafz",
         L"abz"}, // invalid byte and overlong form dropped
    };
    for (const auto& c : cases) {
        WriteWholeFile(dir.file("u"), c.bytes);
        CTolvaneFile file(dir.file("u"), 0);
        EXPECT_EQ(file.ReadToWstring(), c.expected);
        file.Close();
    }
}

TEST(TolvaneFileTest, TruncateLeavesPositionAtNewLength)
{
    TempDir dir;
    CTolvaneFile file(dir.file("t"), O_RDWR | O_CREAT | O_TRUNC);
    ASSERT_TRUE(file.Write(std::string("0123456789")));
    EXPECT_TRUE(file.Truncate(4));
    // The write lands at offset 4, so the file ends at 6. Had the position stayed at 10, there
    // would be a gap of zero bytes and the end would be 12.
    EXPECT_EQ(file.Write("XY", 2), 2);
    EXPECT_EQ(file.Seek(0, SEEK_END), 6);
    // Growing pads with zero bytes.
    EXPECT_TRUE(file.Truncate(8));
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir.file("t")), std::string("0123XY\0\0", 8));
}

TEST(TolvaneFileTest, CopiesShareDescriptorAndPosition)
{
    TempDir dir;
    WriteWholeFile(dir.file("c"), "abcdef");
    CTolvaneFile original(dir.file("c"), 0);
    CTolvaneFile copy = original;
    char buffer[2];
    // This read moves the one shared offset to 2, which is why the copy goes on with "cdef".
    ASSERT_EQ(original.Read(buffer, 2), 2);
    EXPECT_EQ(copy.ReadToString(), "cdef");
    EXPECT_EQ(copy.GetFilePath(), original.GetFilePath());
    EXPECT_TRUE(copy.Close());
    // The original still holds the number but the descriptor is gone.
    EXPECT_TRUE(original.IsOpen());
    // Closing one copy closes for all. The system may hand the same number to the next file
    // opened, so the other copies must not be used after that.
    EXPECT_FALSE(original.Close());
}

TEST(TolvaneFileTest, AppendHandleAlwaysWritesAtEnd)
{
    TempDir dir;
    WriteWholeFile(dir.file("a"), "start");
    CTolvaneFile file(dir.file("a"), O_WRONLY | O_CREAT | O_APPEND);
    // The seek itself succeeds, but O_APPEND moves each write to the end. Written at offset 0,
    // "-end" would have left "-endt".
    EXPECT_EQ(file.Seek(0, SEEK_SET), 0);
    EXPECT_TRUE(file.Write(std::wstring(L"-end")));
    file.Close();
    EXPECT_EQ(ReadWholeFile(dir.file("a")), "start-end");
}
