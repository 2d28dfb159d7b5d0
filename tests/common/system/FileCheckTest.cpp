/*
 * Checks the file probes on small trees built in temporary folders: type by name, signatures by
 * content, access, times, file counts and the path below a base folder. Each test makes its own
 * files, links or FIFOs and compares the answers, in places through both the narrow and the wide
 * form of a path. Several tests also look for side effects, such as a changed access time, bytes
 * taken from a FIFO or a probe file left behind. What is checked about permissions depends on
 * whether the tests run as root.
 */
#include "common/system/FileCheck.h"

#include "common/system/LocalUser.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"

#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace fs = boost::filesystem;

namespace {

// The bytes include zeros, so users pass the length; a conversion from the bare array would stop
// at the first zero. The - 1 leaves out the terminator the compiler adds.
const char PNG_HEADER[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";

} // namespace

TEST(FileCheckMimeTest, TypeComesFromTheNameAlone)
{
    TempDir dir;
    // PNG bytes under a text name: an answer taken from the content would not be text/plain.
    WriteWholeFile(dir.file("notes.txt"), std::string(PNG_HEADER, sizeof(PNG_HEADER) - 1));
    EXPECT_EQ(GetMimeType(dir.file("notes.txt")), "text/plain");
    EXPECT_EQ(GetMimeType(dir.wpath() + L"/notes.txt"), "text/plain");
    // Neither the folder nor the file exists, so the answer cannot depend on opening anything.
    EXPECT_EQ(GetMimeType(dir.file("missing/photo.png")), "image/png");
    EXPECT_EQ(GetMimeType(dir.file("no-extension-tolvq")), "application/octet-stream");
}

TEST(FileCheckSignatureTest, ImageSignatures)
{
    TempDir dir;
    // Neighbouring cases pin down which bytes count: GIF89a passes and GIF88a does not, and FF D8
    // FF E0 passes with JFIF but not with XXXX in its place. Lengths are given where the bytes
    // contain zeros. The literal before Exif is split because E is a hex digit and would otherwise
    // become part of the escape \x34.
    struct Case {
        std::string bytes;
        bool image;
    } cases[] = {
        {std::string("\x42\x4D", 2), true},
        {"GIF87a", true},
        {"GIF89a....", true},
        {"GIF88a....", false},
        {std::string(PNG_HEADER, sizeof(PNG_HEADER) - 1), true},
        {std::string("\x49\x49\x2A\x77", 4), true},
        {std::string("\x49\x49\x2B\x00", 4), true},
        {std::string("\x4D\x4D\x2A\x00", 4), true},
        {std::string("\x4D\x4D\x00\x2A", 4), true},
        {std::string("\x4D\x4D\x00\x2B", 4), true},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11), true},
        {std::string("\xFF\xD8\xFF\xE0\x00\x10XXXX\x00", 11), false},
        {std::string("\xFF\xD8\xFF\xE1\x12\x34"
                     "Exif",
                     10),
         true},
        {std::string("\xFF\xD8\xFF\xE1\x12\x34JFIF", 10), false},
        {std::string("\xFF\xD8\xFF\xE2", 4), true},
        {std::string("\xFF\xD8\xFF\xEE", 4), true},
        {std::string("\xFF\xD8\xFF\xDB", 4), true},
        {std::string("\xFF\xD8\xFF\xE8\x00\x00SPIFF\x00", 12), true},
        {std::string("\xFF\xD8\xFF\xFE\x00", 5), true},
        {std::string("\xFF\xD8\xFF\xFE\x01", 5), false},
        {std::string("\xFF\x4F\xFF\x51", 4), true},
        {std::string("\x00\x00\x00\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12), true},
        {"%PDF-1.7", false},
        {"", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        // The names carry no extension, so nothing but the content can decide. The index has moved
        // on by the time of the messages, hence index - 1 there.
        const std::string path = dir.file("f" + std::to_string(index++));
        WriteWholeFile(path, c.bytes);
        EXPECT_EQ(IsImageFile(path), c.image) << "case " << index - 1;
        EXPECT_EQ(IsImageFile(Utf8ToWide(path)), c.image) << "case " << index - 1;
    }
}

TEST(FileCheckSignatureTest, OnlyRegularFilesAreExamined)
{
    TempDir dir;
    WriteWholeFile(dir.file("image.bin"), std::string(PNG_HEADER, sizeof(PNG_HEADER) - 1));
    ASSERT_EQ(::symlink(dir.file("image.bin").c_str(), dir.file("link").c_str()), 0);
    // The folder's name is the two bytes 0x42 0x4D, which count as an image when a file contains
    // them. A folder must still be refused.
    fs::create_directory(dir.file("BM"));

    // A link to a regular file is followed and judged by its target.
    EXPECT_TRUE(IsImageFile(dir.file("link")));
    EXPECT_FALSE(IsImageFile(dir.file("BM")));
    EXPECT_FALSE(IsImageFile(dir.file("missing")));
    EXPECT_FALSE(IsPdf(dir.file("BM")));
    EXPECT_EQ(GetFileSignature(Utf8ToWide(dir.file("BM"))), L"");
    EXPECT_EQ(GetFileSignature(Utf8ToWide(dir.file("missing"))), L"");
}

TEST(FileCheckSignatureTest, PdfHeader)
{
    TempDir dir;
    // The five characters up to the dash are enough, the dash is required and case matters.
    const std::pair<const char*, bool> cases[] = {
        {"%PDF-1.7\n", true}, {"%PDF-", true}, {"%PDF", false}, {"%pdf-1.7", false}};
    for (const auto& c : cases) {
        // All cases reuse one file, so the old content must be replaced entirely: a dash left from
        // %PDF- would make the following %PDF pass.
        WriteWholeFile(dir.file("doc"), c.first);
        EXPECT_EQ(IsPdf(dir.file("doc")), c.second) << c.first;
        EXPECT_EQ(IsPdf(Utf8ToWide(dir.file("doc"))), c.second) << c.first;
    }
}

TEST(FileCheckSignatureTest, HexDumpOfLeadingBytes)
{
    TempDir dir;
    WriteWholeFile(dir.file("abc"), "ABC");
    // The dump has a fixed length of 1152 digits, two for each of 576 bytes. Three bytes give 6
    // digits, and 1146 zeros fill up the rest.
    EXPECT_EQ(GetFileSignature(Utf8ToWide(dir.file("abc"))), L"414243" + std::wstring(1146, L'0'));

    std::string big;
    // 700 bytes are more than the dump covers, so it must cut off. The values count up and wrap
    // after 255, so a byte's position tells its value.
    for (int i = 0; i < 700; ++i)
        big += static_cast<char>(i & 0xFF);
    WriteWholeFile(dir.file("big"), big);
    const std::wstring dump = GetFileSignature(Utf8ToWide(dir.file("big")));
    ASSERT_EQ(dump.size(), 1152u);
    EXPECT_EQ(dump.substr(0, 8), L"00010203");
    // Byte 255 starts at digit 510. The ff followed by 00 of byte 256 shows two lower-case digits
    // per byte, with no sign extension for high values.
    EXPECT_EQ(dump.substr(2 * 255, 4), L"ff00");
    // The last two bytes are 574 and 575; less 512 these are 62 and 63, in hex 3e and 3f.
    EXPECT_EQ(dump.substr(1148), L"3e3f"); // byte 575
}

TEST(FileCheckAccessTest, Readable)
{
    TempDir dir;
    WriteWholeFile(dir.file("empty"), "");
    fs::create_directory(dir.file("sub"));
    EXPECT_TRUE(IsReadable(Utf8ToWide(dir.file("empty"))));
    EXPECT_TRUE(IsReadable(Utf8ToWide(dir.file("sub"))));
    EXPECT_FALSE(IsReadable(Utf8ToWide(dir.file("missing"))));

    // Mode 0200 lets the owner write but not read.
    WriteWholeFile(dir.file("secret"), "x");
    ::chmod(dir.file("secret").c_str(), 0200);
    if (::geteuid() != 0) { // permissions do not bind root
        EXPECT_FALSE(IsReadable(Utf8ToWide(dir.file("secret"))));
    }
}

TEST(FileCheckAccessTest, TheProbeLeavesTheAccessTimeAndReadsAnyonesReadableFile)
{
    // A file read last before its last change: a read marks it read again
    // (relatime as much as strictatime), a probe must not.
    TempDir dir;
    // The last part reads the file as another user, who has to get through the folder first; mode
    // 0644 then lets them read the file itself.
    tolv::test::MakeReachableForOthers(dir.path());
    WriteWholeFile(dir.file("seen"), "bytes");
    ::chmod(dir.file("seen").c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("seen").c_str(), &before), 0);
    // The access time goes one day, 86400 seconds, before the modification time, which UTIME_OMIT
    // leaves as it is. That gap is what makes an ordinary read update the access time under
    // relatime.
    const struct timespec times[2] = {{before.st_mtim.tv_sec - 86400, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("seen").c_str(), times, 0), 0);

    // Asking for the status does not count as a read, so this can look at the access time without
    // changing it.
    const auto atime = [&] {
        struct stat now {};
        ::stat(dir.file("seen").c_str(), &now);
        return now.st_atim.tv_sec;
    };
    EXPECT_TRUE(IsReadable(Utf8ToWide(dir.file("seen"))));
    EXPECT_EQ(atime(), times[0].tv_sec);

    // Someone who does not own the file may not ask to leave its access
    // time: the probe still finds the file readable.
    if (::geteuid() == 0) {
        const std::optional<LocalUser> nobody = LookUpLocalUser(65534);
        ASSERT_TRUE(nobody);
        bool readable = false;
        // The other user applies within this thread's scope, and the join comes before readable is
        // looked at. A failed assertion leaves just the lambda; readable is then still false and
        // the check after the join fails.
        std::thread([&] {
            CScopedFileUser asNobody(nobody);
            ASSERT_TRUE(asNobody.Ok());
            readable = IsReadable(Utf8ToWide(dir.file("seen")));
        }).join();
        EXPECT_TRUE(readable);
    }
}

TEST(FileCheckAccessTest, FifoWithoutWriterAnswersAtOnce)
{
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The check runs in a thread of its own so that the wait below can time out when it blocks.
    auto answer = std::async(std::launch::async, [&] { return IsReadable(Utf8ToWide(fifo)); });
    // Guard only: a check that waits for a writer is released here so the
    // test fails instead of hanging.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // O_NONBLOCK makes this open fail instead of block if the check has let go of the FIFO
        // meanwhile. The wait after it is needed because the future's destructor would wait for
        // the thread anyway.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        answer.wait();
        FAIL() << "IsReadable waited for a writer of the FIFO";
    }
    EXPECT_FALSE(answer.get());

