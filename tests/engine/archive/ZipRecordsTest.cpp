#include "engine/archive/ZipRecords.h"

#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "tests/support/TempDir.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <gtest/gtest.h>

#include <sys/time.h>

#include <string>

using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

namespace {

std::string HexBytes(const ZipRecordBuffer& buffer, std::size_t from, std::size_t count)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = from; i < from + count && i < buffer.size(); ++i) {
        if (!out.empty())
            out += ' ';
        out += digits[buffer[i] >> 4];
        out += digits[buffer[i] & 0x0F];
    }
    return out;
}

std::string HexBytes(const ZipRecordBuffer& buffer)
{
    return HexBytes(buffer, 0, buffer.size());
}

std::string HexOf(const std::string& text)
{
    return HexBytes(ZipRecordBuffer(text.begin(), text.end()));
}

std::int64_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    const boost::posix_time::ptime at(boost::gregorian::date(year, month, day),
                                      boost::posix_time::time_duration(hour, minute, second));
    return (at - epoch).total_seconds();
}

// 2023-05-17 14:30:46 UTC: time D7 73, date B1 56.
constexpr std::uint32_t kMay2023 = 0x56B173D7;

TEST(ZipRecordsTest, LocalHeaderOfASmallFile)
{
    ZipRecordBuffer buffer;
    ASSERT_EQ(MakeLocalHeader(buffer, "a.txt", 3, kMay2023, 0x352441C2), 69u);
    ASSERT_EQ(buffer.size(), 69u);
    EXPECT_EQ(HexBytes(buffer, 0, 30),
              "50 4B 03 04 14 00 00 08 08 00 D7 73 B1 56 C2 41 24 35 FF FF FF FF FF FF FF FF "
              "05 00 22 00");
    EXPECT_EQ(HexBytes(buffer, 30, 5), HexOf("a.txt"));
    EXPECT_EQ(buffer, [&] {
        ZipRecordBuffer expected(buffer.begin(), buffer.begin() + 35);
        expected.resize(69, 0);
        return expected;
    }()) << "the extra field is reserved as zero bytes";

    // An empty file is stored.
    ASSERT_EQ(MakeLocalHeader(buffer, "e", 0, kMay2023, 0), 61u);
    EXPECT_EQ(HexBytes(buffer, 8, 2), "00 00");
}

TEST(ZipRecordsTest, FinishedLocalHeaderCarriesZip64SizesAndTheUnicodePath)
{
    ZipRecordBuffer buffer;
    ASSERT_EQ(MakeFinishedLocalHeader(buffer, "a.txt", 0x100000001ULL, 0x2A, kMay2023, 0x01020304), 69u);
    EXPECT_EQ(HexBytes(buffer, 8, 10), "08 00 D7 73 B1 56 04 03 02 01");
    // ZIP64 field: id 1, 16 bytes, size, compressed size.
    EXPECT_EQ(HexBytes(buffer, 35, 20), "01 00 10 00 01 00 00 00 01 00 00 00 2A 00 00 00 00 00 00 00");
    // Unicode path: id 0x7075, n + 5, version 1, CRC-32 of "a.txt", the name.
    EXPECT_EQ(HexBytes(buffer, 55, 4), "75 70 0A 00");
    EXPECT_EQ(HexBytes(buffer, 59, 5), "01 " + HexBytes([] {
                                           ZipRecordBuffer crc(4);
                                           const std::uint32_t value = ZipCrc32(0, "a.txt", 5);
                                           for (int i = 0; i < 4; ++i)
                                               crc[i] = static_cast<std::uint8_t>(value >> (8 * i));
                                           return crc;
                                       }()));
    EXPECT_EQ(HexBytes(buffer, 64, 5), HexOf("a.txt"));

    // A source that shrank to nothing after its header still holds a deflate
    // stream: the method stays deflate.
    MakeFinishedLocalHeader(buffer, "a.txt", 0, 2, kMay2023, 0);
    EXPECT_EQ(HexBytes(buffer, 8, 2), "08 00");
    MakeFinishedLocalHeader(buffer, "a.txt", 0, 0, kMay2023, 0);
    EXPECT_EQ(HexBytes(buffer, 8, 2), "00 00");
}

