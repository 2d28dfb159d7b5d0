/*
 * Restores a transferred file's fields from stored columns, keeps its byte counter and pass flag,
 * and resets its state. Clear drops progress and slices in one step under all the locks it needs,
 * while PrepareRetryTransfer only lowers flags, so a retry can go on from the slices already
 * there.
 */
#include "engine/filemodel/TransferFileInfo.h"

#include <mutex>

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredFields.h"

namespace {

const StoredFieldTable<CTransferFileInfo>& TransferFileInfoStoredFields()
{
    using R = CTransferFileInfo;
    using F = StoredFields<R>;
    // Built once, on the first call, and shared by all records; the language makes this
    // initialization thread-safe. The two time columns name std::int64_t because their setters
    // also have a time_duration overload.
    static const StoredFieldTable<R> table = {
        F::Read(TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, &R::SetNewFileName, StoredWide),
        F::Read(TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, &R::SetFolderName, StoredWide),
        F::Read(TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, &R::SetSliceSize, StoredSigned),
        F::Read(TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, &R::SetTransferBytes, StoredUnsigned),
        F::Read(TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME, &R::SetServerHost, StoredWide),
        F::Read(TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME, &R::SetServerId, StoredWide),
        F::Read(TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME, &R::SetServerGroupId, StoredWide),
        F::Read(TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME, &R::SetServerLatitude, StoredWide),
        F::Read(TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME, &R::SetServerLongitude, StoredWide),
        F::Read(TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME, &R::SetTransferStart, StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, &R::SetTransferCompleted, StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME, &R::SetTransferCancel, StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME, &R::SetTransferError, StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME, &R::SetSendMFTStartedFile, StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME, &R::SetSendMFTCompletedFile,
                StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
                &R::SetSignalAttachFileCompleted, StoredFlag),
        F::Read(TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, &R::IsShouldTransferPass, StoredFlag),
        F::Read(TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, &R::SetCustomValue, StoredWide),
        F::Read(TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME, &R::IsFirstTransferCompleted,
                StoredFlag),
        F::Read<std::int64_t>(TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME, &R::SetTotalTransferTime,
                              StoredSigned),
        F::Read<std::int64_t>(TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME, &R::SetFileTransferTime,
                              StoredSigned),
    };
    return table;
}

} // namespace

void CTransferFileInfo::SetValue(const char* name, const char* value)
{
    // The base class and this table are both offered every column, whichever of them knows it.
    CFileInfo::SetValue(name, value);
    TransferFileInfoStoredFields().Read(*this, name, value);
}

void CTransferFileInfo::IncTransferBytes(std::uint64_t n)
{
    // The addition runs inside Update, under the field's lock; a separate get and set could lose
    // bytes counted by another thread in between.
    m_TransferBytes.Update([n](std::uint64_t& bytes) { bytes += n; });
}

void CTransferFileInfo::DecTransferBytes(std::uint64_t n)
{
    // The counter is unsigned, so n must not exceed it: 3 less 5 would wrap to a huge count.
    // ClearFileSlice takes off each slice's own total this way.
    m_TransferBytes.Update([n](std::uint64_t& bytes) { bytes -= n; });
}

bool CTransferFileInfo::IsTransferPass(bool value)
{
    // Exchange swaps and reads in one step, so when two threads pass true at once, just one sees
    // false as the previous value and gets true. Passing false lowers the flag and returns false.
    const bool previous = m_TransferPass.Exchange(value);
    return value && !previous;
}

void CTransferFileInfo::SetTotalTransferTime(std::int64_t milliseconds)
{
    // A stored 1500 becomes a duration of 1.5 seconds.
    m_TotalTransferTime.Set(boost::posix_time::milliseconds(milliseconds));
}

void CTransferFileInfo::SetFileTransferTime(std::int64_t milliseconds)
{
    m_FileTransferTime.Set(boost::posix_time::milliseconds(milliseconds));
}

void CTransferFileInfo::Clear()
{
    using Lock = std::unique_lock<CSharedWordMutex>;
    // Held together, taken in the record's lock order.
    Lock sliceSize(m_SliceSize.Mutex());
    // A new lock must go in at its place in the record's order. CheckSignalAttachFileCompleted,
    // for one, takes creation completed, then signalled, then the slice map; taking them here in
    // another order could deadlock with it.
    Lock creationCompleted(m_CreationSliceCompleted.Mutex());
    Lock started(m_TransferStart.Mutex());
    Lock shouldPass(m_IsShouldTransferPass.Mutex());
    Lock completed(m_TransferCompleted.Mutex());
    Lock cancelled(m_TransferCancel.Mutex());
    Lock failed(m_TransferError.Mutex());
    Lock passed(m_TransferPass.Mutex());
    Lock confirming(m_ConfirmError.Mutex());
    Lock fileInfoDone(m_GetFileInfoCompleted.Mutex());
    Lock signalled(m_SignalAttachFileCompleted.Mutex());
    Lock sliceMap(m_fileSliceMutex);
    Lock transferBytes(m_TransferBytes.Mutex());
    Lock completionSent(m_SendMFTCompletedFile.Mutex());

    // Nothing is written until every lock is held, so no thread holding one of them sees, say, a
    // zero byte count beside a slice map still full. The values are reached through ValueLocked
    // because their mutexes are already taken.
    m_SliceSize.ValueLocked() = 0;
    m_TransferBytes.ValueLocked() = 0;
    m_CreationSliceCompleted.ValueLocked() = false;
    m_IsShouldTransferPass.ValueLocked() = false;
    m_TransferStart.ValueLocked() = false;
    m_TransferCompleted.ValueLocked() = false;
    m_GetFileInfoCompleted.ValueLocked() = false;
    m_SignalAttachFileCompleted.ValueLocked() = false;
    m_TransferCancel.ValueLocked() = false;
    m_TransferError.ValueLocked() = false;
    m_TransferPass.ValueLocked() = false;
    m_ConfirmError.ValueLocked() = false;
    m_SendMFTCompletedFile.ValueLocked() = false;
    m_fileSlices.clear();
    // The remembered run end described slices that are now gone; the next search starts from byte
    // 0 again.
    ForgetSettledRunLocked();
}

void CTransferFileInfo::PrepareRetryTransfer()
{
    // Each flag is set on its own, so another thread may see some lowered and others not yet,
    // unlike in Clear. The byte counter and slice size stay as they are.
    SetCreatingFileSlice(false);
    SetTransferStart(false);
    // Lets CheckSignalAttachFileCompleted return true once more in the new attempt.
    SetSignalAttachFileCompleted(false);
    SetTransferCancel(false);
    SetTransferError(false);
    IsTransferPass(false);
    IsConfirmError(false);
    SetSendMFTCompletedFile(false);
    // Until this is set again, the checks for all slices being completed return false, even if
    // every slice in the map is done.
    SetCreationSliceCompleted(false);
}
