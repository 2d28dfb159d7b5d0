#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "common/file/TolvaneFile.h"
#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"

class CDownloadFolder;
struct stat;

// "<device>:<inode>" of a file's status: the identity a download's row
// keeps of its partial file.
std::string FileIdentityText(const struct stat& status);

// A file to download (transfer mode 0): local paths, the partial file
// "<new file name>.tlv0" and its open handle, and the write queue of the
// file writer.
class CDownloadFileInfo : public CTransferFileInfo {
public:
    CDownloadFileInfo() = default;
    ~CDownloadFileInfo() override = default;

    void SetValue(const char* name, const char* value) override;
    bool CheckCreateSliceComplete() override;
    void PrepareRetryTransfer() override;
    // Next slice with received chunks to write, or empty; drops finished
    // slices from the write queue on the way.
    virtual std::shared_ptr<CDownloadFileSlice> GetDownloadFileSlice();

    // Every slice has arrived (push complete) or is completed.
    bool CheckPushDownloadBufferComplete() const;
    // Drops the received chunks of every slice still queued for writing.
    void ClearDownloadBuffer();

    // Temporary file name: the new file name followed by suffix (".tlv0").
    void CreateTolvaneFileName(const std::wstring& suffix);
    // Download path (joined with the folder name when set) joined with the
    // file name, the temporary name or the new name; the latter two are
    // empty while their name is.
    std::wstring GetOriginalFilePath() const;
    std::wstring GetTolvaneFilePath() const;
    std::wstring GetDownloadFullPath() const;

    // ---- the partial file ----
    // Closes an open handle first, then opens path read-write, creating it.
    bool OpenFile(const std::wstring& path);
    // The same beneath the download folder (no link followed, with the
    // folder's user's rights). A small plain file of known size takes all its
    // blocks as it is opened (IsPartialAllocated).
    bool OpenFile(const CDownloadFolder& folder, const std::wstring& path);
    // True when nothing was open; a failed close keeps the handle open.
    bool CloseFile();
    bool Truncate(std::uint64_t length);
    bool IsOpenFile() const;
    // A copy of the handle (same descriptor). Only for looking at it: the
    // descriptor may be closed, and its number reused, by CloseFile at any
    // time, so data is written through WriteFile.
    CTolvaneFile GetFileHandle() const;
    // Writes length bytes at offset (pwrite) under the handle's shared lock,
    // so the write never reaches a descriptor that CloseFile has closed (and
    // the system may have handed to another file), while writes at other
    // offsets go on side by side. False when the file is not open or the
    // write fails.
    bool WriteFile(std::uint64_t offset, const unsigned char* data, std::size_t length);
    // Reads up to length bytes at offset (pread) under the handle's shared
    // lock; bytes read or -1.
    std::int64_t ReadFile(std::uint64_t offset, unsigned char* data, std::size_t length);

    // Resume record of the file (per-file JSON values).
    std::wstring GetResumeDownloadFileInfo(const std::wstring& transferId) const;

    // Resets progress so the file is fetched again from its start.
    void Clear();

    LOCKED_FIELD(bool, FirstSchedule, false)
    LOCKED_IS_FLAG(IsPassDuplicateFile, false)
    LOCKED_IS_FLAG(IsSendDownloadStart, false)
    LOCKED_IS_FLAG(IsSendDownloadFileInfo, false)
    LOCKED_FIELD(std::wstring, DownloadPath, L"")
    LOCKED_FIELD(std::uint64_t, AppearSize, 0)
    LOCKED_FIELD(std::wstring, TolvaneFileName, L"")
    LOCKED_FIELD(std::wstring, IntegrityValue, L"")
    LOCKED_IS_FLAG(IsTempFileSize, false)
    LOCKED_FLAG(Execute, false)
    LOCKED_FIELD(std::uint64_t, CreatedSliceSize, 0)
    LOCKED_FLAG(CompletelySliceSize, false)
    LOCKED_FIELD(std::uint64_t, FileHandlePos, 0)
    LOCKED_FIELD(std::string, ResumeTransferId, "")
    LOCKED_FIELD(std::string, ResumeRowId, "")
    LOCKED_IS_FLAG(IsRetryTransfer, false)
    // Whether every block of the partial file was allocated when it was
    // opened, so that no written data waits for blocks: the finished file
    // may then be renamed over its placeholder without ext4 writing it back
    // inside the rename.
    LOCKED_IS_FLAG(IsPartialAllocated, false)
    // The partial file's device and inode ("<device>:<inode>", set as it is
    // opened): the rename keeps them, so a later run tells its own file,
    // at either name, from any other.
    LOCKED_FIELD(std::string, PartialIdentity, "")
    // The validator of the version of the file its bytes from the start are
    // of (empty: none known): stored with the row, so that a later run going
    // on from its stored slices asks its ranges If-Range under it.
    LOCKED_FIELD(std::wstring, Validator, L"")
    // How often the file started over because it changed on the server, in
    // this run and those its stored bytes are from: stored with the row, so
    // that a file changing in every run fails as changed again instead of
    // starting over in each.
    LOCKED_FIELD(std::int64_t, ValidatorRestarts, 0)
    // A write to the partial file failed for want of space: nothing a later
    // download goes on from, and kept it would keep the disk full.
    LOCKED_IS_FLAG(IsDiskFull, false)
    // Set by the owner that left the file out for want of a free partial
    // name: the file fails, where one the owner passed over counts as done.
    LOCKED_IS_FLAG(IsWithoutPartialName, false)

protected:
    // Also enters an added slice into the write queues.
    bool InsertFileSliceLocked(const std::shared_ptr<CFileSlice>& slice) override;
    // Adds a slice to the write queue; caller holds the slice-map lock exclusively.
    virtual void EnterWriteQueuesLocked(const std::shared_ptr<CFileSlice>& slice);
    // Whether a slice leaves the write queue (its received bytes are all written).
    virtual bool IsWriteFinished(const CDownloadFileSlice& slice) const;

    // Slices whose received bytes are not all written yet; under the slice-map lock.
    std::map<std::uint64_t, std::shared_ptr<CDownloadFileSlice>> m_downloadSlices;

private:
    void NotePartialIdentity(const CTolvaneFile& opened);

    LockedField<CTolvaneFile> m_fileHandle;
};