    // A FIFO with a writer that has sent bytes is still not a file to read:
    // the check must not take the writer's bytes.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The reader has to be open first: opening a FIFO for writing with O_NONBLOCK fails while
    // nobody reads it.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "ab", 2), 2);
    EXPECT_FALSE(IsReadable(Utf8ToWide(fifo)));
    char bytes[4] = {};
    // Both bytes are still there after the check, so it consumed neither.
    EXPECT_EQ(::read(reader, bytes, sizeof bytes), 2);
    ::close(writer);
    ::close(reader);
}

TEST(FileCheckAccessTest, WritableFolderLeavesNoProbe)
{
    TempDir dir;
    WriteWholeFile(dir.file("file"), "x");
    fs::create_directory(dir.file("sub"));

    EXPECT_FALSE(IsWritable(Utf8ToWide(dir.file("missing"))));
    EXPECT_TRUE(IsWritable(Utf8ToWide(dir.file("file"))));
    EXPECT_TRUE(IsWritable(Utf8ToWide(dir.file("sub"))));
    // However the folder was tested for writing, nothing may remain in it.
    EXPECT_TRUE(fs::is_empty(dir.file("sub")));
    // The parent here is a regular file, so nothing can be created below it.
    EXPECT_FALSE(IsWritable(Utf8ToWide(dir.file("file/below"))));
    EXPECT_FALSE(IsOpenAnotherProcess(Utf8ToWide(dir.file("file"))));
}

