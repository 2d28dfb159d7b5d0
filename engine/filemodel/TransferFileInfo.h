#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/util/Clock.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileSlice.h"

// A file that is moved by the engine: names, progress, state flags, times,
// errors and the slice map with its scheduling.
//
// Lock order inside one record (an operation holding several takes them in
// this order): slice size, slice creation completed, started, should pass,
// completed, cancelled, failed, passed, confirming error, file information
// done, attach completion signalled, the slice map; then transfer bytes,
// monitoring completion sent, the unsent-slice and gap-search flags and the
// decrypt cursor. Slice field locks are taken only under the slice-map lock
// or alone.
class CTransferFileInfo : public CFileInfo {
public:
    using FileSliceMap = std::map<std::uint64_t, std::shared_ptr<CFileSlice>>;

    CTransferFileInfo() = default;
    ~CTransferFileInfo() override = default;

    void SetValue(const char* name, const char* value) override;

    // ---- slice map and scheduling ----
    // Adds the slice under its start offset unless one is there already, then
    // merges it with the finished neighbours it touches (O(log n)).
    virtual void InsertFileSlices(std::shared_ptr<CFileSlice> slice);
    // The same slice map and merges as InsertFileSlices for each slice in
    // turn, in near-linear time: only the run around each added slice is
    // merged. For a record no other thread changes meanwhile (a record being
    // restored), as the slice-field changes of others are not seen.
    void AttachFileSlices(const std::vector<std::shared_ptr<CFileSlice>>& slices);
    // Whether every slice of the file has been made: the slices that are
    // created or completed cover the file from byte 0 to its end.
    virtual bool CheckCreateSliceComplete();
    // Drops every slice and takes their bytes off the file's counter.
    virtual void ClearFileSlice();
    // Resume or retry: slices not completed are to be sent again.
    virtual void InitFileSliceCreationCompleted();
    // Resets the state flags for another attempt; slices are kept.
    virtual void PrepareRetryTransfer();

    CSharedWordMutex& GetFileSliceMutex() const { return m_fileSliceMutex; }
    std::int32_t GetFileSliceCount() const;
    std::int32_t GetFileSliceCountNotLock() const;
    std::shared_ptr<CFileSlice> GetFileSliceFromIndex(std::int32_t n) const;
    std::shared_ptr<CFileSlice> GetFileSliceFromIndexNotLock(std::int32_t n) const;
    std::shared_ptr<CFileSlice> GetFileSliceFromStartOffset(std::uint64_t offset) const;
    void EraseFileSlice(std::uint64_t offset);
    // Collapses every run of adjacent, completed, merge-enabled slices into its first slice.
    void MergeSlice();
    // Joins the slice with the finished neighbours it touches: the part of
    // MergeSlice that a change of this one slice can make, in O(log n).
    void MergeSliceAround(const std::shared_ptr<CFileSlice>& slice);
    // Slices looked at by the map's searches so far: lets tests pin the cost
    // of each slice's bookkeeping without timing it.
    std::uint64_t GetSlicesVisited() const { return m_slicesVisited.load(std::memory_order_relaxed); }

    bool IsFileSliceTransferCompleted(std::uint64_t offset) const;
    bool IsTransferCompletedAllFileSlice() const;
    // True exactly once per attempt: to the one caller that sees the last slice done.
    bool CheckSignalAttachFileCompleted();

    std::int64_t GetSliceSizeCalculation() const;
    std::uint64_t GetNextTransferStartOffset();
    // A made slice that is neither completed nor handed out, or empty.
    std::shared_ptr<CFileSlice> GetNextTransferFileSlice(bool force);

    // ---- progress and state ----
    void IncTransferBytes(std::uint64_t n);
    void DecTransferBytes(std::uint64_t n);

    // Test-and-set: true only when value is true and the flag was false.
    bool IsTransferPass() const { return m_TransferPass.Get(); }
    bool IsTransferPass(bool value);
    // Stores value and returns the previous one.
    bool IsConfirmError() const { return m_ConfirmError.Get(); }
    bool IsConfirmError(bool value) { return m_ConfirmError.Exchange(value); }

    void SetTotalTransferTime(boost::posix_time::time_duration value) { m_TotalTransferTime.Set(value); }
    void SetTotalTransferTime(std::int64_t milliseconds);
    void SetFileTransferTime(boost::posix_time::time_duration value) { m_FileTransferTime.Set(value); }
    void SetFileTransferTime(std::int64_t milliseconds);
    boost::posix_time::time_duration GetTotalTransferTime() const { return m_TotalTransferTime.Get(); }
    boost::posix_time::time_duration GetFileTransferTime() const { return m_FileTransferTime.Get(); }

    // Search flags of the scheduling (their getters serve tests and status).
    bool IsExistNotTransferFileSlice() const { return m_existNotTransferFileSlice.Get(); }
    void SetExistNotTransferFileSlice(bool value) { m_existNotTransferFileSlice.Set(value); }
    bool IsSearchNextTransferStartOffset() const { return m_searchNextTransferStartOffset.Get(); }
    void SetSearchNextTransferStartOffset(bool value) { m_searchNextTransferStartOffset.Set(value); }

    // Resets progress so the file is sent again from its start.
    void Clear();

    // ---- custom values (per-file JSON values) ----
    void SetCustomValue(const std::wstring& text);
    std::map<std::wstring, std::wstring> GetCustomValue() const;
    std::wstring GetCustomValue(const std::wstring& name) const;
    int GetCustomValueSize() const;
    std::string GetCustomValueToString() const;
    void ClearCustomValue();

