#include "engine/archive/ZipRecords.h"

#include "common/system/FileCheck.h"
#include "common/util/Clock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <zlib.h>

#include <algorithm>
#include <ctime>

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kZip64Version = 45;
constexpr std::uint16_t kUtf8NamesFlag = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kZip64FieldId = 0x0001;
constexpr std::uint16_t kUnicodePathFieldId = 0x7075;
constexpr std::uint32_t kFolderAttributes = 0x10;
constexpr std::uint32_t kFileAttributes = 0x20;
constexpr std::uint32_t kAll32 = 0xFFFFFFFF;

// Appends little-endian values to a record.
class RecordWriter {
public:
    explicit RecordWriter(ZipRecordBuffer& buffer) : m_buffer(buffer) { m_buffer.clear(); }

    RecordWriter& U8(std::uint8_t value)
    {
        m_buffer.push_back(value);
        return *this;
    }
    RecordWriter& U16(std::uint16_t value) { return Le(value, 2); }
    RecordWriter& U32(std::uint32_t value) { return Le(value, 4); }
    RecordWriter& U64(std::uint64_t value) { return Le(value, 8); }
    RecordWriter& Bytes(const std::string& bytes)
    {
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        return *this;
    }
    RecordWriter& Zeros(std::size_t count)
    {
        m_buffer.insert(m_buffer.end(), count, 0);
        return *this;
    }
    std::size_t Length() const { return m_buffer.size(); }

private:
    RecordWriter& Le(std::uint64_t value, int bytes)
    {
        for (int i = 0; i < bytes; ++i)
            m_buffer.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }

    ZipRecordBuffer& m_buffer;
};

std::uint16_t NameLength(const std::string& name)
{
    return static_cast<std::uint16_t>(name.size());
}

void UnicodePathField(RecordWriter& record, const std::string& name)
{
    record.U16(kUnicodePathFieldId)
        .U16(static_cast<std::uint16_t>(name.size() + 5))
        .U8(1)
        .U32(ZipCrc32(0, name.data(), name.size()))
        .Bytes(name);
}

std::size_t LocalHeader(ZipRecordBuffer& buffer, const std::string& name, bool deflated,
                        std::uint32_t dosTime, std::uint32_t crc, const std::uint64_t* sizes)
{
    RecordWriter record(buffer);
    if (name.size() > ZIP_MAX_ENTRY_NAME_LENGTH)
        return 0;
    const auto n = NameLength(name);
    record.U32(kLocalHeaderSignature)
        .U16(kVersion)
        .U16(kUtf8NamesFlag)
        .U16(deflated ? kMethodDeflate : kMethodStored)
        .U32(dosTime)
        .U32(crc)
        .U32(kAll32)
        .U32(kAll32)
        .U16(n)
        .U16(static_cast<std::uint16_t>(n + 29))
        .Bytes(name);
    if (!sizes)
        return record.Zeros(n + 29u).Length();
    record.U16(kZip64FieldId).U16(16).U64(sizes[0]).U64(sizes[1]);
    UnicodePathField(record, name);
    return record.Length();
}

} // namespace

std::uint32_t ZipCrc32(std::uint32_t crc, const void* bytes, std::size_t length)
{
    const auto* data = static_cast<const Bytef*>(bytes);
    uLong value = crc;
    // zlib takes at most a uInt at a time.
    while (length > 0) {
        const auto step = static_cast<uInt>(std::min<std::size_t>(length, 1u << 30));
        value = crc32(value, data, step);
        data += step;
        length -= step;
    }
    return static_cast<std::uint32_t>(value);
}

std::size_t MakeLocalHeader(ZipRecordBuffer& buffer, const std::string& name, std::uint64_t size,
                            std::uint32_t dosTime, std::uint32_t crc)
{
    return LocalHeader(buffer, name, size > 0, dosTime, crc, nullptr);
}

std::size_t MakeFinishedLocalHeader(ZipRecordBuffer& buffer, const std::string& name, std::uint64_t size,
                                    std::uint64_t compressedSize, std::uint32_t dosTime, std::uint32_t crc)
{
    const std::uint64_t sizes[2] = {size, compressedSize};
    return LocalHeader(buffer, name, size > 0 || compressedSize > 0, dosTime, crc, sizes);
}

