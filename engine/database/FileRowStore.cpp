#include "engine/database/FileRowStore.h"

#include <cctype>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/constants/FileRecordNames.h"
#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteTransaction.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/database/TransferStoreRegistry.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/StoredRow.h"

namespace {

std::string Capitalised(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace

FileColumns FileIdentityColumns()
{
    using F = FileColumnsOf<CTransferFileInfo>;
    return {
        F::Text(FILEINFO_UNIQUE_ID_COLUMN_NAME, &CTransferFileInfo::GetUniqueId),
        {TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME,
         [](const FileRowSource& row) -> StoredColumnValue { return row.transferId; }},
        F::Text(FILEINFO_CONTROL_ID_COLUMN_NAME, &CTransferFileInfo::GetControlId),
        F::Text(FILEINFO_ROW_ID_COLUMN_NAME, &CTransferFileInfo::GetRowId),
        F::Secret(FILEINFO_URL_COLUMN_NAME, &CTransferFileInfo::GetUrlToString),
        F::Secret(FILEINFO_FILENAME_COLUMN_NAME, &CTransferFileInfo::GetFileName),
        F::Secret(FILEINFO_FILEPATH_COLUMN_NAME, &CTransferFileInfo::GetFilePath),
        F::Decimal<std::uint64_t>(FILEINFO_FILESIZE_COLUMN_NAME, &CTransferFileInfo::GetFileSize),
        F::Text(FILEINFO_INTEGRITY_COLUMN_NAME, &CTransferFileInfo::GetIntegrity),
        F::Flag(FILEINFO_IS_FOLDER_COLUMN_NAME, &CTransferFileInfo::IsFolder),
        F::Flag(FILEINFO_IS_CRYPT_COLUMN_NAME, &CTransferFileInfo::IsCrypt),
        F::Secret(FILEINFO_POSTDATA_COLUMN_NAME, &CTransferFileInfo::GetPostDataToString),
        F::Secret(TRANSFERFILEINFO_NEWFILENAME_COLUMN_NAME, &CTransferFileInfo::GetNewFileName),
    };
}

FileColumns FileProgressColumns()
{
    using F = FileColumnsOf<CTransferFileInfo>;
    return {
        F::Decimal(TRANSFERFILEINFO_SLICESIZE_COLUMN_NAME, &CTransferFileInfo::GetSliceSize),
        F::Decimal(TRANSFERFILEINFO_TRANSFER_BYTES_COLUMN_NAME, &CTransferFileInfo::GetTransferBytes),
        F::Text(TRANSFERFILEINFO_SERVER_HOST_COLUMN_NAME, &CTransferFileInfo::GetServerHost),
        F::Text(TRANSFERFILEINFO_SERVER_ID_COLUMN_NAME, &CTransferFileInfo::GetServerId),
        F::Text(TRANSFERFILEINFO_SERVER_GROUP_ID_COLUMN_NAME, &CTransferFileInfo::GetServerGroupId),
        F::Text(TRANSFERFILEINFO_SERVER_LATITUDE_COLUMN_NAME, &CTransferFileInfo::GetServerLatitude),
        F::Text(TRANSFERFILEINFO_SERVER_LONGITUDE_COLUMN_NAME, &CTransferFileInfo::GetServerLongitude),
        F::Flag(TRANSFERFILEINFO_IS_TRANSFER_START_COLUMN_NAME, &CTransferFileInfo::IsTransferStart),
        F::Flag(TRANSFERFILEINFO_IS_TRANSFER_COMPLETED_COLUMN_NAME, &CTransferFileInfo::IsTransferCompleted),
        F::Flag(TRANSFERFILEINFO_IS_TRANSFER_CANCEL_COLUMN_NAME, &CTransferFileInfo::IsTransferCancel),
        F::Flag(TRANSFERFILEINFO_IS_TRANSFER_ERROR_COLUMN_NAME, &CTransferFileInfo::IsTransferError),
        F::Flag(TRANSFERFILEINFO_IS_SEND_MFT_STARTED_FILE_COLUMN_NAME,
                &CTransferFileInfo::IsSendMFTStartedFile),
        F::Flag(TRANSFERFILEINFO_IS_SEND_MFT_COMPLETED_FILE_COLUMN_NAME,
                &CTransferFileInfo::IsSendMFTCompletedFile),
    };
}

FileColumn InsertIdColumn()
{
    return {TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME,
            [](const FileRowSource& row) -> StoredColumnValue { return row.insertId; }};
}

FileColumns JoinColumns(std::vector<FileColumns> runs)
{
    FileColumns joined;
    for (FileColumns& run : runs)
        joined.insert(joined.end(), std::make_move_iterator(run.begin()), std::make_move_iterator(run.end()));
    return joined;
}

FileRowStore::FileRowStore(TransferStoreRegistry& registry, FileRowShape shape)
    : m_registry(registry), m_shape(std::move(shape)),
      m_removeOlderKeySql("DELETE FROM " + m_shape.table + " WHERE " +
                          TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = ?1 AND " +
                          FILEINFO_UNIQUE_ID_COLUMN_NAME + " = ?2 AND " + UUID_COLUMN_NAME + " <> ?3;"),
      m_fileRowThereSql("SELECT 1 FROM " + m_shape.table + " WHERE " + UUID_COLUMN_NAME + " = ?1 AND " +
                        FILEINFO_UNIQUE_ID_COLUMN_NAME + " IS ?2;"),
      m_firstTransferCompletedSql("UPDATE " + m_shape.table + " SET " +
                                  TRANSFERFILEINFO_IS_FIRST_TRANSFER_COMPLETED_COLUMN_NAME + " = ?2 WHERE " +
                                  UUID_COLUMN_NAME + " = ?1;"),
      m_takeIntoRunSql("UPDATE " + m_shape.table + " SET " + TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME +
                       " = ?2 WHERE " + UUID_COLUMN_NAME + " = ?1 AND " +
                       TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME + " IS NOT ?2;"),
      m_pageSql("SELECT * FROM " + m_shape.table + " WHERE " + TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME +
                " = ?1 ORDER BY _rowid_" + PageClause(2) + ";"),
      m_countSql("SELECT count(*) FROM " + m_shape.table + " WHERE " +
                 TRANSFERFILEINFO_INSERT_ID_COLUMN_NAME + " = ?1;"),
      m_everyRunPageSql("SELECT * FROM " + m_shape.table + " WHERE " +
                        TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = ?1 ORDER BY _rowid_" + PageClause(2) +
                        ";"),
      m_everyRunCountSql("SELECT count(*) FROM " + m_shape.table + " WHERE " +
                         TRANSFERFILEINFO_TRANSFERID_COLUMN_NAME + " = ?1;")
{
    std::vector<std::string> written = {UUID_COLUMN_NAME};
    std::vector<std::string> updated;
    // The update in place binds the parameters the upsert binds, by number:
    // the key first, then each column's value. It leaves out the unique id,
    // which the row found in place has already.
    std::string set;
    for (std::size_t i = 0; i < m_shape.columns.size(); ++i) {
        const FileColumn& column = m_shape.columns[i];
        const std::string parameter = "?" + std::to_string(i + 2);
        written.push_back(column.name);
        if (column.secret)
            m_encryptedColumns.insert(column.name);
        if (m_shape.keptColumns.count(column.name) != 0)
            continue;
        updated.push_back(column.name);
        if (column.name == std::string(FILEINFO_UNIQUE_ID_COLUMN_NAME))
            continue;
        set += (set.empty() ? "" : ", ") + std::string(column.name) + " = " + parameter;
        m_inPlaceColumns.push_back(i);
    }
    m_upsertSql = InsertSql(m_shape.table, written, UUID_COLUMN_NAME, updated);
    if (m_shape.replacesOlderKey && !set.empty())
        m_inPlaceSql = "UPDATE " + m_shape.table + " SET " + set + " WHERE " + UUID_COLUMN_NAME + " = ?1;";
}

bool FileRowStore::Insert(const std::string& transferId, const std::string& insertId,
                          const std::shared_ptr<CFileInfo>& file)
{
    if (!file) {
        return false;
    }
    // The row's values are read when the write runs, under the lock, so that
    // rows are stored in the order their records were read.
    return m_registry.WriteJoined(transferId, [&](SqliteConnection& db) {
        const std::optional<std::string> key = m_shape.rowKey(transferId, file->GetRowId(), *file);
        if (!key || !m_shape.writable(*file)) {
            LogStoreError(Capitalised(m_shape.what) + " row not written: the record is no " + m_shape.what);
            return false;
        }
        return WriteRow(db, *key, transferId, insertId, *file);
    });
}

bool FileRowStore::Upsert(SqliteConnection& db, const std::string& key, const std::string& transferId,
                          const std::string& insertId, const CFileInfo& file, bool rowThere) const
{
    const FileRowSource row{dynamic_cast<const CTransferFileInfo&>(file), transferId, insertId};
    std::vector<StoredColumnValue> values;
    values.reserve(m_shape.columns.size());
    for (const FileColumn& column : m_shape.columns) {
        StoredColumnValue value = column.value(row);
        const auto* text = std::get_if<std::string>(&value);
        if (column.secret && text)
            value = CTransferInfoDBManager::EncryptText(transferId, *text);
        values.push_back(std::move(value));
    }
    // The file's row under the key is rewritten in place: an upsert would
    // try an insert first, and would write the unique-id index entry again
    // although it stays the same, a page more in the log at every commit.
    if (rowThere && !m_inPlaceSql.empty()) {
        // The values outlive the statement: bound without copies.
        SqliteStatement update = db.Prepare(m_inPlaceSql);
        update.BindHeldText(1, key);
        for (const std::size_t column : m_inPlaceColumns)
            BindHeldColumnValue(update, static_cast<int>(column) + 2, values[column]);
        return RunLogged(update, m_inPlaceSql);
    }
    SqliteStatement upsert = db.Prepare(m_upsertSql);
    upsert.BindHeldText(1, key);
    for (std::size_t column = 0; column < values.size(); ++column)
        BindHeldColumnValue(upsert, static_cast<int>(column) + 2, values[column]);
    return RunLogged(upsert, m_upsertSql);
}

bool FileRowStore::WriteRow(SqliteConnection& db, const std::string& key, const std::string& transferId,
                            const std::string& insertId, const CFileInfo& file)
{
    const std::string uniqueId = file.GetUniqueId();
    bool rowThere = false;
    if (m_shape.replacesOlderKey && !uniqueId.empty()) {
        SqliteStatement remove = db.Prepare(m_removeOlderKeySql);
        remove.BindText(1, transferId).BindText(2, uniqueId).BindText(3, key);
        if (!RunLogged(remove, m_removeOlderKeySql)) {
            return false;
        }
        // Its row under this key, if there is one, is rewritten where it is.
        SqliteStatement there = db.Prepare(m_fileRowThereSql);
        there.BindText(1, key).BindText(2, uniqueId);
        const SqliteStatement::StepResult step = there.Step();
        if (step == SqliteStatement::StepResult::Error) {
            LogStoreError(m_fileRowThereSql, there.ErrorMessage());
            return false;
        }
        rowThere = step == SqliteStatement::StepResult::Row;
    }
    return Upsert(db, key, transferId, insertId, file, rowThere);
}

bool FileRowStore::InsertMany(const std::string& transferId, const std::string& insertId,
                              const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    return m_registry.WriteInOneTransaction(transferId, [&](SqliteConnection& db) {
        for (const std::shared_ptr<CFileInfo>& file : files) {
            const std::optional<std::string> key =
                file ? m_shape.rowKey(transferId, file->GetRowId(), *file) : std::nullopt;
            if (!key || !m_shape.writable(*file)) {
                LogStoreError(Capitalised(m_shape.what) + " row not written: the record is no " +
                              m_shape.what);
                return false;
            }
            if (!WriteRow(db, *key, transferId, insertId, *file)) {
                return false;
            }
        }
        return true;
    });
}

bool FileRowStore::SetFirstTransferCompleted(const std::string& transferId,
                                             const std::shared_ptr<CFileInfo>& file, bool completed)
{
    std::unique_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    const std::optional<std::string> key =
        file ? m_shape.rowKey(transferId, file->GetRowId(), *file) : std::nullopt;
    if (!db || !key) {
        return false;
    }
    SqliteStatement update = db->Prepare(m_firstTransferCompletedSql);
    update.BindText(1, *key).BindInteger(2, completed ? 1 : 0);
    return RunLogged(update, m_firstTransferCompletedSql);
}

bool FileRowStore::TakeIntoRun(const std::string& transferId, const std::string& insertId,
                               const std::shared_ptr<CFileInfo>& file)
{
    if (!file) {
        return false;
    }
    // Joined with the run's other writes: a resumed run of many files takes
    // up a row for each of them.
    return m_registry.WriteJoined(transferId, [&](SqliteConnection& db) {
        const std::optional<std::string> key = m_shape.rowKey(transferId, file->GetRowId(), *file);
        if (!key) {
            return false;
        }
        SqliteStatement update = db.Prepare(m_takeIntoRunSql);
        update.BindText(1, *key).BindText(2, insertId);
        return RunLogged(update, m_takeIntoRunSql);
    });
}

bool FileRowStore::Refresh(const std::string& transferId, const std::shared_ptr<CFileInfo>& file)
{
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db || !file) {
        return false;
    }
    return ApplyRow(*db, transferId, file->GetRowId(), m_shape.refreshColumns, *file);
}

bool FileRowStore::ApplyRow(SqliteConnection& db, const std::string& transferId, const std::string& rowId,
                            const std::vector<std::string>& columns, CFileInfo& file) const
{
    const std::optional<std::string> key = m_shape.rowKey(transferId, rowId, file);
    if (!key) {
        return false;
    }
    std::string names;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
    }
    const std::string sql =
        "SELECT " + names + " FROM " + m_shape.table + " WHERE " + UUID_COLUMN_NAME + " = ?1 LIMIT 1;";
    SqliteStatement select = db.Prepare(sql);
    select.BindText(1, *key);
    SqliteRows rows;
    if (!ReadLogged(select, rows, sql) || rows.rows.empty()) {
        return false;
    }
    StoredRow row = ToStoredRow(rows, 0);
    return OpenStoredCells(transferId, m_encryptedColumns, m_shape.what, row) && m_shape.applyRow(file, row);
}

