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
#include "common/sqlite/SqliteTransaction.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreFileRows.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/StoredRow.h"

namespace {

const std::string kTable = TRANSFERFILEINFO_DOWNLOAD_TABLE_NAME;
const char* const kWhat = "download file";

// The columns a store writes, in this order; all but the key are rewritten
// when the row exists. "isCompress" and "isFirstTransferCompleted" are not
// written: a new row holds NULL there, an existing one keeps its values.
const std::vector<std::string>& WrittenColumns()
{
    static const std::vector<std::string> columns = {
        UUID_COLUMN_NAME,
        DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
        FILEINFO_UNIQUE_ID_COLUMN_NAME,
        TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME,
        FILEINFO_CONTROL_ID_COLUMN_NAME,
        FILEINFO_ROW_ID_COLUMN_NAME,
        FILEINFO_URL_COLUMN_NAME,
        FILEINFO_FILENAME_COLUMN_NAME,
        FILEINFO_FILEPATH_COLUMN_NAME,
        FILEINFO_FILESIZE_COLUMN_NAME,
        FILEINFO_INTEGRITY_COLUMN_NAME,
        FILEINFO_IS_FOLDER_COLUMN_NAME,
        FILEINFO_IS_CRYPT_COLUMN_NAME,
        FILEINFO_POSTDATA_COLUMN_NAME,
        TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
        TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
        TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME,
        TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME,
        TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME,
        TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
        TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME,
        DOWNLOADFILEINFO_EXECUTE_COLUMN_NAME,
        DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME,
        DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME,
        DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME,
        DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME,
        DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME,
        FILEINFO_YELINFO_COLUMN_NAME,
        DOWNLOADFILEINFO_IS_TEMP_SIZE_COLUMN_NAME,
        TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME,
        TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME,
        TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME,
        TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME,
    };
    return columns;
}

const std::string& UpsertSql()
{
    static const std::string sql = [] {
        const std::vector<std::string> updated(WrittenColumns().begin() + 1, WrittenColumns().end());
        return InsertSql(kTable, WrittenColumns(), UUID_COLUMN_NAME, updated);
    }();
    return sql;
}

// The row of the same file under an older key (another size, name, path or
// row id), which the new key replaces.
const std::string& RemoveOlderKeySql()
{
    static const std::string sql =
        "DELETE FROM " + kTable + " WHERE " + TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = ?1 AND " +
        FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2 AND " + UUID_COLUMN_NAME + " <> ?3;";
    return sql;
}

// The columns kept encrypted; a reader opens them with the transfer id.
const std::set<std::string>& EncryptedColumns()
{
    static const std::set<std::string> columns = {
        DOWNLOADFILEINFO_DOWNLOAD_FULL_PATH_COLUMN_NAME,
        FILEINFO_URL_COLUMN_NAME,
        FILEINFO_FILENAME_COLUMN_NAME,
        FILEINFO_FILEPATH_COLUMN_NAME,
        FILEINFO_POSTDATA_COLUMN_NAME,
        TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
        TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
        DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME,
        DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME,
        DOWNLOADFILEINFO_TOLVANE_FILE_PATH_COLUMN_NAME,
        FILEINFO_YELINFO_COLUMN_NAME,
        TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME,
    };
    return columns;
}

// The row key under transfer id T: the encryption under T of the row id,
// the encrypted file name, the encrypted download path and the size, joined
// by "-". The inner parts are the texts the row stores in "fileName" and
// "downloadPath".
std::string RowKey(const std::string& transferId, const std::string& rowId, const CDownloadFileInfo& file)
{
    return CTransferInfoDBManager::EncryptText(
        transferId, rowId + "-" + CTransferInfoDBManager::EncryptText(transferId, file.GetFileName()) + "-" +
                        CTransferInfoDBManager::EncryptText(transferId, file.GetDownloadPath()) + "-" +
                        std::to_string(file.GetFileSize()));
}

void BindFileRow(SqliteStatement& s, const std::string& key, const std::string& transferId,
                 const std::string& insertId, const CDownloadFileInfo& file)
{
    const auto secret = [&transferId](const auto& value) {
        return CTransferInfoDBManager::EncryptText(transferId, value);
    };
    const auto flag = [](bool value) { return static_cast<std::int64_t>(value ? 1 : 0); };
    s.BindText(1, key).BindText(2, secret(file.GetDownloadFullPath()));
    const int folder = BindFileIdentityColumns(s, 3, transferId, file);
    s.BindText(folder, secret(file.GetFolderName()));
    BindFileProgressColumns(s, folder + 1, file);
    s.BindInteger(30, flag(file.IsExecute()))
        .BindInteger(31, flag(file.GetFirstSchedule()))
        .BindText(32, std::to_string(file.GetCreatedSliceSize()))
        .BindText(33, secret(file.GetDownloadPath()))
        .BindText(34, secret(file.GetTolvaneFileName()))
        .BindText(35, secret(file.GetTolvaneFilePath()))
        .BindText(36, secret(file.GetYelInfoToString()))
        .BindInteger(37, flag(file.IsTempFileSize()))
        .BindInteger(38, StoredMilliseconds(file.GetTotalTransferTime()))
        .BindInteger(39, StoredMilliseconds(file.GetFileTransferTime()))
        .BindText(40, secret(file.GetCustomValueToString()))
        .BindText(41, insertId);
}

// Applies an opened row to a record in place, all or nothing: the row is
// tried on a scratch record first, so a damaged row (logged) leaves the
// record as it was.
bool ApplyRowInPlace(CFileInfo& file, const StoredRow& row)
{
    CDownloadFileInfo scratch;
    return LoadFileInfoFromRow(scratch, row) && LoadFileInfoFromRow(file, row);
}

// One new record per row, of the class the row's "isCrypt" names; damaged
// rows are logged and left out.
std::vector<std::shared_ptr<CFileInfo>> LoadRows(SqliteConnection& db, const std::string& transferId,
                                                 const std::string& insertId, std::int64_t offset,
                                                 std::int64_t limit)
{
    static const std::string sql = "SELECT * FROM " + kTable + " WHERE " +
                                   TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME + " = ?1 ORDER BY _rowid_" +
                                   PageClause(2) + ";";
    SqliteRows rows;
    std::vector<std::shared_ptr<CFileInfo>> records;
    if (!SelectPage(db, sql, insertId, offset, limit, rows)) {
        return records;
    }
    records.reserve(rows.rows.size());
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        StoredRow row = ToStoredRow(rows, i);
        if (!OpenStoredCells(transferId, EncryptedColumns(), kWhat, row)) {
            continue;
        }
        std::shared_ptr<CDownloadFileInfo> record;
        if (IsCryptRow(row)) {
            record = std::make_shared<CDecryptFileInfo>();
        } else {
            record = std::make_shared<CDownloadFileInfo>();
        }
        if (!LoadFileInfoFromRow(*record, row)) {
            continue;
        }
        for (const StoredCell& cell : row) {
            // The record's own setter: SetValue takes no download folder.
            if (cell.value && cell.name == DOWNLOADFILEINFO_DOWNLOAD_PATH_COLUMN_NAME) {
                record->SetDownloadPath(Utf8ToWide(*cell.value));
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace

bool CTransferInfoDBManager::InsertDownloadFileInfo(const std::string& transferId,
                                                    const std::string& insertId,
                                                    const std::shared_ptr<CFileInfo>& file)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    SqliteConnection* db = m_downloadFiles.Find(transferId);
    if (!db || !file) {
        return false;
    }
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(file.get());
    if (!download) {
        LogStoreError("Download file row not written: the record is no download file");
        return false;
    }
    const std::string key = RowKey(transferId, download->GetRowId(), *download);
    const std::string uniqueId = download->GetUniqueId();
    // A file whose key changed (its size became final, it was renamed or
    // moved) keeps one row: the row under its older key goes in the same
    // transaction, so counts, pages and a resume see the file once.
    SqliteTransaction transaction(*db);
    if (!transaction.IsActive()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    if (!uniqueId.empty()) {
        SqliteStatement remove = db->Prepare(RemoveOlderKeySql());
        remove.BindText(1, transferId).BindText(2, uniqueId).BindText(3, key);
        if (!RunLogged(remove, RemoveOlderKeySql())) {
            return false;
        }
    }
    SqliteStatement upsert = db->Prepare(UpsertSql());
    BindFileRow(upsert, key, transferId, insertId, *download);
    if (!RunLogged(upsert, UpsertSql())) {
        return false;
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    return true;
}

bool CTransferInfoDBManager::LoadDownloadFileInfoByTransferId(const std::string& transferId,
                                                              const std::shared_ptr<CFileInfo>& file)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    SqliteConnection* db = m_downloadFiles.Find(transferId);
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(file.get());
    if (!db || !download) {
        return false;
    }
    static const std::string sql =
        std::string("SELECT ") + FILEINFO_UNIQUE_ID_COLUMN_NAME + ", " + FILEINFO_IS_FOLDER_COLUMN_NAME +
        ", " + TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME + ", " + TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME +
        ", " + TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME + ", " +
        DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME + ", " + DOWNLOADFILEINFO_FIRST_SCHEDULE_COLUMN_NAME +
        ", " + DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME + " FROM " + kTable + " WHERE " +
        UUID_COLUMN_NAME + " = ?1 LIMIT 1;";
    SqliteStatement select = db->Prepare(sql);
    select.BindText(1, RowKey(transferId, download->GetRowId(), *download));
    SqliteRows rows;
    if (!ReadLogged(select, rows, sql) || rows.rows.empty()) {
        return false;
    }
    StoredRow row = ToStoredRow(rows, 0);
    return OpenStoredCells(transferId, EncryptedColumns(), kWhat, row) && ApplyRowInPlace(*file, row);
}

bool CTransferInfoDBManager::LoadDownloadFileInfoByRowId(const std::string& earlierTransferId,
                                                         const std::string& earlierRowId,
                                                         const std::shared_ptr<CFileInfo>& file)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    const auto* download = dynamic_cast<const CDownloadFileInfo*>(file.get());
    if (!download) {
        return false;
    }
    std::unique_ptr<SqliteConnection> db =
        OpenEarlierTransferStore(earlierTransferId, m_downloadFiles.FileName());
    if (!db) {
        return false;
    }
    static const std::string sql = std::string("SELECT ") + TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME + ", " +
                                   TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME + ", " +
                                   TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME + ", " +
                                   DOWNLOADFILEINFO_CREATED_SLICE_SIZE_COLUMN_NAME + ", " +
                                   DOWNLOADFILEINFO_TOLVANE_FILE_NAME_COLUMN_NAME + " FROM " + kTable +
                                   " WHERE " + UUID_COLUMN_NAME + " = ?1 LIMIT 1;";
    SqliteStatement select = db->Prepare(sql);
    select.BindText(1, RowKey(earlierTransferId, earlierRowId, *download));
    SqliteRows rows;
    if (!ReadLogged(select, rows, sql) || rows.rows.empty()) {
        return false;
    }
    StoredRow row = ToStoredRow(rows, 0);
    return OpenStoredCells(earlierTransferId, EncryptedColumns(), kWhat, row) && ApplyRowInPlace(*file, row);
}

std::shared_ptr<CFileInfo> CTransferInfoDBManager::LoadDownloadFileInfo(const std::string& transferId,
                                                                        const std::string& insertId,
                                                                        std::int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    SqliteConnection* db = m_downloadFiles.Find(transferId);
    if (!db) {
        return nullptr;
    }
    auto records = LoadRows(*db, transferId, insertId, index, 1);
    return records.empty() ? nullptr : records.front();
}

std::vector<std::shared_ptr<CFileInfo>>
CTransferInfoDBManager::LoadDownloadFileInfo(const std::string& transferId, const std::string& insertId,
                                             std::int32_t offset, std::int32_t limit)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    SqliteConnection* db = m_downloadFiles.Find(transferId);
    if (!db) {
        return {};
    }
    return LoadRows(*db, transferId, insertId, offset, limit);
}

std::int32_t CTransferInfoDBManager::GetDownloadFileInfoCount(const std::string& transferId,
                                                              const std::string& insertId)
{
    std::shared_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    SqliteConnection* db = m_downloadFiles.Find(transferId);
    if (!db || transferId.empty()) {
        return 0;
    }
    static const std::string sql =
        "SELECT count(*) FROM " + kTable + " WHERE " + TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME + " = ?1;";
    SqliteStatement count = db->Prepare(sql);
    count.BindText(1, insertId);
    return ReadCount(count);
}

bool CTransferInfoDBManager::InsertDownloadFirstTransferCompleted(
    const std::string& transferId, const std::shared_ptr<CDownloadFileInfo>& file, bool completed)
{
    std::unique_lock<std::shared_mutex> lock(m_downloadFiles.Mutex());
    SqliteConnection* db = m_downloadFiles.Find(transferId);
    if (!db || !file) {
        return false;
    }
    static const std::string sql = "UPDATE " + kTable + " SET " +
                                   TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME + " = ?2 WHERE " +
                                   UUID_COLUMN_NAME + " = ?1;";
    SqliteStatement update = db->Prepare(sql);
    update.BindText(1, RowKey(transferId, file->GetRowId(), *file)).BindInteger(2, completed ? 1 : 0);
    return RunLogged(update);
}
