// The upload file store ("transferUploadFileInfo"): one row per file of an
// upload, written whenever the engine reports a change of the file and read
// back when the upload is retried or reported on.
#include "engine/database/TransferInfoDBManager.h"

#include <set>

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreFileRows.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/records/StoredValueText.h"

namespace {

const std::string kTable = TRANSFERFILEINFO_UPLOAD_TABLE_NAME;

// The columns a write gives, in this order; all but the key and the
// transfer id are rewritten when the row exists.
const std::vector<std::string>& WrittenColumns()
{
    static const std::vector<std::string> columns = {
        UUID_COLUMN_NAME,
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
        TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME,
        TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
        UPLOADFILEINFO_DROPID_COLUMN_NAME,
        UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME,
        UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME,
        UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME,
        TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME,
        TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME,
        TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME,
        TRANSFERFILEINFO_TOTAL_TRANSFER_TIME_COLUMN_NAME,
        TRANSFERFILEINFO_FILE_TRANSFER_TIME_COLUMN_NAME,
        FILEINFO_YELINFO_COLUMN_NAME,
        ENCRYPTFILEINFO_ENCRYPT_FILESIZE_COLUMN_NAME,
        TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME,
    };
    return columns;
}

const std::string& UpsertSql()
{
    static const std::string sql = [] {
        std::vector<std::string> updated;
        for (const std::string& column : WrittenColumns()) {
            if (column != UUID_COLUMN_NAME && column != TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME) {
                updated.push_back(column);
            }
        }
        return InsertSql(kTable, WrittenColumns(), UUID_COLUMN_NAME, updated);
    }();
    return sql;
}

// The columns kept encrypted; a reader opens them with the transfer id.
const std::set<std::string>& EncryptedColumns()
{
    static const std::set<std::string> columns = {
        FILEINFO_URL_COLUMN_NAME,
        FILEINFO_FILENAME_COLUMN_NAME,
        FILEINFO_FILEPATH_COLUMN_NAME,
        FILEINFO_POSTDATA_COLUMN_NAME,
        TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME,
        TRANSFERFILEINFO_FOLDERNAME_COLUMN_NAME,
        UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME,
        UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME,
        TRANSFERFILEINFO_CUSTOMVALUE_COLUMN_NAME,
        FILEINFO_YELINFO_COLUMN_NAME,
    };
    return columns;
}

// The row key: row id, encrypted path and size.
std::string RowKey(const std::string& transferId, const CFileInfo& file)
{
    return file.GetRowId() + "-" + CTransferInfoDBManager::EncryptText(transferId, file.GetFilePath()) + "-" +
           std::to_string(file.GetFileSize());
}

void BindFileRow(SqliteStatement& s, const std::string& transferId, const std::string& insertId,
                 const CUploadFileInfo& file)
{
    const auto secret = [&transferId](const auto& value) { return CTransferInfoDBManager::EncryptText(transferId, value); };
    const auto flag = [](bool value) { return static_cast<std::int64_t>(value ? 1 : 0); };
    const auto* encrypted = dynamic_cast<const CEncryptFileInfo*>(&file);
    const std::uint64_t encryptedSize = file.IsCrypt() && encrypted ? encrypted->GetEncryptFileSize() : 0;
    s.BindText(1, RowKey(transferId, file));
    const int progress = BindFileIdentityColumns(s, 2, transferId, file);
    BindFileProgressColumns(s, progress, file);
    s.BindInteger(28, flag(file.IsSignalAttachFileCompleted()))
        .BindText(29, secret(file.GetFolderName()))
        .BindText(30, file.GetDropId())
        .BindText(31, secret(file.GetServerFilePath()))
        .BindText(32, secret(file.GetRootFolderName()))
        .BindText(33, file.GetUploadId())
        .BindText(34, secret(file.GetCustomValueToString()))
        .BindInteger(35, flag(file.IsShouldTransferPass()))
        .BindInteger(36, flag(file.IsTransferPass()))
        .BindInteger(37, StoredMilliseconds(file.GetTotalTransferTime()))
        .BindInteger(38, StoredMilliseconds(file.GetFileTransferTime()))
        .BindText(39, secret(file.GetYelInfoToString()))
        .BindInteger(40, static_cast<std::int64_t>(encryptedSize))
        .BindText(41, insertId);
}

// A result row with its encrypted cells opened; false (logged) when one
// does not open, so that the row is left out.
bool OpenRow(const std::string& transferId, const SqliteRows& rows, std::size_t index, StoredRow& row)
{
    row = ToStoredRow(rows, index);
    return OpenStoredCells(transferId, EncryptedColumns(), "upload file", row);
}

// An encrypted upload record for a row of encrypted content, else a plain
// upload record.
std::shared_ptr<CFileInfo> NewRecordFor(const StoredRow& row)
{
    if (IsCryptRow(row)) {
        return std::make_shared<CEncryptFileInfo>();
    }
    return std::make_shared<CUploadFileInfo>();
}

std::vector<std::shared_ptr<CFileInfo>> LoadRows(SqliteConnection& db, const std::string& transferId,
                                                 const std::string& insertId, std::int64_t offset,
                                                 std::int64_t limit)
{
    static const std::string sql = "SELECT * FROM " + kTable + " WHERE " + TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME +
                                   " = ?1 ORDER BY _rowid_" + PageClause(2) + ";";
    SqliteRows rows;
    std::vector<std::shared_ptr<CFileInfo>> records;
    if (!SelectPage(db, sql, insertId, offset, limit, rows)) {
        return records;
    }
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        StoredRow row;
        if (!OpenRow(transferId, rows, i, row)) {
            continue;
        }
        std::shared_ptr<CFileInfo> record = NewRecordFor(row);
        if (LoadFileInfoFromRow(*record, row)) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

} // namespace

bool CTransferInfoDBManager::InsertUploadFileInfo(const std::string& transferId, const std::string& insertId,
                                                  const std::shared_ptr<CFileInfo>& file)
{
    std::unique_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db || !file) {
        return false;
    }
    const auto* upload = dynamic_cast<const CUploadFileInfo*>(file.get());
    if (!upload) {
        LogStoreError("Upload file row not written: the record is no upload file");
        return false;
    }
    SqliteStatement upsert = db->Prepare(UpsertSql());
    BindFileRow(upsert, transferId, insertId, *upload);
    return RunLogged(upsert);
}