std::shared_ptr<CFileInfo> FileRowStore::LoadAt(const std::string& transferId, const std::string& insertId,
                                                std::int32_t index)
{
    const std::vector<std::shared_ptr<CFileInfo>> records = LoadPage(transferId, insertId, index, 1);
    return records.empty() ? nullptr : records.front();
}

// One new record per row, of the class the row names; damaged rows are
// logged and left out.
std::vector<std::shared_ptr<CFileInfo>> FileRowStore::LoadPage(const std::string& transferId,
                                                               const std::string& insertId,
                                                               std::int32_t offset, std::int32_t limit)
{
    return LoadRows(transferId, m_pageSql, {insertId}, offset, limit);
}

std::vector<std::shared_ptr<CFileInfo>>
FileRowStore::LoadEveryRunPage(const std::string& transferId, std::int32_t offset, std::int32_t limit)
{
    return LoadRows(transferId, m_everyRunPageSql, {transferId}, offset, limit);
}

std::int32_t FileRowStore::CountEveryRun(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db || transferId.empty()) {
        return 0;
    }
    SqliteStatement count = db->Prepare(m_everyRunCountSql);
    count.BindText(1, transferId);
    return ReadCount(count);
}

std::vector<std::shared_ptr<CFileInfo>> FileRowStore::LoadEveryRunPage(SqliteConnection& db,
                                                                       const std::string& transferId,
                                                                       std::int32_t offset,
                                                                       std::int32_t limit) const
{
    return LoadRows(db, transferId, m_everyRunPageSql, {transferId}, offset, limit);
}

