#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/filemodel/SourceIdentity.h"
#include "engine/filemodel/TransferFileInfo.h"

// A file to upload (transfer mode 0 or 3), with the upload server's answers.
class CUploadFileInfo : public CTransferFileInfo {
public:
    CUploadFileInfo() = default;
    ~CUploadFileInfo() override = default;

    void SetValue(const char* name, const char* value) override;
    // Also forgets the part ETags.
    void ClearFileSlice() override;

    // True when the local file changed since the record was made: gone,
    // unreadable, another size, or (where one was remembered) another
    // version by its identity. False for a folder.
    bool CheckModifiedUploadFile() const;
    // The same test on the file open at descriptor fd, which the caller
    // opened at the file path: no second lookup of the path.
    bool CheckModifiedUploadFile(int fd) const;
    // The same test on a look at the file already made.
    bool ChangedFrom(const SourceLook& look) const;
    // Remembers the identity a look at the file found (none when it found
    // no file), so that CheckModifiedUploadFile also sees a rewrite of the
    // same size; a part remembered already (as from the file's row) stays.
    void RememberSourceIdentity(const SourceLook& look);
    // Kept with the file's row, so that a run going on from it compares
    // the source with the version whose bytes were sent.
    SourceIdentity GetSourceIdentity() const { return m_sourceIdentity.Get(); }
    // The parts, for the row: nanoseconds since the epoch, the inode; -1
    // when none is remembered.
    std::int64_t GetLocalModificationTime() const { return GetSourceIdentity().modificationTime; }
    void SetLocalModificationTime(std::int64_t nanoseconds)
    {
        m_sourceIdentity.Update([&](SourceIdentity& identity) { identity.modificationTime = nanoseconds; });
    }
    std::int64_t GetSourceChangeTime() const { return GetSourceIdentity().changeTime; }
    void SetSourceChangeTime(std::int64_t nanoseconds)
    {
        m_sourceIdentity.Update([&](SourceIdentity& identity) { identity.changeTime = nanoseconds; });
    }
    std::int64_t GetSourceInode() const { return GetSourceIdentity().inode; }
    void SetSourceInode(std::int64_t inode)
    {
        m_sourceIdentity.Update([&](SourceIdentity& identity) { identity.inode = inode; });
    }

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
    LockedField<std::int32_t> m_openFileErrorCount{0};
    LockedField<SourceIdentity> m_sourceIdentity;

    LOCKED_FIELD(std::string, DropId, "")
    LOCKED_FIELD(std::wstring, RootFolderName, L"")
    LOCKED_FIELD(std::wstring, ServerFilePath, L"")
    LOCKED_FIELD(std::wstring, UploadId, L"")

protected:
    LockedField<std::map<std::int32_t, std::wstring>> m_partETags;
};
