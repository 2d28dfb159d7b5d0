#include "engine/filemodel/TransferFileInfo.h"

#include <mutex>

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/StoredColumnValue.h"

void CTransferFileInfo::SetValue(const char* name, const char* value)
{
    CFileInfo::SetValue(name, value);
    if (name == nullptr || value == nullptr) {
        return;
    }
    if (IsColumn(name, TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME)) {
        SetNewFileName(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME)) {
        SetFolderName(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME)) {
        SetSliceSize(StoredSignedValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME)) {
        SetTransferBytes(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME)) {
        SetServerHost(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME)) {
        SetServerId(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME)) {
        SetServerGroupId(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME)) {
        SetServerLatitude(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME)) {
        SetServerLongitude(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME)) {
        SetTransferStart(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME)) {
        SetTransferCompleted(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME)) {
        SetTransferCancel(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME)) {
        SetTransferError(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME)) {
        SetSendMFTStartedFile(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME)) {
        SetSendMFTCompletedFile(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME)) {
        SetSignalAttachFileCompleted(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME)) {
        IsShouldTransferPass(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME)) {
        SetCustomValue(Utf8ToWide(value));
    } else if (IsColumn(name, TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME)) {
        IsFirstTransferCompleted(StoredFlagValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME)) {
        SetTotalTransferTime(StoredSignedValue(name, value));
    } else if (IsColumn(name, TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME)) {
        SetFileTransferTime(StoredSignedValue(name, value));
    }
}

void CTransferFileInfo::IncTransferBytes(std::uint64_t n)
{
    m_TransferBytes.Update([n](std::uint64_t& bytes) { bytes += n; });
}

void CTransferFileInfo::DecTransferBytes(std::uint64_t n)
{
    m_TransferBytes.Update([n](std::uint64_t& bytes) { bytes -= n; });
}

bool CTransferFileInfo::IsTransferPass(bool value)
{
    const bool previous = m_TransferPass.Exchange(value);
    return value && !previous;
}

void CTransferFileInfo::SetTotalTransferTime(std::int64_t milliseconds)
{
    m_TotalTransferTime.Set(boost::posix_time::milliseconds(milliseconds));
}

void CTransferFileInfo::SetFileTransferTime(std::int64_t milliseconds)
{
    m_FileTransferTime.Set(boost::posix_time::milliseconds(milliseconds));
}

void CTransferFileInfo::Clear()
{
    using Lock = std::unique_lock<std::shared_mutex>;
    // Held together, taken in the record's lock order.
    Lock sliceSize(m_SliceSize.Mutex());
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
}

void CTransferFileInfo::PrepareRetryTransfer()
{
    SetCreatingFileSlice(false);
    SetTransferStart(false);
    SetSignalAttachFileCompleted(false);
    SetTransferCancel(false);
    SetTransferError(false);
    IsTransferPass(false);
    IsConfirmError(false);
    SetSendMFTCompletedFile(false);
    SetCreationSliceCompleted(false);
}
