// Two per-transfer file lists: the last-folder store (every file an upload
// with a last-folder watch handled) and the virtual-file store (entries a
// result report names without moving them as files of their own).
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/ConfigNames.h"
#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreStatements.h"
#include "engine/filemodel/StoredRow.h"
#include "engine/filemodel/TransferFileInfo.h"

namespace {

// Inserts, removes, counts and pages rows in two of the per-transfer stores. A method takes the
// registry's mutex, then looks up the transfer's connection, and gives false, zero, null or an
// empty list when that store is not open, so the matching create call has to come first. The
// connection belongs to the registry and is used under the lock, which keeps a close from taking
// it away in the middle of a statement. Last-folder text is encrypted with the transfer id, while
// virtual-file rows are written unencrypted and read back through LoadVirtualRows.
const std::string kVirtualTable = VIRTUALFILEINFO_TABLE_NAME;

// Virtual-file rows of a transfer in insertion order, as file records; a
// damaged row is logged and left out.
std::vector<std::shared_ptr<CTransferFileInfo>>
LoadVirtualRows(SqliteConnection& db, const std::string& transferId, std::int64_t offset, std::int64_t limit)
{
    // Ordering by _rowid_ keeps pages consistent from call to call; without it SQLite promises no
    // order, and a page could repeat or miss rows. The transfer id takes ?1, so the page clause
    // numbers its parameters from 2.
    static const std::string sql = "SELECT * FROM " + kVirtualTable + " WHERE " +
                                   TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = ?1 ORDER BY _rowid_" +
                                   PageClause(2) + ";";
    SqliteRows rows;
    std::vector<std::shared_ptr<CTransferFileInfo>> records;
    // A failed read gives the same empty list as a page past the end, so the caller cannot tell
    // the two apart.
    if (!SelectPage(db, sql, {transferId}, offset, limit, rows)) {
        return records;
    }
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        auto record = std::make_shared<CTransferFileInfo>();
        // The offset counts stored rows, not returned records: with offset 0, limit 3 and a
        // damaged second row, two records come back and the next page still starts at 3. A short
        // page is therefore no sign of the end.
        if (LoadFileInfoFromRow(*record, ToStoredRow(rows, i))) {
            records.push_back(std::move(record));
        }
    }
    return records;
}

} // namespace

// ---- Last-folder store ----

bool CTransferInfoDBManager::InsertLastFolderInfo(const std::string& transferId, const std::wstring& filePath,
                                                  const std::wstring& fileName, std::uint64_t fileSize,
                                                  const std::wstring& monitoringPath,
                                                  const std::wstring& monitoringUrl)
{
    std::unique_lock<std::shared_mutex> lock(m_lastFolders.Mutex());
    SqliteConnection* db = m_lastFolders.Find(transferId);
    if (!db) {
        return false;
    }
    static const std::vector<std::string> columns = {
        LASTFOLDER_FILEPATH_COLUMN_NAME,       LASTFOLDER_FILENAME_COLUMN_NAME,
        LASTFOLDER_FILESIZE_COLUMN_NAME,       LASTFOLDER_MONITORING_PATH_COLUMN_NAME,
        LASTFOLDER_MONITORING_URL_COLUMN_NAME, LASTFOLDER_TRANSFERID_COLUMN_NAME};
    // The encrypted path is the conflict key, so recording the same file again rewrites its row.
    // This rests on EncryptText giving the same result for the same transfer id and text.
    static const std::string sql =
        InsertSql(LASTFOLDER_TABLE_NAME, columns, LASTFOLDER_FILEPATH_COLUMN_NAME, columns);
    SqliteStatement insert = db->Prepare(sql);
    // Positions follow the order of the column list above, so the two have to change together. The
    // size goes through a signed 64-bit cast, which keeps values up to 2^63 - 1 as they are.
    insert.BindText(1, EncryptText(transferId, filePath))
        .BindText(2, EncryptText(transferId, fileName))
        .BindInteger(3, static_cast<std::int64_t>(fileSize))
        .BindText(4, EncryptText(transferId, monitoringPath))
        .BindText(5, EncryptText(transferId, monitoringUrl))
        .BindText(6, transferId);
    return RunLogged(insert);
}

bool CTransferInfoDBManager::RemoveLastFolderInfo(const std::string& transferId, const std::wstring& filePath)
{
    std::unique_lock<std::shared_mutex> lock(m_lastFolders.Mutex());
    SqliteConnection* db = m_lastFolders.Find(transferId);
    if (!db) {
        return false;
    }
    static const std::string sql = std::string("DELETE FROM ") + LASTFOLDER_TABLE_NAME + " WHERE " +
                                   LASTFOLDER_FILEPATH_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = db->Prepare(sql);
    // The stored path is ciphertext, so the path is encrypted with the same transfer id before it
    // is compared; the plain path would match no row.
    remove.BindText(1, EncryptText(transferId, filePath));
    // Deleting a path that has no row is a success in SQLite, so false means a store that is not
    // open or a statement that failed.
    return RunLogged(remove);
}