TEST(FileCheckTimesTest, TimesOfThePathItself)
{
    TempDir dir;
    WriteWholeFile(dir.file("file"), "x");
    // utimensat takes the access time first and the modification time second.
    struct timespec times[2] = {{1000000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("file").c_str(), times, 0), 0);

    std::int64_t changed = -1, modified = -1, accessed = -1;
    EXPECT_TRUE(GetFileTimes(Utf8ToWide(dir.file("file")), &changed, &modified, &accessed));
    EXPECT_EQ(modified, 1500000000);
    EXPECT_EQ(accessed, 1000000000);
    // The change time cannot be set: the kernel stamps it with the moment of the utimensat call,
    // so the test can just require that it is later than the modification time set above.
    EXPECT_GT(changed, 1500000000);

    // Reset, so that the value left from the call before cannot pass for a new answer. Times that
    // are not wanted are given as null.
    modified = -1;
    EXPECT_TRUE(GetFileTimes(dir.file("file"), nullptr, &modified, nullptr));
    EXPECT_EQ(modified, 1500000000);
    EXPECT_TRUE(GetFileTimes(dir.file("file"), nullptr, nullptr, nullptr));

    // A link is described by its own times, not its target's.
    ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
    struct timespec linkTimes[2] = {{1200000000, 0}, {1300000000, 0}};
    // AT_SYMLINK_NOFOLLOW sets the times of the link itself; the target keeps 1500000000, so
    // 1300000000 below can only come from the link.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("link").c_str(), linkTimes, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(GetFileTimes(dir.file("link"), nullptr, &modified, nullptr));
    EXPECT_EQ(modified, 1300000000);

    // On failure the outputs must keep what the caller had in them, here the 7.
    changed = modified = accessed = 7;
    EXPECT_FALSE(GetFileTimes(Utf8ToWide(dir.file("missing")), &changed, &modified, &accessed));
    EXPECT_EQ(changed, 7);
    EXPECT_EQ(modified, 7);
    EXPECT_EQ(accessed, 7);
    // A dangling link: the followed status says missing.
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling").c_str()), 0);
    EXPECT_FALSE(GetFileTimes(dir.file("dangling"), nullptr, nullptr, nullptr));
}