    // Declared in the order of their use: the sizes and flags every step of
    // the engine reads or sets for each file come first, next to the slice
    // map and the scheduling flags, so that they share a few cache lines; the
    // texts read at the start and end of a file come last.
    LOCKED_FIELD(std::int64_t, SliceSize, 0)
    LOCKED_FIELD(std::uint64_t, TransferBytes, 0)
    LOCKED_FLAG(CreatingFileSlice, false)
    LOCKED_FLAG(CreationSliceCompleted, false)
    LOCKED_FLAG(SignalAttachFileCompleted, false)
    LOCKED_IS_FLAG(IsShouldTransferPass, false)
    LOCKED_FLAG(TransferStart, false)
    LOCKED_FLAG(TransferCompleted, false)
    LOCKED_FLAG(GetFileInfoCompleted, false)
    LOCKED_FLAG(TransferCancel, false)
    LOCKED_FLAG(TransferError, false)
    // The status the listing refused the file with (an upload's source gone,
    // not readable for the user who asked, nowhere to send it, still being
    // written by a download; a download's name that leaves its folder); 0
    // for none. The engine passes such a file over as failed, without a
    // request of it. Not stored: a later run lists the file anew.
    LOCKED_FIELD(std::int32_t, RefusedStatus, 0)
    LOCKED_FLAG(SendMFTStartedFile, false)
    LOCKED_FLAG(SendMFTCompletedFile, false)
    LOCKED_IS_FLAG(IsFirstTransferCompleted, true)
    LOCKED_FLAG(NewTransfer, true)

protected:
    // A slice counts as made once it is created (handed to a sender) or completed.
    static bool IsSliceMade(const CFileSlice& slice)
    {
        return slice.IsCreationComplete() || slice.IsTransferCompleted();
    }
    // Callers hold the slice-map lock exclusively. False when a slice with the
    // same start offset is kept instead. Records with bookkeeping of their own
    // slices add the slice to it here.
    virtual bool InsertFileSliceLocked(const std::shared_ptr<CFileSlice>& slice);
    // The contiguous run of made slices from offset 0 reaches the file's end.
    // Caller holds the slice-map lock (shared is enough).
    bool CoversFileFromStartLocked() const;
    // The slice whose range ends just before offset (the one before it in the
    // file), or empty. Caller holds the slice-map lock.
    std::shared_ptr<CFileSlice> GetSliceEndingBeforeLocked(std::uint64_t offset) const;
    // Collapses every run of adjacent, completed, merge-enabled slices into its
    // first slice. Caller holds the slice-map lock exclusively. With crypt the
    // merged slice also takes the encrypt end offset and IV of the last one.
    // The slices joined into others leave the map; given joined, they go
    // there too.
    void MergeSliceLocked(bool crypt, std::vector<std::shared_ptr<CFileSlice>>* joined = nullptr);
    // What a change of this one slice lets MergeSliceLocked join: the slice
    // with a finished neighbour before it and the finished run after it.
    void MergeAroundSliceLocked(const std::shared_ptr<CFileSlice>& slice, bool crypt);
    // The first slice after the run of contiguous completed slices from byte
    // 0, and in runEnd the offset where that run ends. The run only grows
    // (a completed slice stays completed while it is in the map), so it is
    // remembered and each call walks just the slices completed since; what
    // drops or reorders slices starts it anew. Caller holds the slice-map lock.
    FileSliceMap::const_iterator FirstUnsettledLocked(std::uint64_t& runEnd) const;
    // Every slice is completed. Caller holds the slice-map lock.
    bool AllTransferCompletedLocked() const;
    void ForgetSettledRunLocked() { m_settledEnd.store(0, std::memory_order_relaxed); }
    void CountVisitLocked() const { m_slicesVisited.fetch_add(1, std::memory_order_relaxed); }

    mutable CSharedWordMutex m_fileSliceMutex;
    FileSliceMap m_fileSlices;
    // Where the run of contiguous completed slices from byte 0 ends (see
    // FirstUnsettledLocked); raised under the shared lock, so atomic.
    mutable std::atomic<std::uint64_t> m_settledEnd{0};
    mutable std::atomic<std::uint64_t> m_slicesVisited{0};
    // Scheduling flags: a search and the clearing of its flag happen under the
    // flag's exclusive lock, so exactly one picking thread sees the result.
    LockedField<bool> m_existNotTransferFileSlice{true};
    LockedField<bool> m_searchNextTransferStartOffset{true};

private:
    LockedField<bool> m_TransferPass{false};
    LockedField<bool> m_ConfirmError{false};
    LockedField<boost::posix_time::time_duration> m_TotalTransferTime{boost::posix_time::time_duration()};
    LockedField<boost::posix_time::time_duration> m_FileTransferTime{boost::posix_time::time_duration()};

protected:
    LockedField<std::map<std::wstring, std::wstring>> m_customValues;

    // Names, server and error texts: read or set once or twice per file.
    LOCKED_FIELD(std::wstring, NewFileName, L"")
    LOCKED_FIELD(std::wstring, FolderName, L"")
    LOCKED_FIELD(std::wstring, ServerHost, L"")
    LOCKED_FIELD(std::wstring, ServerId, L"")
    LOCKED_FIELD(std::wstring, ServerGroupId, L"")
    LOCKED_FIELD(std::wstring, ServerLatitude, L"")
    LOCKED_FIELD(std::wstring, ServerLongitude, L"")
    // Monotonic moments, from which the total and data times are measured.
    LOCKED_FIELD(std::optional<CTolvClock::SteadyTime>, StartTransferTime, std::nullopt)
    LOCKED_FIELD(std::optional<CTolvClock::SteadyTime>, StartFileTransferTime, std::nullopt)
    LOCKED_FIELD(std::wstring, ErrorCode, L"")
    LOCKED_FIELD(std::wstring, ErrorMessage, L"")
    LOCKED_FIELD(std::wstring, ErrorTitle, L"")
};
