/*
 * Computes CRC32, MD5, SHA-1 and SHA-256 over byte ranges of temporary files and compares them
 * with known values or with zlib. The helpers ask for all four digests of one range and compare
 * them together, so a case is a path, a start and a length. A length of 0 means up to the end of
 * the file. CRC32 is written as a decimal number and the others as lowercase hex, and an empty
 * string means that no value could be made.
 */
#include "engine/http/TolvIntegrity.h"

#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

// The read buffer used unless a case passes its own. The digests must not depend on it.
constexpr std::int32_t kBuffer = 20480;

struct Digests {
    std::wstring crc32, md5, sha1, sha256;
};

// One object answers all four calls in turn, so each call has to begin again at the start offset,
// whatever the previous one has read.
Digests Of(const std::wstring& path, std::uint64_t start, std::uint64_t length, std::int32_t buffer = kBuffer)
{
    CTolvIntegrity integrity(path);
    return {integrity.GetCRC32(start, length, buffer), integrity.GetMD5(start, length, buffer),
            integrity.GetSHA1(start, length, buffer), integrity.GetSHA256(start, length, buffer)};
}

void ExpectDigests(const Digests& got, const Digests& expected, const char* what)
{
    EXPECT_EQ(got.crc32, expected.crc32) << what;
    EXPECT_EQ(got.md5, expected.md5) << what;
    EXPECT_EQ(got.sha1, expected.sha1) << what;
    EXPECT_EQ(got.sha256, expected.sha256) << what;
}

// An independent reference value, written in decimal like the result of GetCRC32.
std::wstring ZlibCrc(const std::string& bytes)
{
    return std::to_wstring(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(TolvIntegrityTest, KnownVectorsForWholeFilesAndRanges)
{
    TempDir folder;
    const std::string empty = folder.file("empty");
    WriteWholeFile(empty, "");
    // An empty file is valid input: it yields the digests of zero bytes, with CRC32 "0", and not
    // the empty strings of a failure.
    ExpectDigests(Of(Utf8ToWide(empty), 0, 0),
                  {L"0", L"d41d8cd98f00b204e9800998ecf8427e", L"da39a3ee5e6b4b0d3255bfef95601890afd80709",
                   L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                  "empty");

    const std::string fox = folder.file("fox");
    WriteWholeFile(fox, "The quick brown fox jumps over the lazy dog");
    ExpectDigests(Of(Utf8ToWide(fox), 0, 0),
                  {L"1095738169", L"9e107d9d372bb6826bd81d3542a419d6",
                   L"2fd4e1c67a2d28fced849ee1bb76e7391b93eb12",
                   L"d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592"},
                  "whole");

    // Offsets 10 to 12 hold "abc".
    const std::string ranged = folder.file("ranged");
    WriteWholeFile(ranged, "0123456789abcXYZ");
    const Digests abc{L"891568578", L"900150983cd24fb0d6963f7d28e17f72",
                      L"a9993e364706816aba3e25717850c26c9cd0d89d",
                      L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"};
    ExpectDigests(Of(Utf8ToWide(ranged), 10, 3), abc, "range");
    // A buffer of one byte takes three reads for "abc" and must give the same digests.
    ExpectDigests(Of(Utf8ToWide(ranged), 10, 3, 1), abc, "range read a byte at a time");
}

TEST(TolvIntegrityTest, LargeRangesStreamThroughTheBuffer)
{
    TempDir folder;
    std::string bytes(1000000, 'a');
    // Overwriting every seventh byte with a changing value makes blocks differ, so a skipped,
    // repeated or swapped block changes the CRC.
    for (std::size_t i = 0; i < bytes.size(); i += 7)
        bytes[i] = static_cast<char>(i % 251);
    const std::string path = folder.file("large");
    WriteWholeFile(path, bytes);
    EXPECT_EQ(CTolvIntegrity(Utf8ToWide(path)).GetCRC32(0, 0, kBuffer), ZlibCrc(bytes));
    // The range does not divide evenly by the buffer: 500 full reads of 999 bytes cover 499500,
    // and the last one may take only the remaining 500.
    EXPECT_EQ(CTolvIntegrity(Utf8ToWide(path)).GetCRC32(12345, 500000, 999),
              ZlibCrc(bytes.substr(12345, 500000)));

    std::string million(1000000, 'a');
    WriteWholeFile(path, million);
    EXPECT_EQ(CTolvIntegrity(Utf8ToWide(path)).GetSHA1(0, 0, kBuffer),
              L"34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(CTolvIntegrity(Utf8ToWide(path)).GetMD5(0, 0, kBuffer), L"7707d6ae4e027c70eea2a935c2296f21");
    EXPECT_EQ(CTolvIntegrity(Utf8ToWide(path)).GetSHA256(0, 0, kBuffer),
              L"cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A range that reaches past the end is refused, not shortened: 8 + 5 = 13 exceeds the 10 bytes, so
// the two bytes that do exist are not hashed.
TEST(TolvIntegrityTest, NoValueForMissingPathsFoldersAndRangesPastTheEnd)
{
    TempDir folder;
    const std::string file = folder.file("short");
    WriteWholeFile(file, "0123456789");
    const Digests none{L"", L"", L"", L""};
    ExpectDigests(Of(Utf8ToWide(folder.file("missing")), 0, 0), none, "missing");
    ExpectDigests(Of(folder.wpath(), 0, 0), none, "folder");
    ExpectDigests(Of(Utf8ToWide(file), 8, 5), none, "past the end");
    ExpectDigests(Of(Utf8ToWide(file), 20, 1), none, "starting past the end");
    ExpectDigests(Of(L"", 0, 0), none, "empty path");
}

// The file is created under the UTF-8 form of the name and opened through the wide one, so both
// must lead to the same file. Its content is "abc" again, hence the same digests as for the range
// above.
TEST(TolvIntegrityTest, NonAsciiPathsAreFound)
{
    TempDir folder;
    const std::wstring path = folder.wpath() + L"/\u00e9t\u00e9 \u6587\u4ef6.bin";
    WriteWholeFile(WideToUtf8(path), "abc");
    ExpectDigests(Of(path, 0, 0),
                  {L"891568578", L"900150983cd24fb0d6963f7d28e17f72",
                   L"a9993e364706816aba3e25717850c26c9cd0d89d",
                   L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                  "non-ASCII");
}

} // namespace