TEST(FileCheckCountTest, CountsRegularFilesBelow)
{
    TempDir dir;
    const std::string root = dir.file("root");
    fs::create_directories(root + "/sub/deeper");
    WriteWholeFile(root + "/a", "1");
    WriteWholeFile(root + "/b", "2");
    WriteWholeFile(root + "/sub/c", "3");
    WriteWholeFile(root + "/sub/deeper/d", "4");
    WriteWholeFile(root + "/sub/deeper/e", "5");

    // The function adds to the caller's count instead of setting it: 10 and the five files below
    // root make 15.
    std::int64_t count = 10;
    GetFileCount(Utf8ToWide(root), count);
    EXPECT_EQ(count, 15);

    // A link to a file counts; a link to a folder is not entered.
    ASSERT_EQ(::symlink((root + "/a").c_str(), (root + "/link-to-a").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/sub").c_str(), (root + "/link-to-sub").c_str()), 0);
    count = 0;
    GetFileCount(Utf8ToWide(root), count);
    // Five files and the link to a. Entering link-to-sub would count c, d and e a second time and
    // give 9.
    EXPECT_EQ(count, 6);

    count = 3;
    GetFileCount(Utf8ToWide(dir.file("missing")), count);
    // A missing folder adds nothing and does not throw, while a path that is a regular file does
    // throw.
    EXPECT_EQ(count, 3);
    EXPECT_THROW(GetFileCount(Utf8ToWide(root + "/a"), count), fs::filesystem_error);
}

TEST(FileCheckSubDirectoryTest, RelativeToTheBase)
{
    TempDir dir;
    const std::string base = dir.file("data");
    fs::create_directories(base + "/a");
    fs::create_directories(dir.file("data2"));
    WriteWholeFile(base + "/a/b.txt", "x");
    // With this link as the base and a path through the real folder, the texts share no usable
    // beginning, so the links must be resolved to find a/b.txt.
    ASSERT_EQ(::symlink(base.c_str(), dir.file("alias").c_str()), 0);

    // The path need not exist, as not/yet/there.txt shows. data2 begins with the same letters as
    // data but is a sibling, which a plain comparison of beginnings would get wrong.
    struct Case {
        std::string base;
        std::string path;
        const wchar_t* expected;
    } cases[] = {
        {base, base + "/a/b.txt", L"a/b.txt"},
        {base, base, L""},
        {base + "/", base + "/a", L"a"},
        {base, base + "/a/../a/./b.txt", L"a/b.txt"},
        {base, base + "/not/yet/there.txt", L"not/yet/there.txt"},
        {base, dir.file("data2/x"), L""},
        {base, dir.file("elsewhere/x"), L""},
        {base, "/", L""},
        {dir.file("alias"), base + "/a/b.txt", L"a/b.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSubDirectory(c.base, c.path), c.expected) << c.base << " | " << c.path;
}

TEST(FileCheckSubDirectoryTest, TextFallbackMatchesOnlyALeadingFolder)
{
    // A name longer than the system allows makes the file system refuse the
    // paths, so the text rule answers.
    TempDir dir;
    const std::string longName(300, 'n');
    const std::string base = dir.file(longName);
    // The third path goes on with the base's last name instead of starting a new one, and the
    // fourth has the base's text in the middle. Neither is below the base.
    struct Case {
        std::string path;
        const wchar_t* expected;
    } cases[] = {
        {base + "/a/b.txt", L"a/b.txt"},
        {base, L""},
        {base + "x/b.txt", L""},
        {dir.file("other") + base + "/b.txt", L""},
    };
    // The paths are over 300 characters long, so a failure shows the last ten.
    for (const Case& c : cases)
        EXPECT_EQ(GetSubDirectory(base, c.path), c.expected) << c.path.substr(c.path.size() - 10);
    EXPECT_EQ(GetSubDirectory(base + "/", base + "/a"), L"a");
}

TEST(FileCheckSubDirectoryTest, TextFallbackNeverClimbsOutOfTheBase)
{
    TempDir dir;
    const std::string base = dir.file(std::string(300, 'n'));
    // The file system cannot resolve these paths, so dots are worked out on the text. In
    // /a/../../b, a goes one level down, the first .. returns to the base and the second leaves
    // it, whereas /a/../b stays inside and gives b. Names such as ..a and b.. merely contain dots
    // and are kept.
    struct Case {
        std::string rest;
        const wchar_t* expected;
    } cases[] = {
        {"/..", L""},
        {"/../../etc/passwd", L""},
        {"/a/../../b", L""},
        {"/a/../b", L"b"},
        {"/./a//b/.", L"a/b"},
        {"/a/..", L""},
        {"/..a/b..", L"..a/b.."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSubDirectory(base, base + c.rest), c.expected) << c.rest;
}