// ---- Virtual-file store ----

bool CTransferInfoDBManager::InsertVirutalFileInfo(const std::string& transferId, const std::string& uniqueId,
                                                   const std::string& rowId, const std::string& controlId,
                                                   const std::wstring& filePath, const std::wstring& fileName,
                                                   std::uint64_t fileSize, bool isFolder,
                                                   const std::wstring& yelInfo)
{
    std::unique_lock<std::shared_mutex> lock(m_virtualFiles.Mutex());
    SqliteConnection* db = m_virtualFiles.Find(transferId);
    if (!db) {
        return false;
    }
    static const std::vector<std::string> columns = {UUID_COLUMN_NAME,
                                                     FILEINFO_UNIQUE_ID_COLUMN_NAME,
                                                     TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME,
                                                     FILEINFO_CONTROL_ID_COLUMN_NAME,
                                                     FILEINFO_ROW_ID_COLUMN_NAME,
                                                     FILEINFO_FILENAME_COLUMN_NAME,
                                                     FILEINFO_FILEPATH_COLUMN_NAME,
                                                     FILEINFO_FILESIZE_COLUMN_NAME,
                                                     FILEINFO_IS_FOLDER_COLUMN_NAME,
                                                     FILEINFO_YELINFO_COLUMN_NAME};
    // On a repeated key the columns in the last list are refreshed, while the key and the transfer
    // id stay as first written.
    static const std::string sql = InsertSql(kVirtualTable, columns, UUID_COLUMN_NAME,
                                             {FILEINFO_UNIQUE_ID_COLUMN_NAME, FILEINFO_CONTROL_ID_COLUMN_NAME,
                                              FILEINFO_ROW_ID_COLUMN_NAME, FILEINFO_FILENAME_COLUMN_NAME,
                                              FILEINFO_FILEPATH_COLUMN_NAME, FILEINFO_FILESIZE_COLUMN_NAME,
                                              FILEINFO_IS_FOLDER_COLUMN_NAME, FILEINFO_YELINFO_COLUMN_NAME});
    const std::string path = WideToUtf8(filePath);
    const std::string size = std::to_string(fileSize);
    SqliteStatement insert = db->Prepare(sql);
    // The key is built from what identifies the entry: row id 7, path a/b.txt and size 120 give
    // "7-a/b.txt-120". Reporting the same entry again updates that row, but a changed size gives a
    // new key and so a second row.
    insert.BindText(1, rowId + "-" + path + "-" + size)
        .BindText(2, uniqueId)
        .BindText(3, transferId)
        .BindText(4, controlId)
        .BindText(5, rowId)
        .BindText(6, fileName)
        .BindText(7, path)
        .BindText(8, size)
        .BindInteger(9, isFolder ? 1 : 0)
        .BindText(10, yelInfo);
    return RunLogged(insert);
}

// Counts the whole table without filtering on the transfer id, relying on the store being the
// transfer's own. Damaged rows are counted too, so the result can be higher than the number of
// records the loaders return.
std::int32_t CTransferInfoDBManager::GetVirutalFileInfoCount(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_virtualFiles.Mutex());
    SqliteConnection* db = m_virtualFiles.Find(transferId);
    if (!db || transferId.empty()) {
        return 0;
    }
    SqliteStatement count = db->Prepare("SELECT count(*) FROM " + kVirtualTable + ";");
    return ReadCount(count);
}

// Reads a page of one row at a zero-based index. Null can mean a store that is not open, an index
// past the end, a failed read or a damaged row; the next row is not taken in place of a damaged
// one.
std::shared_ptr<CTransferFileInfo> CTransferInfoDBManager::LoadVirtualFileInfo(const std::string& transferId,
                                                                               std::int32_t index)
{
    std::shared_lock<std::shared_mutex> lock(m_virtualFiles.Mutex());
    SqliteConnection* db = m_virtualFiles.Find(transferId);
    if (!db) {
        return nullptr;
    }
    auto records = LoadVirtualRows(*db, transferId, index, 1);
    return records.empty() ? nullptr : records.front();
}

std::vector<std::shared_ptr<CTransferFileInfo>>
CTransferInfoDBManager::LoadVirtualFileInfo(const std::string& transferId, std::int32_t offset,
                                            std::int32_t limit)
{
    // A shared lock is enough for reading: loads can run side by side, while inserts and closes,
    // which lock exclusively, wait for them.
    std::shared_lock<std::shared_mutex> lock(m_virtualFiles.Mutex());
    SqliteConnection* db = m_virtualFiles.Find(transferId);
    if (!db) {
        return {};
    }
    return LoadVirtualRows(*db, transferId, offset, limit);
}
