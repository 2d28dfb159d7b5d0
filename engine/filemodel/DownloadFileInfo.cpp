#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/records/StoredFields.h"

namespace {
constexpr std::size_t kWritePiece = 32 * 1024;
using SharedLock = std::shared_lock<CSharedWordMutex>;
using UniqueLock = std::unique_lock<CSharedWordMutex>;
} // namespace

namespace {

const StoredFieldTable<CDownloadFileInfo>& DownloadFileInfoStoredFields()
{
    using R = CDownloadFileInfo;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::Read(DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, &R::SetCreatedSliceSize, StoredUnsigned),
        F::Read(DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, &R::SetFirstSchedule, StoredFlag),
        F::Read(DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, &R::SetTolvaneFileName, StoredWide),
        F::Read(DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME, &R::IsTempFileSize, StoredFlag),
        F::Read(DOWNLOADFILEINFO_PARTIAL_IDENTITY_COLUMN_NAME, &R::SetPartialIdentity, StoredUtf8),
        F::Read(DOWNLOADFILEINFO_VALIDATOR_COLUMN_NAME, &R::SetValidator, StoredWide),
        F::Read(DOWNLOADFILEINFO_VALIDATOR_RESTARTS_COLUMN_NAME, &R::SetValidatorRestarts, StoredSigned),
    };
    return table;
}

} // namespace

void CDownloadFileInfo::SetValue(const char* name, const char* value)
{
    CTransferFileInfo::SetValue(name, value);
    DownloadFileInfoStoredFields().Read(*this, name, value);
}

// ---- slices and the write queue ----

bool CDownloadFileInfo::InsertFileSliceLocked(const std::shared_ptr<CFileSlice>& slice)
{
    if (!CTransferFileInfo::InsertFileSliceLocked(slice)) {
        return false;
    }
    EnterWriteQueuesLocked(slice);
    return true;
}

void CDownloadFileInfo::EnterWriteQueuesLocked(const std::shared_ptr<CFileSlice>& slice)
{
    auto downloadSlice = std::dynamic_pointer_cast<CDownloadFileSlice>(slice);
    if (downloadSlice && !downloadSlice->IsTransferCompleted()) {
        m_downloadSlices.emplace(downloadSlice->GetTransferStartOffset(), downloadSlice);
    }
}

bool CDownloadFileInfo::IsWriteFinished(const CDownloadFileSlice& slice) const
{
    return slice.IsTransferCompleted();
}

std::shared_ptr<CDownloadFileSlice> CDownloadFileInfo::GetDownloadFileSlice()
{
    UniqueLock lock(m_fileSliceMutex);
    for (auto it = m_downloadSlices.begin(); it != m_downloadSlices.end();) {
        if (IsWriteFinished(*it->second)) {
            it = m_downloadSlices.erase(it);
            continue;
        }
        if (it->second->GetDownloadBufferCount() != 0) {
            return it->second;
        }
        ++it;
    }
    return nullptr;
}

bool CDownloadFileInfo::CheckPushDownloadBufferComplete() const
{
    SharedLock lock(m_fileSliceMutex);
    std::uint64_t runEnd = 0;
    return std::all_of(FirstUnsettledLocked(runEnd), m_fileSlices.cend(), [this](const auto& entry) {
        CountVisitLocked();
        const auto* slice = dynamic_cast<const CDownloadFileSlice*>(entry.second.get());
        return entry.second->IsTransferCompleted() || (slice != nullptr && slice->IsPushComplete());
    });
}

void CDownloadFileInfo::ClearDownloadBuffer()
{
    UniqueLock lock(m_fileSliceMutex);
    for (const auto& entry : m_downloadSlices) {
        entry.second->ClearDownloadBuffer();
    }
}

bool CDownloadFileInfo::CheckCreateSliceComplete()
{
    if (!IsTempFileSize()) {
        return CTransferFileInfo::CheckCreateSliceComplete();
    }
    // The final size is unknown: the first slice, from byte 0, decides.
    SharedLock lock(m_fileSliceMutex);
    if (m_fileSlices.empty() || m_fileSlices.begin()->first != 0) {
        return false;
    }
    return IsSliceMade(*m_fileSlices.begin()->second);
}

void CDownloadFileInfo::PrepareRetryTransfer()
{
    CTransferFileInfo::PrepareRetryTransfer();
    IsSendDownloadStart(false);
    SetFileHandlePos(0);
}

void CDownloadFileInfo::Clear()
{
    CTransferFileInfo::Clear();
    SetFirstSchedule(false);
    IsSendDownloadStart(false);
    IsSendDownloadFileInfo(false);
    SetCompletelySliceSize(false);
    UniqueLock lock(m_fileSliceMutex);
    for (const auto& entry : m_downloadSlices) {
        entry.second->ClearDownloadBuffer();
    }
    m_downloadSlices.clear();
}

// ---- names and paths ----

void CDownloadFileInfo::CreateTolvaneFileName(const std::wstring& suffix)
{
    SetTolvaneFileName(GetNewFileName() + suffix);
}

