/*
 * Tests a ZIP writer by packing real files from a temporary folder and reading the archive back,
 * both as raw bytes and with unzip, zipinfo, 7-Zip and Python. The usual course is Create, then an
 * Add call per source with the size it was listed with, then Finish, which writes the central
 * directory and the end records. A source that cannot be read is Skipped and packing goes on,
 * while a stop or a failed write gives Failed and deletes the archive.
 */
#include "engine/archive/UploadArchive.h"
#include "engine/archive/ZipRecords.h"

#include "common/util/TextConversion.h"
#include "tests/support/ArchiveReaders.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>
#include <sstream>

using tolv::test::PythonZipListing;
using tolv::test::ReadWholeFile;
using tolv::test::SevenZipTest;
using tolv::test::TempDir;
using tolv::test::UnzipTest;
using tolv::test::WriteWholeFile;
using tolv::test::ZipInfo;

namespace {

// The fixed seed gives the same bytes on each run. Deflate cannot shrink such noise, which makes
// it the counterpart of Compressible.
std::string RandomBytes(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(length, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    return bytes;
}

// Adds whole lines until the length is reached and cuts the last one, so the result has exactly
// length bytes. The changing number keeps the lines similar but not all equal.
std::string Compressible(std::size_t length)
{
    std::string bytes;
    while (bytes.size() < length)
        bytes += "line " + std::to_string(bytes.size() % 977) + " of a text that repeats itself\n";
    bytes.resize(length);
    return bytes;
}

// Gives 0 for a file that cannot be examined as well as for an empty one; Exists tells the two
// apart.
std::uint64_t FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The fields of one line of PythonZipListing.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t bar; (bar = line.find('|', from)) != std::string::npos; from = bar + 1)
        fields.push_back(line.substr(from, bar - from));
    // What follows the last bar is a field too, even when empty: a|b| gives a, b and an empty
    // text.
    fields.push_back(line.substr(from));
    return fields;
}

// Leaves out blank lines, so the number of lines can be compared with the number of entries.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// Every reader accepts the archive.
void ExpectReadersAccept(const std::string& archive)
{
    const auto unzip = UnzipTest(archive);
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto info = ZipInfo(archive);
    EXPECT_EQ(info.status, 0) << info.output;
    const auto sevenZip = SevenZipTest(archive);
    EXPECT_EQ(sevenZip.status, 0) << sevenZip.output;
}

// The name serves twice: as the path below the source folder and as the entry name in the archive.
struct Source {
    std::string name;
    std::string content;
};

// Sources and output live in separate folders, so neither the archive nor the files unpacked from
// it mix with what is being packed.
class UploadArchiveTest : public ::testing::Test {
protected:
    std::string Write(const std::string& relative, const std::string& content)
    {
        const std::string path = sources_.file(relative);
        WriteWholeFile(path, content);
        return path;
    }

    std::string ArchivePath() const { return output_.file("archive.zip"); }

    TempDir sources_;
    TempDir output_;
};

TEST_F(UploadArchiveTest, EmptyArchiveIs98Bytes)
{
    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    ASSERT_TRUE(archive.Finish());
    const std::string bytes = ReadWholeFile(ArchivePath());
    ASSERT_EQ(bytes.size(), 98u);
    std::string expected;
    // The ZIP64 end record: 4 + 8 + 4 + 40 = 56 bytes. Its size field holds 0x2C = 44, since it
    // leaves out the signature and itself. The literals need explicit lengths because they contain
    // NULs.
    expected +=
        std::string("PK\x06\x06", 4) + std::string("\x2C\0\0\0\0\0\0\0", 8) + std::string("\x14\0\x2D\0", 4);
    expected += std::string(40, '\0'); // disks, counts, size, offset
    // The ZIP64 locator, 20 bytes. The offset of the record above is among the zeros, as nothing
    // comes before that record; the 1 is the number of disks.
    expected += std::string("PK\x06\x07", 4) + std::string(12, '\0') + std::string("\x01\0\0\0", 4);
    // The classic end record, 22 bytes, which brings the total to 56 + 20 + 22 = 98. The directory
    // offset is all ones, which sends readers to the ZIP64 record even though the real offset is
    // 0.
    expected += std::string("PK\x05\x06", 4) + std::string(8, '\0') + std::string(4, '\0') +
                "\xFF\xFF\xFF\xFF" + std::string(2, '\0');
    EXPECT_EQ(bytes, expected);
    // unzip, zipinfo and 7-Zip call an archive without entries a failure.
    const auto listing = PythonZipListing(ArchivePath());
    EXPECT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(listing.output, "");
}

