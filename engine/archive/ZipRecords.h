#pragma once

// Record builders of the compressed upload archive: ZIP with UTF-8 names, a
// Unicode path extra field on every header, sizes always in a ZIP64 field in
// the local headers and the ZIP64 end records always present. All numbers are
// little-endian. Each builder replaces the buffer's content with one record
// and returns its length; the buffer grows to fit any name the format can
// carry. The builders keep no state.

#include <cstdint>
#include <string>
#include <vector>

using ZipRecordBuffer = std::vector<std::uint8_t>;

// The longest entry name whose extra fields still fit their 16-bit lengths.
inline constexpr std::size_t ZIP_MAX_ENTRY_NAME_LENGTH = 65498;

// Local file header with its extra field reserved as zero bytes:
// 59 + 2n bytes. Method deflate when size is above 0, else stored. 0 (and an
// empty buffer) when the name is longer than ZIP_MAX_ENTRY_NAME_LENGTH.
std::size_t MakeLocalHeader(ZipRecordBuffer& buffer, const std::string& name, std::uint64_t size,
                            std::uint32_t dosTime, std::uint32_t crc);

// The same header with its extra field filled in (ZIP64 sizes and the Unicode
// path), as the archive holds it once finished. Method deflate when either
// size is above 0: a source that shrank to nothing after its header was
// written still carries the deflate stream's final block.
std::size_t MakeFinishedLocalHeader(ZipRecordBuffer& buffer, const std::string& name, std::uint64_t size,
                                    std::uint64_t compressedSize, std::uint32_t dosTime, std::uint32_t crc);

// One central directory header: 2n + 55, 67, 75 or 83 bytes, by which values
// need the ZIP64 field (sizes and offset from 0xFFFFFFFF). 0 for a
// name that is too long.
std::size_t MakeCentralDirectoryHeader(ZipRecordBuffer& buffer, const std::string& name, std::uint64_t size,
                                       std::uint64_t compressedSize, std::uint32_t dosTime, std::uint32_t crc,
                                       std::uint64_t headerOffset, bool isFolder);

// ZIP64 end of central directory record and its locator: 76 bytes.
std::size_t MakeZlib64EndCentralDirectoryHeaderHeader(ZipRecordBuffer& buffer, std::uint64_t entryCount,
                                                      std::uint64_t directorySize,
                                                      std::uint64_t directoryOffset);

// End of central directory record, pointing readers to the ZIP64 record: 22
// bytes. From 0xFFFF entries the counts are 0xFFFF, from 0xFFFFFFFF bytes the
// directory size is 0xFFFFFFFF.
std::size_t MakeEndCentralDirectoryHeaderHeader(ZipRecordBuffer& buffer, std::uint64_t entryCount,
                                                std::uint64_t directorySize);

// DOS date (high half) and time (low half) of a UTC time in seconds since
// 1970. Times before 1980, which DOS dates cannot hold, become
// 1980-01-01 00:00:00.
std::uint32_t DosDateTimeFromUtc(std::int64_t secondsSince1970);

// DOS date and time of the path's last modification (a final link is not
// followed); the current UTC time when the path cannot be examined.
std::uint32_t GetFileTime(const std::wstring& path);

// ZIP (IEEE) CRC-32 of the bytes, continuing from crc.
std::uint32_t ZipCrc32(std::uint32_t crc, const void* bytes, std::size_t length);