std::size_t MakeCentralDirectoryHeader(ZipRecordBuffer& buffer, const std::string& name, std::uint64_t size,
                                       std::uint64_t compressedSize, std::uint32_t dosTime, std::uint32_t crc,
                                       std::uint64_t headerOffset, bool isFolder)
{
    RecordWriter record(buffer);
    if (name.size() > ZIP_MAX_ENTRY_NAME_LENGTH)
        return 0;
    // A 32-bit field of 0xFFFFFFFF tells readers to take the value from the
    // ZIP64 field, so a size of exactly 0xFFFFFFFF goes there too; the
    // compressed size may outgrow 32 bits where the size does not.
    const bool sizesToZip64 = size >= kAll32 || compressedSize >= kAll32;
    const bool offsetToZip64 = headerOffset >= kAll32;
    const std::uint16_t zip64Data = (sizesToZip64 ? 16 : 0) + (offsetToZip64 ? 8 : 0);
    const std::uint16_t zip64Field = zip64Data > 0 ? zip64Data + 4 : 0;
    const auto n = NameLength(name);

    record.U32(kCentralHeaderSignature)
        .U16(kVersion)
        .U16(kVersion)
        .U16(kUtf8NamesFlag)
        .U16(size > 0 || compressedSize > 0 ? kMethodDeflate : kMethodStored)
        .U32(dosTime)
        .U32(crc)
        .U32(sizesToZip64 ? kAll32 : static_cast<std::uint32_t>(compressedSize))
        .U32(sizesToZip64 ? kAll32 : static_cast<std::uint32_t>(size))
        .U16(n)
        .U16(static_cast<std::uint16_t>(zip64Field + n + 9))
        .U16(0)
        .U16(0)
        .U16(0)
        .U32(isFolder ? kFolderAttributes : kFileAttributes)
        .U32(offsetToZip64 ? kAll32 : static_cast<std::uint32_t>(headerOffset))
        .Bytes(name);
    if (zip64Field > 0) {
        record.U16(kZip64FieldId).U16(zip64Data);
        if (sizesToZip64)
            record.U64(size).U64(compressedSize);
        if (offsetToZip64)
            record.U64(headerOffset);
    }
    UnicodePathField(record, name);
    return record.Length();
}

std::size_t MakeZlib64EndCentralDirectoryHeaderHeader(ZipRecordBuffer& buffer, std::uint64_t entryCount,
                                                      std::uint64_t directorySize,
                                                      std::uint64_t directoryOffset)
{
    RecordWriter record(buffer);
    record.U32(kZip64EndSignature)
        .U64(44)
        .U16(kVersion)
        .U16(kZip64Version)
        .U32(0)
        .U32(0)
        .U64(entryCount)
        .U64(entryCount)
        .U64(directorySize)
        .U64(directoryOffset);
    record.U32(kZip64LocatorSignature).U32(0).U64(directoryOffset + directorySize).U32(1);
    return record.Length();
}

std::size_t MakeEndCentralDirectoryHeaderHeader(ZipRecordBuffer& buffer, std::uint64_t entryCount,
                                                std::uint64_t directorySize)
{
    RecordWriter record(buffer);
    // A count or size too large for its field is written as all ones, which
    // sends readers to the ZIP64 record; a truncated value would contradict
    // that record, and unzip and 7-Zip then refuse the archive.
    const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(entryCount, 0xFFFF));
    const auto size = static_cast<std::uint32_t>(std::min<std::uint64_t>(directorySize, kAll32));
    return record.U32(kEndSignature)
        .U16(0)
        .U16(0)
        .U16(count)
        .U16(count)
        .U32(size)
        .U32(kAll32)
        .U16(0)
        .Length();
}

std::uint32_t DosDateTimeFromUtc(std::int64_t secondsSince1970)
{
    constexpr std::uint32_t k1980January1 = (0u << 9 | 1u << 5 | 1u) << 16;
    const std::time_t seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    if (!::gmtime_r(&seconds, &utc) || utc.tm_year + 1900 < 1980)
        return k1980January1;
    const std::uint32_t year = static_cast<std::uint32_t>(utc.tm_year + 1900 - 1980) & 0x7F;
    const std::uint32_t date =
        year << 9 | static_cast<std::uint32_t>(utc.tm_mon + 1) << 5 | static_cast<std::uint32_t>(utc.tm_mday);
    const std::uint32_t time = static_cast<std::uint32_t>(utc.tm_hour) << 11 |
                               static_cast<std::uint32_t>(utc.tm_min) << 5 |
                               static_cast<std::uint32_t>(utc.tm_sec / 2);
    return date << 16 | time;
}

std::uint32_t GetFileTime(const std::wstring& path)
{
    std::int64_t modified = 0;
    if (GetFileTimes(path, nullptr, &modified, nullptr))
        return DosDateTimeFromUtc(modified);
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return DosDateTimeFromUtc((CTolvClock::UniversalNow() - epoch).total_seconds());
}