bool CTransferInfoDBManager::RemoveUploadFileInfo(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db) {
        return false;
    }
    SqliteStatement remove = db->Prepare("DELETE FROM " + kTable + ";");
    return RunLogged(remove);
}

bool CTransferInfoDBManager::InsertUploadFirstTransferCompleted(const std::string& transferId,
                                                                const std::shared_ptr<CFileInfo>& file,
                                                                bool completed)
{
    std::unique_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db || !file) {
        return false;
    }
    static const std::string sql = "UPDATE " + kTable + " SET " +
                                   TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME + " = ?2 WHERE " +
                                   UUID_COLUMN_NAME + " = ?1;";
    SqliteStatement update = db->Prepare(sql);
    update.BindText(1, RowKey(transferId, *file)).BindInteger(2, completed ? 1 : 0);
    return RunLogged(update);
}

bool CTransferInfoDBManager::LoadUploadFileInfo(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
{
    std::shared_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db || !file) {
        return false;
    }
    static const std::string sql =
        std::string("SELECT ") + FILEINFO_UNIQUE_ID_COLUMN_NAME + ", " + TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME +
        ", " + UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME + ", " + TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_SIGNAL_ATTACH_FILE_COMPLETED_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_SHOULD_TRANSFER_PASS_COLUMN_NAME + ", " + TRANSFERFILEINFO_IS_TRANSFER_PASS_COLUMN_NAME +
        ", " + TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME + ", " +
        TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME + ", " + UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME +
        " FROM " + kTable + " WHERE " + UUID_COLUMN_NAME + " = ?1 LIMIT 1;";
    SqliteStatement select = db->Prepare(sql);
    select.BindText(1, RowKey(transferId, *file));
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty()) {
        return false;
    }
    StoredRow row;
    return OpenRow(transferId, rows, 0, row) && LoadFileInfoFromRow(*file, row);
}

std::shared_ptr<CFileInfo> CTransferInfoDBManager::LoadUploadFileInfo(const std::string& transferId,
                                                                      const std::string& insertId,
                                                                      std::int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db) {
        return nullptr;
    }
    auto records = LoadRows(*db, transferId, insertId, index, 1);
    return records.empty() ? nullptr : records.front();
}

std::vector<std::shared_ptr<CFileInfo>> CTransferInfoDBManager::LoadUploadFileInfo(const std::string& transferId,
                                                                                   const std::string& insertId,
                                                                                   std::int32_t offset,
                                                                                   std::int32_t limit)
{
    std::shared_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db) {
        return {};
    }
    return LoadRows(*db, transferId, insertId, offset, limit);
}

std::int32_t CTransferInfoDBManager::GetUploadFileInfoCount(const std::string& transferId,
                                                           const std::string& insertId)
{
    std::shared_lock<std::shared_mutex> lock(m_uploadFiles.Mutex());
    SqliteConnection* db = m_uploadFiles.Find(transferId);
    if (!db || transferId.empty()) {
        return 0;
    }
    static const std::string sql =
        "SELECT count(*) FROM " + kTable + " WHERE " + TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME + " = ?1;";
    SqliteStatement count = db->Prepare(sql);
    count.BindText(1, insertId);
    return ReadCount(count);
}
