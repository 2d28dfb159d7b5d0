#include "engine/archive/UploadArchive.h"

#include "engine/archive/RawZStream.h"
#include "engine/archive/ZipRecords.h"

#include "common/file/FolderHandle.h"
#include "common/log/TolvLog.h"
#include "common/system/ScopedFileUser.h"
#include "common/util/TextConversion.h"

#include <zlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace {

constexpr std::size_t kChunkLength = 131072;

} // namespace

CUploadArchive::~CUploadArchive()
{
    m_file.Close();
}

void CUploadArchive::Reset()
{
    m_file.Close();
    m_file = CTolvaneFile();
    m_path.clear();
    m_writtenLength = 0;
    m_headerOffsets.assign(1, 0);
    m_entries.clear();
}

bool CUploadArchive::Create(const std::wstring& path)
{
    Reset();
    m_path = path;
    if (!m_file.Open(path, O_RDWR | O_CREAT | O_TRUNC)) {
        LogErrorLine(L"CUploadArchive\tcannot create the archive " + path);
        return false;
    }
    return true;
}

void CUploadArchive::Discard()
{
    m_file.Close();
    if (!m_path.empty() && ::unlink(WideToUtf8(m_path).c_str()) != 0 && errno != ENOENT)
        LogErrorLine(L"CUploadArchive\tcannot delete the archive " + m_path);
}

eArchiveEntryResult CUploadArchive::Fail(const std::wstring& why)
{
    LogErrorLine(L"CUploadArchive\t" + why + L"; the archive " + m_path + L" is deleted");
    Discard();
    return eArchiveEntryResult::Failed;
}

bool CUploadArchive::WriteAll(const void* bytes, std::size_t length)
{
    const auto* next = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        const auto step = static_cast<std::uint32_t>(std::min<std::size_t>(length, 1u << 30));
        const std::int32_t written = m_file.Write(next, step);
        if (written <= 0)
            return false;
        next += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

void CUploadArchive::Record(Entry entry, std::uint64_t entryLength)
{
    m_headerOffsets.push_back(m_headerOffsets.back() + entryLength);
    m_entries.push_back(std::move(entry));
}

eArchiveEntryResult CUploadArchive::AddFolderEntry(const std::string& name, const std::wstring& sourcePath)
{
    if (!m_file.IsOpen())
        return eArchiveEntryResult::Failed;
    Entry entry{name, sourcePath, true, SourceTime(sourcePath), 0, 0, 0};
    ZipRecordBuffer header;
    const std::size_t headerLength = MakeLocalHeader(header, name, 0, entry.dosTime, 0);
    if (headerLength == 0) {
        LogErrorLine(L"CUploadArchive\tentry name too long, left out: " + sourcePath);
        return eArchiveEntryResult::Skipped;
    }
    if (!WriteAll(header.data(), headerLength))
        return Fail(L"cannot write the header of " + sourcePath);
    m_writtenLength += headerLength;
    Record(std::move(entry), headerLength);
    return eArchiveEntryResult::Added;
}

std::uint32_t CUploadArchive::SourceTime(const std::wstring& sourcePath) const
{
    CScopedFileUser asUser(m_sourceUser);
    return asUser.Ok() ? GetFileTime(sourcePath) : 0;
}

eArchiveEntryResult CUploadArchive::AddFileEntry(const std::string& name, const std::wstring& sourcePath,
                                                 std::uint64_t size)
{
    if (!m_file.IsOpen())
        return eArchiveEntryResult::Failed;
    if (name.size() > ZIP_MAX_ENTRY_NAME_LENGTH) {
        LogErrorLine(L"CUploadArchive\tentry name too long, left out: " + sourcePath);
        return eArchiveEntryResult::Skipped;
    }
    CTolvaneFile source;
    OpenFileAsUser(sourcePath, O_RDONLY, m_sourceUser, source);
    CTolvaneFileCloser closeSource(source);
    if (!source.IsOpen()) {
        LogErrorLine(L"CUploadArchive\tcannot open " + sourcePath + L", left out");
        return eArchiveEntryResult::Skipped;
    }

    Entry entry{name, sourcePath, false, SourceTime(sourcePath), 0, 0, 0};
    const std::uint64_t headerOffset = m_headerOffsets.back();
    ZipRecordBuffer header;
    // The CRC-32 is taken while the data is packed and written with the
    // finished header, so it always matches the packed bytes.
    const std::size_t headerLength = MakeLocalHeader(header, name, size, entry.dosTime, 0);
    if (!WriteAll(header.data(), headerLength))
        return Fail(L"cannot write the header of " + sourcePath);
    m_writtenLength += headerLength;

    switch (PackFileData(source, size, entry)) {
    case PackResult::Packed:
        break;
    case PackResult::ArchiveFailed:
        return Fail(L"cannot write the data of " + sourcePath);
    case PackResult::Stopped:
        LogErrorLine(L"CUploadArchive\tpacking stopped at " + sourcePath);
        Discard();
        return eArchiveEntryResult::Failed;
    case PackResult::SourceFailed:
        if (!DropPartialEntry(headerOffset))
            return Fail(L"cannot take back the partial entry of " + sourcePath);
        LogErrorLine(L"CUploadArchive\tcannot read " + sourcePath + L", left out");
        return eArchiveEntryResult::Skipped;
    }
    const std::uint64_t entryLength = headerLength + entry.compressedSize;
    Record(std::move(entry), entryLength);
    return eArchiveEntryResult::Added;
}

bool CUploadArchive::DropPartialEntry(std::uint64_t headerOffset)
{
    if (!m_file.Truncate(headerOffset))
        return false;
    m_writtenLength = headerOffset;
    return true;
}

CUploadArchive::PackResult CUploadArchive::PackFileData(CTolvaneFile& source, std::uint64_t size,
                                                        Entry& entry)
{
    // An empty source is stored with no data at all.
    if (size == 0)
        return PackResult::Packed;

    CRawZStream deflater(CRawZStream::Direction::Deflate);
    if (!deflater.Ok())
        return PackResult::SourceFailed;
    z_stream& stream = deflater.Stream();
    std::unique_ptr<std::uint8_t[]> input(new std::uint8_t[kChunkLength]);
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[kChunkLength]);

    auto drain = [&](int flush) -> bool {
        do {
            stream.next_out = output.get();
            stream.avail_out = static_cast<uInt>(kChunkLength);
            const int status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR)
                return false;
            const std::size_t produced = kChunkLength - stream.avail_out;
            if (!WriteAll(output.get(), produced))
                return false;
            entry.compressedSize += produced;
            m_writtenLength += produced;
        } while (stream.avail_out == 0);
        return true;
    };

    // A chunk is flushed to a byte boundary; the stream's own window carries
    // the last 32 KiB across the flush. The stream ends with Z_FINISH once
    // the listed size has been read, or earlier when the source ends first
    // (it shrank); bytes read past the listed size in the last chunk (it
    // grew) are packed and counted.
    bool finished = false;
    while (!finished) {
        if (m_stopRequested && m_stopRequested())
            return PackResult::Stopped;
        const std::int32_t count = source.Read(input.get(), static_cast<std::uint32_t>(kChunkLength));
        if (count < 0)
            return PackResult::SourceFailed;
        entry.size += static_cast<std::uint64_t>(count);
        entry.crc = ZipCrc32(entry.crc, input.get(), static_cast<std::size_t>(count));
        finished = count == 0 || entry.size >= size;
        stream.next_in = input.get();
        stream.avail_in = static_cast<uInt>(count);
        if (!drain(finished ? Z_FINISH : Z_SYNC_FLUSH))
            return PackResult::ArchiveFailed;
    }
    return PackResult::Packed;
}

