// The download file store ("transferDownloadFileInfo"): one row per file of
// a download, written again and again as the file progresses, counted and
// paged by the run that wrote it, read back when a file is restored and
// taken over from an earlier transfer that left the same file half done.
// Names, paths, URLs, maps and the row key are kept encrypted under the
// transfer id.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/StoredRow.h"

namespace {

bool IsDownloadFile(const CFileInfo& file)
{
    return dynamic_cast<const CDownloadFileInfo*>(&file) != nullptr;
}

// The written columns after the key. "isCompress" and
// "isFirstTransferCompleted" are not written: a new row holds NULL there,
// an existing one keeps its values.
FileColumns DownloadFileColumns()
{
    using R = CDownloadFileInfo;
    using F = FileColumnsOf<CDownloadFileInfo>;
    using T = FileColumnsOf<CTransferFileInfo>;
    return JoinColumns({
        {F::Secret(DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME, &R::GetDownloadFullPath)},
        FileIdentityColumns(),
        {T::Secret(TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME, &R::GetFolderName)},
        FileProgressColumns(),
        {
            F::Flag(DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME, &R::IsExecute),
            F::Flag(DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME, &R::GetFirstSchedule),
            F::Decimal(DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, &R::GetCreatedSliceSize),
            F::Secret(DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME, &R::GetDownloadPath),
            F::Secret(DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, &R::GetTolvaneFileName),
            F::Secret(DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME, &R::GetTolvaneFilePath),
            F::Text(DOWNLOADFILEINFO_PARTIAL_IDENTITY_COLUMN_NAME, &R::GetPartialIdentity),
            F::Text(DOWNLOADFILEINFO_VALIDATOR_COLUMN_NAME, &R::GetValidator),
            F::Decimal(DOWNLOADFILEINFO_VALIDATOR_RESTARTS_COLUMN_NAME, &R::GetValidatorRestarts),
            T::Secret(FILEINFO_YELINFO_COLUMN_NAME, &R::GetYelInfoToString),
            F::Flag(DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME, &R::IsTempFileSize),
            T::Milliseconds(TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME, &R::GetTotalTransferTime),
            T::Milliseconds(TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME, &R::GetFileTransferTime),
            T::Secret(TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME, &R::GetCustomValueToString),
            InsertIdColumn(),
        },
    });
}

// The row key under transfer id T: the encryption under T of the row id,
// the encrypted file name, the encrypted download path and the size, joined
// by "-". The inner parts are the texts the row stores in "fileName" and
// "downloadPath".
std::optional<std::string> DownloadFileRowKey(const std::string& transferId, const std::string& rowId,
                                              const CFileInfo& record)
{
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(&record);
    if (!download) {
        return std::nullopt;
    }
    const CDownloadFileInfo& file = *download;
    return CTransferInfoDBManager::EncryptText(
        transferId, rowId + "-" + CTransferInfoDBManager::EncryptText(transferId, file.GetFileName()) + "-" +
                        CTransferInfoDBManager::EncryptText(transferId, file.GetDownloadPath()) + "-" +
                        std::to_string(file.GetFileSize()));
}

// The record's own setter: SetValue takes no download folder.
void TakeDownloadPath(CFileInfo& record, const StoredRow& row)
{
    for (const StoredCell& cell : row) {
        if (cell.value && cell.name == DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME) {
            dynamic_cast<CDownloadFileInfo&>(record).SetDownloadPath(Utf8ToWide(*cell.value));
        }
    }
}

} // namespace

FileRowShape DownloadFileRowShape()
{
    return {TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME,
            "download file",
            DownloadFileColumns(),
            {},
            IsDownloadFile,
            DownloadFileRowKey,
            true,
            NewRecordOfRow<CDecryptFileInfo, CDownloadFileInfo>,
            TakeDownloadPath,
            ApplyRowInPlace<CDownloadFileInfo>,
            {FILEINFO_UNIQUE_ID_COLUMN_NAME, FILEINFO_IS_FOLDER_COLUMN_NAME,
             TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
             TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
             DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME, DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME,
             DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, DOWNLOADFILEINFO_PARTIAL_IDENTITY_COLUMN_NAME,
             DOWNLOADFILEINFO_VALIDATOR_COLUMN_NAME, DOWNLOADFILEINFO_VALIDATOR_RESTARTS_COLUMN_NAME,
             TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
             TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME,
             TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME}};
}

bool CTransferInfoDBManager::LoadDownloadFileInfoByRowId(const std::string& earlierTransferId,
                                                         const std::string& earlierRowId,
                                                         const std::shared_ptr<CFileInfo>& file)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    std::unique_ptr<SqliteConnection> db =
        file && IsDownloadFile(*file)
            ? OpenEarlierTransferStore(earlierTransferId, m_downloadFiles.FileName())
            : nullptr;
    return db &&
           m_downloadFileRows.ApplyRow(
               *db, earlierTransferId, earlierRowId,
               {TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
                TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME,
                DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME, DOWNLOADFILEINFO_PARTIAL_IDENTITY_COLUMN_NAME,
                DOWNLOADFILEINFO_VALIDATOR_COLUMN_NAME, DOWNLOADFILEINFO_VALIDATOR_RESTARTS_COLUMN_NAME},
               *file);
}

bool CTransferInfoDBManager::InsertDownloadFirstTransferCompleted(
    const std::string& transferId, const std::shared_ptr<CDownloadFileInfo>& file, bool completed)
{
    return m_downloadFileRows.SetFirstTransferCompleted(transferId, file, completed);
}