TEST(ZipRecordsTest, CentralHeaderOfASmallFileNearTheStart)
{
    ZipRecordBuffer buffer;
    ASSERT_EQ(MakeCentralDirectoryHeader(buffer, "a.txt", 3, 5, kMay2023, 0x352441C2, 0x45, false), 65u);
    EXPECT_EQ(HexBytes(buffer, 0, 46),
              "50 4B 01 02 14 00 14 00 00 08 08 00 D7 73 B1 56 C2 41 24 35 05 00 00 00 03 00 00 00 "
              "05 00 0E 00 00 00 00 00 00 00 20 00 00 00 45 00 00 00");
    EXPECT_EQ(HexBytes(buffer, 51, 4), "75 70 0A 00");

    // A folder entry: stored, sizes 0, CRC-32 0, directory attribute.
    ASSERT_EQ(MakeCentralDirectoryHeader(buffer, "sub/empty/", 0, 0, kMay2023, 0, 0, true), 75u);
    EXPECT_EQ(HexBytes(buffer, 10, 2), "00 00");
    EXPECT_EQ(HexBytes(buffer, 16, 12), "00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(HexBytes(buffer, 38, 4), "10 00 00 00");
}

TEST(ZipRecordsTest, CentralHeaderMovesLargeValuesToTheZip64Field)
{
    const std::string name = "big.bin"; // n = 7
    struct Case {
        const char* what;
        std::uint64_t size;
        std::uint64_t offset;
        std::size_t length;
        std::string sizesAndOffset; // offsets 20 to 27 and 42 to 45
        std::string zip64;          // the ZIP64 field, empty when none
    };
    const Case cases[] = {
        {"2^32 - 2 bytes keep 32-bit sizes", 0xFFFFFFFEULL, 0, 2 * 7 + 55,
         "10 00 00 00 FE FF FF FF|00 00 00 00", ""},
        // A 32-bit 0xFFFFFFFF sends readers to the ZIP64 field.
        {"2^32 - 1 bytes", 0xFFFFFFFFULL, 0, 2 * 7 + 75, "FF FF FF FF FF FF FF FF|00 00 00 00",
         "01 00 10 00 FF FF FF FF 00 00 00 00 10 00 00 00 00 00 00 00"},
        {"offset just below 0xFFFFFFFF", 1, 0xFFFFFFFEULL, 2 * 7 + 55, "10 00 00 00 01 00 00 00|FE FF FF FF",
         ""},
        {"offset exactly 0xFFFFFFFF", 1, 0xFFFFFFFFULL, 2 * 7 + 67, "10 00 00 00 01 00 00 00|FF FF FF FF",
         "01 00 08 00 FF FF FF FF 00 00 00 00"},
        {"2^32 bytes", 0x100000000ULL, 0, 2 * 7 + 75, "FF FF FF FF FF FF FF FF|00 00 00 00",
         "01 00 10 00 00 00 00 00 01 00 00 00 10 00 00 00 00 00 00 00"},
        {"both", 0x100000000ULL, 0x123456789ULL, 2 * 7 + 83, "FF FF FF FF FF FF FF FF|FF FF FF FF",
         "01 00 18 00 00 00 00 00 01 00 00 00 10 00 00 00 00 00 00 00 89 67 45 23 01 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZipRecordBuffer buffer;
        ASSERT_EQ(MakeCentralDirectoryHeader(buffer, name, c.size, 0x10, kMay2023, 0, c.offset, false),
                  c.length);
        EXPECT_EQ(HexBytes(buffer, 20, 8) + "|" + HexBytes(buffer, 42, 4), c.sizesAndOffset);
        const std::size_t extraLength = buffer[30] | buffer[31] << 8;
        EXPECT_EQ(extraLength, c.length - 46 - 7);
        EXPECT_EQ(HexBytes(buffer, 53, c.zip64.empty() ? 0 : (c.zip64.size() + 1) / 3), c.zip64);
        // The Unicode path field always closes the header.
        EXPECT_EQ(HexBytes(buffer, c.length - 16, 4), "75 70 0C 00");
        EXPECT_EQ(HexBytes(buffer, c.length - 7, 7), HexOf(name));
    }
}

TEST(ZipRecordsTest, EndRecords)
{
    ZipRecordBuffer buffer;
    ASSERT_EQ(MakeZlib64EndCentralDirectoryHeaderHeader(buffer, 65536, 0x1234, 0x100000000ULL), 76u);
    EXPECT_EQ(HexBytes(buffer), "50 4B 06 06 2C 00 00 00 00 00 00 00 14 00 2D 00 00 00 00 00 00 00 00 00 "
                                "00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 34 12 00 00 00 00 00 00 "
                                "00 00 00 00 01 00 00 00 "
                                "50 4B 06 07 00 00 00 00 34 12 00 00 01 00 00 00 01 00 00 00");
    struct Case {
        std::uint64_t count, size;
        const char* bytes;
    };
    const Case cases[] = {
        {0, 0, "50 4B 05 06 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF 00 00"},
        {65534, 0x1234, "50 4B 05 06 00 00 00 00 FE FF FE FF 34 12 00 00 FF FF FF FF 00 00"},
        // Too large for the fields: all ones, so readers take the ZIP64 record.
        {65535, 0xFFFFFFFEULL, "50 4B 05 06 00 00 00 00 FF FF FF FF FE FF FF FF FF FF FF FF 00 00"},
        {65536, 0x100000000ULL, "50 4B 05 06 00 00 00 00 FF FF FF FF FF FF FF FF FF FF FF FF 00 00"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(MakeEndCentralDirectoryHeaderHeader(buffer, c.count, c.size), 22u);
        EXPECT_EQ(HexBytes(buffer), c.bytes) << c.count;
    }
}

TEST(ZipRecordsTest, NamesOfAnyLengthTheFormatCarries)
{
    ZipRecordBuffer buffer;
    const std::string longest(ZIP_MAX_ENTRY_NAME_LENGTH, 'n');
    EXPECT_EQ(MakeLocalHeader(buffer, longest, 1, 0, 0), 59 + 2 * longest.size());
    EXPECT_EQ(MakeCentralDirectoryHeader(buffer, longest, 0x100000000ULL, 1, 0, 0, 0xFFFFFFFFULL, false),
              2 * longest.size() + 83);
    const std::size_t extraLength = buffer[30] | buffer[31] << 8;
    EXPECT_EQ(extraLength, 65535u);

    const std::string tooLong(ZIP_MAX_ENTRY_NAME_LENGTH + 1, 'n');
    EXPECT_EQ(MakeLocalHeader(buffer, tooLong, 1, 0, 0), 0u);
    EXPECT_EQ(MakeFinishedLocalHeader(buffer, tooLong, 1, 1, 0, 0), 0u);
    EXPECT_EQ(MakeCentralDirectoryHeader(buffer, tooLong, 1, 1, 0, 0, 0, false), 0u);
}

TEST(ZipRecordsTest, DosDateAndTime)
{
    struct Case {
        const char* what;
        std::int64_t utc;
        std::uint32_t dos;
    };
    const Case cases[] = {
        {"the example", Utc(2023, 5, 17, 14, 30, 46), kMay2023},
        {"odd seconds round down", Utc(2023, 5, 17, 14, 30, 47), kMay2023},
        {"the first DOS time", Utc(1980, 1, 1, 0, 0, 0), 0x00210000},
        {"before 1980", Utc(1975, 6, 1, 12, 0, 0), 0x00210000},
        {"the epoch", 0, 0x00210000},
        {"before the epoch", -86400 * 400, 0x00210000},
        {"the last DOS year", Utc(2107, 12, 31, 23, 59, 58),
         (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DosDateTimeFromUtc(c.utc), c.dos) << c.what;
}

TEST(ZipRecordsTest, FileTimeIsTheModificationTimeInUtc)
{
    TempDir folder;
    const std::string path = folder.file("dated.txt");
    WriteWholeFile(path, "x");
    const struct timeval times[2] = {{Utc(2023, 5, 17, 14, 30, 46), 0}, {Utc(2023, 5, 17, 14, 30, 46), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
    tolv::test::ScopedEnv zone("TZ", "Asia/Tokyo");
    EXPECT_EQ(GetFileTime(Utf8ToWide(path)), kMay2023);

    const struct timeval old[2] = {{Utc(1975, 1, 1, 0, 0, 0), 0}, {Utc(1975, 1, 1, 0, 0, 0), 0}};
    ASSERT_EQ(::utimes(path.c_str(), old), 0);
    EXPECT_EQ(GetFileTime(Utf8ToWide(path)), 0x00210000u);

    // A path that cannot be examined takes the current UTC time.
    CTolvClock::SetUniversalSource([] {
        return boost::posix_time::ptime(boost::gregorian::date(2023, 5, 17),
                                        boost::posix_time::time_duration(14, 30, 46));
    });
    const std::uint32_t missing = GetFileTime(Utf8ToWide(folder.file("missing")));
    CTolvClock::SetUniversalSource(nullptr);
    EXPECT_EQ(missing, kMay2023);
}

TEST(ZipRecordsTest, Crc32MatchesTheCheckValue)
{
    EXPECT_EQ(ZipCrc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(ZipCrc32(ZipCrc32(0, "12345", 5), "6789", 4), 0xCBF43926u);
    EXPECT_EQ(ZipCrc32(0, "", 0), 0u);
}

} // namespace