bool CUploadArchive::Finish()
{
    if (!m_file.IsOpen())
        return false;
    ZipRecordBuffer record;
    std::uint64_t directorySize = 0;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const std::size_t length =
            MakeCentralDirectoryHeader(record, entry.name, entry.size, entry.compressedSize, entry.dosTime,
                                       entry.crc, m_headerOffsets[i], entry.isFolder);
        if (!WriteAll(record.data(), length)) {
            Fail(L"cannot write the central directory");
            return false;
        }
        directorySize += length;
    }
    const std::size_t zip64Length =
        MakeZlib64EndCentralDirectoryHeaderHeader(record, m_entries.size(), directorySize, m_writtenLength);
    if (!WriteAll(record.data(), zip64Length)) {
        Fail(L"cannot write the ZIP64 end records");
        return false;
    }
    const std::size_t endLength =
        MakeEndCentralDirectoryHeaderHeader(record, m_entries.size(), directorySize);
    if (!WriteAll(record.data(), endLength)) {
        Fail(L"cannot write the end record");
        return false;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        const std::size_t length = MakeFinishedLocalHeader(record, entry.name, entry.size,
                                                           entry.compressedSize, entry.dosTime, entry.crc);
        if (m_file.Seek(m_headerOffsets[i], SEEK_SET) < 0 || !WriteAll(record.data(), length)) {
            Fail(L"cannot fill in the local header of " + entry.sourcePath);
            return false;
        }
    }
    if (!m_file.Close()) {
        Fail(L"cannot close the archive");
        return false;
    }
    return true;
}

std::vector<std::string> CUploadArchive::GetEntryNames() const
{
    std::vector<std::string> names;
    for (const Entry& entry : m_entries)
        names.push_back(entry.name);
    return names;
}

std::vector<std::wstring> CUploadArchive::GetSourcePaths() const
{
    std::vector<std::wstring> paths;
    for (const Entry& entry : m_entries)
        paths.push_back(entry.sourcePath);
    return paths;
}

std::vector<std::uint64_t> CUploadArchive::GetCompressedSizes() const
{
    std::vector<std::uint64_t> sizes;
    for (const Entry& entry : m_entries)
        sizes.push_back(entry.compressedSize);
    return sizes;
}