std::vector<std::shared_ptr<CFileInfo>> FileRowStore::LoadRows(const std::string& transferId,
                                                               const std::string& sql,
                                                               const std::vector<std::string>& keys,
                                                               std::int32_t offset, std::int32_t limit)
{
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db)
        return {};
    return LoadRows(*db, transferId, sql, keys, offset, limit);
}

std::vector<std::shared_ptr<CFileInfo>>
FileRowStore::LoadRows(SqliteConnection& db, const std::string& transferId, const std::string& sql,
                       const std::vector<std::string>& keys, std::int32_t offset, std::int32_t limit) const
{
    SqliteRows rows;
    std::vector<std::shared_ptr<CFileInfo>> records;
    if (!SelectPage(db, sql, keys, offset, limit, rows)) {
        return records;
    }
    records.reserve(rows.rows.size());
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        StoredRow row = TakeStoredRow(rows, i);
        if (!OpenStoredCells(transferId, m_encryptedColumns, m_shape.what, row)) {
            continue;
        }
        std::shared_ptr<CFileInfo> record = m_shape.newRecord(row);
        if (!LoadFileInfoFromRow(*record, row)) {
            continue;
        }
        if (m_shape.completeRecord) {
            m_shape.completeRecord(*record, row);
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::int32_t FileRowStore::Count(const std::string& transferId, const std::string& insertId)
{
    std::shared_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db || transferId.empty()) {
        return 0;
    }
    SqliteStatement count = db->Prepare(m_countSql);
    count.BindText(1, insertId);
    return ReadCount(count);
}

bool FileRowStore::RemoveAll(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_registry.Mutex());
    SqliteConnection* db = m_registry.Find(transferId);
    if (!db) {
        return false;
    }
    const std::string sql = "DELETE FROM " + m_shape.table + ";";
    SqliteStatement remove = db->Prepare(sql);
    return RunLogged(remove, sql);
}
