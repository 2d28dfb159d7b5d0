#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/filemodel/TransferFileInfo.h"

struct stat;

// A file to upload (transfer mode 0 or 3), with the upload server's answers.
class CUploadFileInfo : public CTransferFileInfo {
public:
    CUploadFileInfo() = default;
    ~CUploadFileInfo() override = default;

    void SetValue(const char* name, const char* value) override;
    // Also forgets the part ETags.
    void ClearFileSlice() override;

    // True when the local file changed since the record was made: gone,
    // unreadable, another size, or (when one was remembered) another
    // modification time. False for a folder.
    bool CheckModifiedUploadFile() const;
    // The same test on the file open at descriptor fd, which the caller
    // opened at the file path: no second lookup of the path.
    bool CheckModifiedUploadFile(int fd) const;
    // Remembers the modification time of the file at the file path now, so
    // that CheckModifiedUploadFile also sees a rewrite of the same size.
    // False when the file cannot be examined (nothing remembered then).
    bool RememberLocalModificationTime();
    // Nanoseconds since the epoch; -1 when none is remembered. Kept with
    // the file's row, so that a run going on from it compares the source
    // with the version whose bytes were sent.
    std::int64_t GetLocalModificationTime() const { return m_localModificationTime.Get(); }
    void SetLocalModificationTime(std::int64_t nanoseconds) { m_localModificationTime.Set(nanoseconds); }

    std::int32_t GetOpenFileErrorCount() const { return m_openFileErrorCount.Get(); }
    void IncOpenFileErrorCount()
    {
        m_openFileErrorCount.Update([](std::int32_t& count) { ++count; });
    }

    // Part ETags (per-file JSON values): part number of the offset -> ETag.
    void SetETag(std::uint64_t offset, const std::wstring& eTag);
    void SetPartETag(std::int32_t part, const std::wstring& eTag);
    std::wstring GetPartETags() const;

    // The flags and counts read for each file as it is packed or sent come
    // first, the texts after them (see CTransferFileInfo).
    LOCKED_FLAG(Skip, false)
    LOCKED_IS_FLAG(IsRemove, false)
    LOCKED_IS_FLAG(IsMemoryTransfer, false)
    LOCKED_IS_FLAG(IsSaveFolderTree, true)

private:
    // Another size, or another modification time than the remembered one.
    bool DiffersFrom(const struct stat& status) const;

    LockedField<std::int32_t> m_openFileErrorCount{0};
    LockedField<std::int64_t> m_localModificationTime{-1};

    LOCKED_FIELD(std::string, DropId, "")
    LOCKED_FIELD(std::wstring, RootFolderName, L"")
    LOCKED_FIELD(std::wstring, ServerFilePath, L"")
    LOCKED_FIELD(std::wstring, UploadId, L"")

protected:
    LockedField<std::map<std::int32_t, std::wstring>> m_partETags;
};