namespace {

std::wstring JoinName(const std::wstring& downloadPath, const std::wstring& folderName,
                      const std::wstring& name)
{
    const std::wstring base = folderName.empty() ? downloadPath : AppendPath(downloadPath, folderName);
    return AppendPath(base, name);
}

} // namespace

std::wstring CDownloadFileInfo::GetOriginalFilePath() const
{
    return JoinName(GetDownloadPath(), GetFolderName(), GetFileName());
}

std::wstring CDownloadFileInfo::GetTolvaneFilePath() const
{
    const std::wstring name = GetTolvaneFileName();
    return name.empty() ? std::wstring() : JoinName(GetDownloadPath(), GetFolderName(), name);
}

std::wstring CDownloadFileInfo::GetDownloadFullPath() const
{
    const std::wstring name = GetNewFileName();
    return name.empty() ? std::wstring() : JoinName(GetDownloadPath(), GetFolderName(), name);
}

// ---- the partial file ----

namespace {

// The largest partial file that takes its blocks when opened: small files
// are many, and their final rename is then one step instead of a swap and a
// removal; a large one keeps its blocks unclaimed until it is written.
constexpr std::uint64_t kPreallocatedPartialLimit = 1024 * 1024;

} // namespace

bool CDownloadFileInfo::OpenFile(const std::wstring& path)
{
    IsPartialAllocated(false);
    return m_fileHandle.Update([this, &path](CTolvaneFile& handle) {
        if (handle.IsOpen()) {
            handle.Close();
        }
        CTolvaneFile opened;
        const bool ok = opened.Open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
        if (ok)
            NotePartialIdentity(opened);
        handle = opened;
        return ok;
    });
}

std::string FileIdentityText(const struct stat& status)
{
    return std::to_string(static_cast<std::uint64_t>(status.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(status.st_ino));
}

void CDownloadFileInfo::NotePartialIdentity(const CTolvaneFile& opened)
{
    struct stat status {};
    SetPartialIdentity(::fstat(opened.Descriptor(), &status) == 0 ? FileIdentityText(status) : std::string());
}

bool CDownloadFileInfo::OpenFile(const CDownloadFolder& folder, const std::wstring& path)
{
    const std::uint64_t size = GetFileSize();
    const bool small = size <= kPreallocatedPartialLimit && !IsTempFileSize() && !IsCrypt() && !IsFolder();
    bool allocated = false;
    const bool ok = m_fileHandle.Update([&](CTolvaneFile& handle) {
        if (handle.IsOpen()) {
            handle.Close();
        }
        CTolvaneFile opened;
        const bool opens = folder.OpenFile(path, O_RDWR | O_CREAT, opened);
        if (opens)
            NotePartialIdentity(opened);
        allocated = opens && small && (size == 0 || opened.Preallocate(size));
        handle = opened;
        return opens;
    });
    IsPartialAllocated(allocated);
    return ok;
}

bool CDownloadFileInfo::CloseFile()
{
    return m_fileHandle.Update([](CTolvaneFile& handle) { return !handle.IsOpen() || handle.Close(); });
}

bool CDownloadFileInfo::Truncate(std::uint64_t length)
{
    // A cut below the file's size lets go of the blocks past it, and what
    // is written there next waits for blocks again; made larger ahead of
    // the writes, the file keeps them.
    if (length < GetFileSize())
        IsPartialAllocated(false);
    return m_fileHandle.Update(
        [length](CTolvaneFile& handle) { return handle.IsOpen() && handle.Truncate(length); });
}

bool CDownloadFileInfo::IsOpenFile() const
{
    return m_fileHandle.Read([](const CTolvaneFile& handle) { return handle.IsOpen(); });
}

CTolvaneFile CDownloadFileInfo::GetFileHandle() const
{
    return m_fileHandle.Get();
}

bool CDownloadFileInfo::WriteFile(std::uint64_t offset, const unsigned char* data, std::size_t length)
{
    // Positional writes share the descriptor without moving its position:
    // the shared lock only keeps CloseFile (exclusive) from closing it under
    // a write.
    return m_fileHandle.Read([&](CTolvaneFile handle) {
        if (!handle.IsOpen())
            return false;
        // In pieces of 8 pages: the kernel sizes a new page-cache folio by
        // the write that makes it, and in fragmented memory a larger folio
        // costs a compaction inside the write (a whole 256 KiB chunk took
        // three times the system time of 32 KiB pieces there); larger
        // pieces gain little where memory is not fragmented.
        for (std::size_t done = 0; done < length;) {
            const std::size_t piece = std::min(length - done, kWritePiece);
            if (!handle.WriteAt(offset + done, data + done, piece))
                return false;
            done += piece;
        }
        return true;
    });
}

std::int64_t CDownloadFileInfo::ReadFile(std::uint64_t offset, unsigned char* data, std::size_t length)
{
    return m_fileHandle.Read([&](CTolvaneFile handle) -> std::int64_t {
        return handle.IsOpen() ? handle.ReadAt(offset, data, length) : -1;
    });
}