TEST_F(UploadArchiveTest, FilesFoldersAndUtf8NamesReadBackByEveryReader)
{
    const std::vector<Source> files = {
        {"a.txt", "abc"},
        {"empty.dat", ""},
        {"docs/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", Compressible(5000)},
        {"docs/random.bin", RandomBytes(70000, 7)},
    };
    ASSERT_EQ(::mkdir(sources_.file("docs").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(sources_.file("empty").c_str(), 0755), 0);

    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    for (const Source& file : files) {
        const std::string path = Write(file.name, file.content);
        ASSERT_EQ(archive.AddFileEntry(file.name, Utf8ToWide(path), file.content.size()),
                  eArchiveEntryResult::Added)
            << file.name;
    }
    // The trailing slash in the name is what marks a folder for ZIP readers.
    ASSERT_EQ(archive.AddFolderEntry("sub/empty/", Utf8ToWide(sources_.file("empty"))),
              eArchiveEntryResult::Added);
    ASSERT_TRUE(archive.Finish());

    const std::string bytes = ReadWholeFile(ArchivePath());
    // a.txt comes first: a 69-byte local header.
    ASSERT_GT(bytes.size(), 69u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
    const std::vector<std::uint64_t>& offsets = archive.GetHeaderOffsets();
    // One offset for each of the four files and the folder, plus a last one for the end of the
    // data, six in all.
    ASSERT_EQ(offsets.size(), files.size() + 2);
    EXPECT_EQ(offsets[0], 0u);
    // A local header takes 59 bytes plus twice the length of the name: 59 + 2 * 5 = 69 for a.txt,
    // and 59 + 2 * 9 = 77 for empty.dat. The next entry starts right after the header and the
    // packed data.
    EXPECT_EQ(offsets[1], 69u + archive.GetCompressedSizes()[0]);
    EXPECT_EQ(archive.GetCompressedSizes()[1], 0u) << "an empty file has no data";
    EXPECT_EQ(offsets[2], offsets[1] + 59 + 2 * 9) << "empty.dat: header only";
    EXPECT_EQ(archive.GetWrittenLength(), offsets.back());

    ExpectReadersAccept(ArchivePath());
    const auto listing = PythonZipListing(ArchivePath(), output_.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    const auto lines = Lines(listing.output);
    ASSERT_EQ(lines.size(), files.size() + 1) << listing.output;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto fields = Fields(lines[i]);
        ASSERT_EQ(fields.size(), 8u) << lines[i];
        EXPECT_EQ(fields[0], files[i].name);
        // Method 8 is deflate and 0 is stored. Empty files are stored, so they need no deflate
        // stream.
        EXPECT_EQ(fields[1], files[i].content.empty() ? "0" : "8");
        EXPECT_EQ(fields[2], std::to_string(files[i].content.size()));
        // The attributes are listed in hex: 20 is the archive bit, and 10, seen on the folder
        // below, is the directory bit.
        EXPECT_EQ(fields[5], "20") << "archive attribute";
        EXPECT_EQ(ReadWholeFile(output_.file("out/" + files[i].name)), files[i].content) << files[i].name;
    }
    const auto folder = Fields(lines.back());
    ASSERT_EQ(folder.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(folder.begin(), folder.begin() + 6),
              (std::vector<std::string>{"sub/empty/", "0", "0", "0", "00000000", "10"}));
    EXPECT_TRUE(Exists(output_.file("out/sub/empty")));
}

TEST_F(UploadArchiveTest, ChunkAndWindowBoundaries)
{
    // Sizes at and next to the 32768-byte deflate window and the 131072-byte chunk, where a byte
    // is most easily lost or packed twice. 163840 is a chunk plus a window, 262149 is two chunks
    // plus 5 bytes, and the last is three chunks plus 17.
    const std::size_t sizes[] = {1,      32767,  32768,  32769,  131071,         131072,
                                 131073, 163840, 262144, 262149, 3 * 131072 + 17};
    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    std::vector<Source> expected;
    for (std::size_t size : sizes) {
        // Each size is packed as noise and as text, since deflate treats the two differently. The
        // size is also the seed, so the noise differs from file to file.
        for (int kind = 0; kind < 2; ++kind) {
            const std::string name = std::to_string(size) + (kind == 0 ? ".random" : ".text");
            const std::string content =
                kind == 0 ? RandomBytes(size, static_cast<unsigned>(size)) : Compressible(size);
            const std::string path = Write(name, content);
            ASSERT_EQ(archive.AddFileEntry(name, Utf8ToWide(path), size), eArchiveEntryResult::Added) << name;
            expected.push_back({name, content});
        }
    }
    ASSERT_TRUE(archive.Finish());
    ExpectReadersAccept(ArchivePath());
    const auto listing = PythonZipListing(ArchivePath(), output_.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    for (const Source& file : expected)
        EXPECT_EQ(ReadWholeFile(output_.file("out/" + file.name)), file.content) << file.name;
}

TEST_F(UploadArchiveTest, SixtyFiveThousandFiveHundredThirtySixEntries)
{
    const std::string source = Write("one.txt", "one");
    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    // 65536 is one more than a 16-bit entry count can hold. The same small source serves all
    // entries, and the number keeps their names apart.
    for (int i = 0; i < 65536; ++i)
        ASSERT_EQ(archive.AddFileEntry("e" + std::to_string(i), Utf8ToWide(source), 3),
                  eArchiveEntryResult::Added);
    ASSERT_TRUE(archive.Finish());

    const std::string bytes = ReadWholeFile(ArchivePath());
    // The end record has no comment, so it is the last 22 bytes. Bytes 8 to 11 are its two 16-bit
    // entry counts.
    const std::string end = bytes.substr(bytes.size() - 22);
    EXPECT_EQ(end.substr(8, 4), std::string(4, '\xFF')) << "the end record sends readers to the ZIP64 record";
    // The three end records have fixed sizes, so the ZIP64 one starts 98 bytes before the end, as
    // in the empty archive.
    const std::string zip64 = bytes.substr(bytes.size() - 98, 56);
    // Two 8-byte counts, low byte first: 00 00 01 is 0x10000 = 65536.
    EXPECT_EQ(zip64.substr(24, 16), std::string("\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0\0\0", 16));

    const auto unzip = UnzipTest(ArchivePath());
    // Shows only the last 2000 characters, because unzip writes a line for each entry.
    EXPECT_EQ(unzip.status, 0) << unzip.output.substr(unzip.output.size() > 2000 ? unzip.output.size() - 2000
                                                                                 : 0);
    const auto listing = PythonZipListing(ArchivePath(), std::string(), tolv::test::ZipContent::Skip);
    ASSERT_EQ(listing.status, 0);
    EXPECT_EQ(Lines(listing.output).size(), 65536u);
    const auto sevenZip = SevenZipTest(ArchivePath());
    EXPECT_EQ(sevenZip.status, 0);
}

// The listed size is what the walk saw; the file may have changed since.
TEST_F(UploadArchiveTest, SourcesThatChangedAfterListingAreDescribedAsPacked)
{
    const std::string grown = RandomBytes(200000, 1);
    const std::string shrunk = Compressible(1000);
    const std::string emptied;
    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    // Grew from 150000 to 200000 bytes: the chunk that passes the listed size
    // is packed whole, nothing after it.
    ASSERT_EQ(archive.AddFileEntry("grown", Utf8ToWide(Write("grown", grown)), 150000),
              eArchiveEntryResult::Added);
    // Shrank from 300000 bytes: the stream still ends.
    ASSERT_EQ(archive.AddFileEntry("shrunk", Utf8ToWide(Write("shrunk", shrunk)), 300000),
              eArchiveEntryResult::Added);
    ASSERT_EQ(archive.AddFileEntry("emptied", Utf8ToWide(Write("emptied", emptied)), 10),
              eArchiveEntryResult::Added);
    // Listed empty but written meanwhile: stored empty.
    ASSERT_EQ(archive.AddFileEntry("filled", Utf8ToWide(Write("filled", "now full")), 0),
              eArchiveEntryResult::Added);
    // Changed or gone between packing and finishing.
    const std::string vanishing = Write("vanishing", Compressible(40000));
    ASSERT_EQ(archive.AddFileEntry("vanishing", Utf8ToWide(vanishing), 40000), eArchiveEntryResult::Added);
    const std::string appended = Write("appended", "first");
    ASSERT_EQ(archive.AddFileEntry("appended", Utf8ToWide(appended), 5), eArchiveEntryResult::Added);
    // Both files are already packed. Finish has to describe them from what was recorded then, as
    // one is now gone and the other is longer.
    ASSERT_EQ(::unlink(vanishing.c_str()), 0);
    std::ofstream(appended, std::ios::app) << " and more";
    ASSERT_TRUE(archive.Finish());

    ExpectReadersAccept(ArchivePath());
    const auto listing = PythonZipListing(ArchivePath(), output_.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    // The listed 150000 bytes end inside the second chunk, which would reach to 262144. The file
    // ends before that, at 200000, so all of it is expected.
    EXPECT_EQ(ReadWholeFile(output_.file("out/grown")),
              grown.substr(0, 262144 > grown.size() ? grown.size() : 262144));
    EXPECT_EQ(ReadWholeFile(output_.file("out/shrunk")), shrunk);
    EXPECT_EQ(ReadWholeFile(output_.file("out/emptied")), "");
    EXPECT_EQ(ReadWholeFile(output_.file("out/filled")), "");
    // The source is gone, so the content is built again; Compressible gives the same text for the
    // same length.
    EXPECT_EQ(ReadWholeFile(output_.file("out/vanishing")), Compressible(40000));
    EXPECT_EQ(ReadWholeFile(output_.file("out/appended")), "first");
    // All six sources count as entries, including those packed as empty.
    ASSERT_EQ(archive.GetEntryCount(), 6u);
}

TEST_F(UploadArchiveTest, UnreadableSourcesAreLeftOutAndPackingGoesOn)
{
    ASSERT_EQ(::mkdir(sources_.file("folder").c_str(), 0755), 0);
    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    ASSERT_EQ(archive.AddFileEntry("first", Utf8ToWide(Write("first", "1")), 1), eArchiveEntryResult::Added);
    EXPECT_EQ(archive.AddFileEntry("missing", Utf8ToWide(sources_.file("missing")), 10),
              eArchiveEntryResult::Skipped);
    // A folder opens but does not read: its header is taken back.
    EXPECT_EQ(archive.AddFileEntry("folder", Utf8ToWide(sources_.file("folder")), 10),
              eArchiveEntryResult::Skipped);
    // One character over the longest allowed name is enough to skip a file that could be read.
    EXPECT_EQ(
        archive.AddFileEntry(std::string(ZIP_MAX_ENTRY_NAME_LENGTH + 1, 'n'), Utf8ToWide(Write("n", "n")), 1),
        eArchiveEntryResult::Skipped);
    ASSERT_EQ(archive.AddFileEntry("last", Utf8ToWide(Write("last", "22")), 2), eArchiveEntryResult::Added);
    ASSERT_TRUE(archive.Finish());

    EXPECT_EQ(archive.GetEntryNames(), (std::vector<std::string>{"first", "last"}));
    // Two entries and the end offset. That it equals the written length shows that the skipped
    // sources left no bytes behind in the count.
    EXPECT_EQ(archive.GetHeaderOffsets()[2], archive.GetWrittenLength());
    // Bytes left over from the header that was taken back would show up here as a damaged archive.
    ExpectReadersAccept(ArchivePath());
    const auto listing = PythonZipListing(ArchivePath(), output_.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    EXPECT_EQ(Lines(listing.output).size(), 2u);
    EXPECT_EQ(ReadWholeFile(output_.file("out/last")), "22");
}

TEST_F(UploadArchiveTest, StopMidFileLeavesNoArchive)
{
    const std::string big = Write("big", RandomBytes(600000, 3));
    CUploadArchive archive;
    ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
    int chunks = 0;
    // Says no twice and yes from the third call on. 600000 bytes fill four chunks and part of a
    // fifth, so a check at each chunk stops the file part way.
    archive.SetStopCheck([&chunks] { return ++chunks > 2; });
    EXPECT_EQ(archive.AddFileEntry("big", Utf8ToWide(big), 600000), eArchiveEntryResult::Failed);
    EXPECT_FALSE(Exists(ArchivePath()));
    // After a failed entry the archive is over: Finish must report failure and not produce a file
    // after all.
    EXPECT_FALSE(archive.Finish());
}

// A file-size limit makes the archive's writes fail part way.
class FileSizeLimit {
public:
    // The limit holds for every file the process writes, so sources must be written before this
    // object exists, and it should live no longer than the write under test.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // Passing the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
        // the write returns an error that the archive can handle.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_;
        // Lowers only the soft limit. The hard one stays, so the destructor can raise the soft
        // limit again without privileges.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the handler, so the signal is not armed while the low limit still
    // applies.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

TEST_F(UploadArchiveTest, WriteFailuresDeleteTheArchive)
{
    const std::string big = Write("big", RandomBytes(300000, 4));
    {
        CUploadArchive archive;
        ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
        // Random bytes do not shrink, so 300000 of them are sure to pass the limit of 100000 while
        // the entry is being written.
        FileSizeLimit limit(100000);
        EXPECT_EQ(archive.AddFileEntry("big", Utf8ToWide(big), 300000), eArchiveEntryResult::Failed);
        EXPECT_FALSE(Exists(ArchivePath()));
    }
    {
        // The data fits; the central directory does not.
        const std::string small = Write("small", RandomBytes(1000, 5));
        CUploadArchive archive;
        ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
        ASSERT_EQ(archive.AddFileEntry("small", Utf8ToWide(small), 1000), eArchiveEntryResult::Added);
        // Leaves room for 10 bytes after the packed data. A central directory header alone takes
        // at least 46, so the failure falls into Finish.
        FileSizeLimit limit(archive.GetWrittenLength() + 10);
        EXPECT_FALSE(archive.Finish());
        EXPECT_FALSE(Exists(ArchivePath()));
    }
}

// Sparse sources at the 32-bit edge: a size that fills or outgrows the
// 32-bit fields goes to the ZIP64 field of the central directory; unzip
// checks the data and python3 reads the sizes back.
TEST_F(UploadArchiveTest, SourcesAtTheThirtyTwoBitEdge)
{
    // 0xFFFFFFFF would fit into 32 bits, but there it is the marker that points to the ZIP64
    // field, so this size has to go there as well. The second case does not fit at all.
    const struct {
        const char* what;
        std::uint64_t size;
    } cases[] = {
        {"exactly 0xFFFFFFFF bytes", 0xFFFFFFFFULL},
        {"4 GiB and a bit", 0x100000000ULL + 4097},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = sources_.file("huge.bin");
        {
            // The temporary stream is closed at the end of the statement, so the byte is in the
            // file before truncate changes the length.
            std::ofstream(path, std::ios::trunc).put('\0');
        }
        // Stretches the file to 5 bytes short of the size without writing data, so it takes little
        // disk space where the file system supports holes. The 5 bytes of tail! then complete it
        // and give the end a content that a cut-off stream would lose.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size - 5)), 0);
        std::ofstream(path, std::ios::app) << "tail!";
        // Makes sure that the source has the exact edge size; otherwise the checks below would
        // prove nothing about it.
        ASSERT_EQ(FileSize(path), c.size);

        CUploadArchive archive;
        ASSERT_TRUE(archive.Create(Utf8ToWide(ArchivePath())));
        ASSERT_EQ(archive.AddFileEntry("huge.bin", Utf8ToWide(path), c.size), eArchiveEntryResult::Added);
        ASSERT_TRUE(archive.Finish());

        const auto unzip = UnzipTest(ArchivePath());
        EXPECT_EQ(unzip.status, 0) << unzip.output;
        const auto listing = PythonZipListing(ArchivePath(), std::string(), tolv::test::ZipContent::Skip);
        ASSERT_EQ(listing.status, 0) << listing.output;
        const auto lines = Lines(listing.output);
        ASSERT_EQ(lines.size(), 1u);
        const auto fields = Fields(lines[0]);
        ASSERT_EQ(fields.size(), 8u);
        EXPECT_EQ(fields[1], "8");
        // Compared as text in full, so a size cut to 32 bits would show: 4 GiB and 4097 bytes
        // would read as 4097.
        EXPECT_EQ(fields[2], std::to_string(c.size));
        ::unlink(ArchivePath().c_str());
        ::unlink(path.c_str());
    }
}

} // namespace
