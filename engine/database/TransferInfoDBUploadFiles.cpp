// The upload file store ("transferUploadFileInfo"): one row per file of an
// upload, written whenever the engine reports a change of the file and read
// back when the upload is retried or reported on.
#include "engine/database/TransferInfoDBManager.h"

#include <mutex>
#include <shared_mutex>

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace {

// The written columns after the key; the size of encrypted content only for
// an encrypted file.
FileColumns UploadFileColumns()
{
    using R = CUploadFileInfo;
    using F = FileColumnsOf<CUploadFileInfo>;
    using T = FileColumnsOf<CTransferFileInfo>;
    return JoinColumns({
        FileIdentityColumns(),
        FileProgressColumns(),
        {
            T::Flag(TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
                    &R::IsSignalAttachFileCompleted),
            T::Secret(TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, &R::GetFolderName),
            F::Text(UPLOADFILEINFO_DROPID_COLUMN_NAME, &R::GetDropId),
            F::Secret(UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, &R::GetServerFilePath),
            F::Secret(UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, &R::GetRootFolderName),
            F::Text(UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, &R::GetUploadId),
            F::Signed(UPLOADFILEINFO_SOURCE_MODIFICATION_TIME_COLUMN_NAME, &R::GetLocalModificationTime),
            F::Signed(UPLOADFILEINFO_SOURCE_CHANGE_TIME_COLUMN_NAME, &R::GetSourceChangeTime),
            F::Signed(UPLOADFILEINFO_SOURCE_INODE_COLUMN_NAME, &R::GetSourceInode),
            T::Secret(TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, &R::GetCustomValueToString),
            T::Flag(TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME, &R::IsShouldTransferPass),
            T::Flag(TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME, &R::IsTransferPass),
            T::Milliseconds(TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME, &R::GetTotalTransferTime),
            T::Milliseconds(TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME, &R::GetFileTransferTime),
            T::Secret(FILEINFO_YELINFO_COLUMN_NAME, &R::GetYelInfoToString),
            {ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME,
             [](const FileRowSource& row) -> StoredColumnValue {
                 const auto* encrypted = dynamic_cast<const CEncryptFileInfo*>(&row.file);
                 return static_cast<std::int64_t>(
                     row.file.IsCrypt() && encrypted ? encrypted->GetEncryptFileSize() : 0);
             }},
            InsertIdColumn(),
        },
    });
}

// The row key: row id, encrypted path and size.
std::optional<std::string> UploadFileRowKey(const std::string& transferId, const std::string& rowId,
                                            const CFileInfo& file)
{
    return rowId + "-" + CTransferInfoDBManager::EncryptText(transferId, file.GetFilePath()) + "-" +
           std::to_string(file.GetFileSize());
}

bool IsUploadFile(const CFileInfo& file)
{
    return dynamic_cast<const CUploadFileInfo*>(&file) != nullptr;
}

} // namespace

std::vector<std::shared_ptr<CFileInfo>>
CTransferInfoDBManager::ReadEveryRunUploadFileInfo(const std::string& transferId, std::int32_t offset,
                                                   std::int32_t limit)
{
    std::shared_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    if (SqliteConnection* open = m_uploadFiles.Find(transferId))
        return m_uploadFileRows.LoadEveryRunPage(*open, transferId, offset, limit);
    const std::unique_ptr<SqliteConnection> db =
        OpenEarlierTransferStore(transferId, m_uploadFiles.FileName());
    if (!db)
        return {};
    return m_uploadFileRows.LoadEveryRunPage(*db, transferId, offset, limit);
}

FileRowShape UploadFileRowShape()
{
    // An existing row keeps the transfer id it was written with.
    return {TRANSFERFILEINFO_UPLOAD_TABLE_NAME,
            "upload file",
            UploadFileColumns(),
            {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME},
            IsUploadFile,
            UploadFileRowKey,
            false,
            NewRecordOfRow<CEncryptFileInfo, CUploadFileInfo>,
            nullptr,
            ApplyRowInPlace<CUploadFileInfo>,
            {FILEINFO_UNIQUE_ID_COLUMN_NAME, TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
             UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME,
             TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
             TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
             TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME,
             TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME,
             TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
             TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME,
             TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME, UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME,
             UPLOADFILEINFO_SOURCE_MODIFICATION_TIME_COLUMN_NAME,
             UPLOADFILEINFO_SOURCE_CHANGE_TIME_COLUMN_NAME, UPLOADFILEINFO_SOURCE_INODE_COLUMN_NAME}};
}
