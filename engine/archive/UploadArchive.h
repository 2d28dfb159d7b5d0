#pragma once

// The compressed upload archive: one ZIP file written front to back, entry by
// entry (raw deflate, or stored when empty), then the central directory and
// the ZIP64 end records; each local header is written again at the end with
// its sizes and CRC-32 filled in. Every number in the archive describes the
// bytes actually packed, so a source that grows, shrinks or disappears while
// it is packed still gives a consistent archive.
//
// Used on one thread at a time (the job that packs).

#include "common/system/LocalUser.h"

#include "common/file/TolvaneFile.h"
#include <optional>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class eArchiveEntryResult {
    Added,
    // Nothing of the entry is in the archive (the source did not open or
    // read, the name is too long, the deflate stream did not start); packing
    // may go on.
    Skipped,
    // Writing the archive failed, or the stop check asked to stop: the
    // archive is closed and deleted.
    Failed,
};

class CUploadArchive {
public:
    CUploadArchive() = default;
    ~CUploadArchive();
    CUploadArchive(const CUploadArchive&) = delete;
    CUploadArchive& operator=(const CUploadArchive&) = delete;

    // Creates (or empties) the archive file and resets the state. False, with
    // an error-log line, when the file cannot be created.
    bool Create(const std::wstring& path);

    // Called between chunks of a file entry; true stops the packing.
    void SetStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }
    // The local user whose rights sources are opened with (none: the
    // process's own).
    void SetSourceUser(std::optional<LocalUser> user) { m_sourceUser = std::move(user); }

    // name: UTF-8, "/" as separator (a folder's name ends in "/").
    eArchiveEntryResult AddFolderEntry(const std::string& name, const std::wstring& sourcePath);
    // size: the source's size when it was listed; deflate is used when it is
    // above 0.
    eArchiveEntryResult AddFileEntry(const std::string& name, const std::wstring& sourcePath,
                                     std::uint64_t size);

    // Writes the central directory and end records, fills in the local
    // headers and closes the file. False when a write or seek fails: the
    // archive is then deleted.
    bool Finish();

    // Closes and deletes the archive file (nothing when none was created).
    void Discard();

    void Reset();

    const std::wstring& GetPath() const { return m_path; }
    std::uint64_t GetWrittenLength() const { return m_writtenLength; }
    std::size_t GetEntryCount() const { return m_entries.size(); }
    std::vector<std::string> GetEntryNames() const;
    std::vector<std::wstring> GetSourcePaths() const;
    std::vector<std::uint64_t> GetCompressedSizes() const;
    // One more value than there are entries: the last is where the next
    // local header would begin.
    const std::vector<std::uint64_t>& GetHeaderOffsets() const { return m_headerOffsets; }

private:
    std::optional<LocalUser> m_sourceUser;
    struct Entry {
        std::string name;
        std::wstring sourcePath;
        bool isFolder = false;
        std::uint32_t dosTime = 0;
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t compressedSize = 0;
    };

    enum class PackResult { Packed, SourceFailed, ArchiveFailed, Stopped };
    // The source's time of last change, looked at with its user's rights.
    std::uint32_t SourceTime(const std::wstring& sourcePath) const;

    PackResult PackFileData(CTolvaneFile& source, std::uint64_t size, Entry& entry);
    bool WriteAll(const void* bytes, std::size_t length);
    eArchiveEntryResult Fail(const std::wstring& why);
    bool DropPartialEntry(std::uint64_t headerOffset);
    void Record(Entry entry, std::uint64_t entryLength);

    std::wstring m_path;
    CTolvaneFile m_file;
    std::uint64_t m_writtenLength = 0;
    std::vector<std::uint64_t> m_headerOffsets{0};
    std::vector<Entry> m_entries;
    std::function<bool()> m_stopRequested;
};
