// The base store: stored transfer requests, their flags and the
// duplicate-file answers, in the file "transferInfo".
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteTransaction.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/records/StoredValueText.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoStorage.h"

namespace {

const std::string kBaseTable = TRANSFERBASEINFO_TABLE_NAME;
const std::string kActivateTable = TRANSFERINFO_TABLE_NAME;
const std::string kDuplicationTable = DUPLICATIONINFO_TABLE_NAME;
const std::string kTransferId = TRANSFERBASEINFO_TRANSFERID_COLUMN_NAME;

std::string SelectAllById(const std::string& table)
{
    return "SELECT * FROM " + table + " WHERE " + kTransferId + " = ?1;";
}

std::string DeleteById(const std::string& table)
{
    return "DELETE FROM " + table + " WHERE " + kTransferId + " = ?1;";
}

// The row of one transfer, read whole; false (logged) when the select fails.
bool SelectRowById(SqliteConnection& db, const std::string& table, const std::string& transferId,
                   SqliteRows& rows)
{
    SqliteStatement select = db.Prepare(SelectAllById(table));
    select.BindText(1, transferId);
    return ReadLogged(select, rows);
}

bool RunById(SqliteConnection& db, const std::string& sql, const std::string& transferId)
{
    SqliteStatement statement = db.Prepare(sql);
    statement.BindText(1, transferId);
    return RunLogged(statement);
}

bool SetFlag(SqliteConnection& db, const std::string& table, const char* column,
             const std::string& transferId, bool flag)
{
    SqliteStatement update =
        db.Prepare("UPDATE " + table + " SET " + column + " = ?2 WHERE " + kTransferId + " = ?1;");
    update.BindText(1, transferId).BindInteger(2, flag ? 1 : 0);
    return RunLogged(update);
}

// True only for a stored "1"; the last non-NULL row decides.
bool ReadFlag(SqliteConnection& db, const std::string& table, const char* column,
              const std::string& transferId)
{
    SqliteStatement select =
        db.Prepare("SELECT " + std::string(column) + " FROM " + table + " WHERE " + kTransferId + " = ?1;");
    select.BindText(1, transferId);
    SqliteRows rows;
    if (!ReadLogged(select, rows)) {
        return false;
    }
    bool flag = false;
    for (const SqliteRows::Row& row : rows.rows) {
        if (!row.empty() && row[0]) {
            flag = *row[0] == "1";
        }
    }
    return flag;
}

// Writes a stored row; replace swaps a whole existing row, otherwise an
// existing row keeps its key and takes the row's other columns.
bool WriteRow(SqliteConnection& db, const StoreTable& table, const StoredRow& row, bool replace)
{
    const std::vector<std::string> columns = ColumnsOf(row);
    std::string sql;
    if (replace) {
        sql = InsertSql(table.name, columns);
        sql.replace(0, 6, "REPLACE");
    } else {
        sql = InsertSql(table.name, columns, kTransferId,
                        std::vector<std::string>(columns.begin() + 1, columns.end()));
    }
    SqliteStatement write = db.Prepare(sql);
    BindStoredRow(write, row, table);
    return RunLogged(write);
}

// Hands the request-table row to a record of that class and loads its
// request text again; false without a row.
template <typename Record>
bool ApplyActivateRow(SqliteConnection* db, const std::shared_ptr<CTransferBaseInfo>& record)
{
    auto typed = std::dynamic_pointer_cast<Record>(record);
    SqliteRows rows;
    if (!db || !typed || !SelectRowById(*db, kActivateTable, record->GetTransferId(), rows) ||
        rows.rows.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        ApplyStoredRow(*record, ToStoredRow(rows, i));
    }
    typed->LoadFromParams();
    return true;
}

} // namespace

// ---- Tables ----

bool CTransferInfoDBManager::CreateTransferInfoTable()
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return OpenGlobalStore(m_baseDb, TRANSFERINFO_DB_FILE_NAME) &&
           CreateStoreTable(*m_baseDb, BaseInfoTable()) && CreateStoreTable(*m_baseDb, ActivateInfoTable()) &&
           CreateStoreTable(*m_baseDb, DuplicationInfoTable());
}

void CTransferInfoDBManager::AddColumnToTransferInfoTable()
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    if (m_baseDb) {
        UpgradeStoreTable(*m_baseDb, BaseInfoTable());
        UpgradeStoreTable(*m_baseDb, ActivateInfoTable());
    }
}

bool CTransferInfoDBManager::DeleteTransferInfoTable()
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb && m_baseDb->Execute("DELETE FROM " + kBaseTable + ";") &&
           m_baseDb->Execute("DELETE FROM " + kActivateTable + ";");
}

bool CTransferInfoDBManager::DropTransferInfoTable()
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb && m_baseDb->Execute("DROP TABLE " + kBaseTable + ";") &&
           m_baseDb->Execute("DROP TABLE " + kActivateTable + ";");
}

// ---- Storing ----

bool CTransferInfoDBManager::InsertTransferInfo(const std::shared_ptr<CTransferBaseInfo>& record)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    if (!m_baseDb || !record) {
        return false;
    }
    // Both rows or neither: a failed second write leaves the store as it was.
    SqliteTransaction transaction(*m_baseDb);
    if (!transaction.IsActive()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    if (!WriteRow(*m_baseDb, BaseInfoTable(), MakeStoredBaseRow(*record), true)) {
        return false;
    }
    const eTransferInfoType kind = record->GetTransferInfoType();
    const bool hasActivateRow = kind == TRANSFER_INFO_TYPE_UPLOAD || kind == TRANSFER_INFO_TYPE_DOWNLOAD;
    if (hasActivateRow && !InsertActivateTransferInfo(std::dynamic_pointer_cast<CTransferInfo>(record))) {
        return false;
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    return hasActivateRow;
}

bool CTransferInfoDBManager::InsertActivateTransferInfo(const std::shared_ptr<CTransferInfo>& record)
{
    return m_baseDb && record && WriteRow(*m_baseDb, ActivateInfoTable(), MakeStoredAddedRow(*record), false);
}

std::shared_ptr<CTransferBaseInfo> CTransferInfoDBManager::CreateTransferBaseInfo(const char* kindText)
{
    if (!kindText) {
        return nullptr;
    }
    return RestoreTransferInfo(StoredRow{{TRANSFERBASEINFO_TYPE_COLUMN_NAME, std::string(kindText)}},
                               nullptr);
}

// ---- Reading ----

std::shared_ptr<CTransferBaseInfo> CTransferInfoDBManager::GetTransferInfo(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    SqliteRows rows;
    if (!m_baseDb || !SelectRowById(*m_baseDb, kBaseTable, transferId, rows) || rows.rows.empty()) {
        return nullptr;
    }
    std::vector<const char*> names;
    for (const std::string& name : rows.columns) {
        names.push_back(name.c_str());
    }
    if (GetTransferInfoTypeIndex(names.data(), static_cast<int>(names.size())) < 0) {
        return nullptr;
    }
    std::shared_ptr<CTransferBaseInfo> record =
        RestoreTransferInfo(ToStoredRow(rows, rows.rows.size() - 1), nullptr);
    if (!record) {
        return nullptr;
    }
    if (record->GetTransferInfoType() == TRANSFER_INFO_TYPE_UPLOAD) {
        SelectActivateTransferInfo(record);
    } else if (record->GetTransferInfoType() == TRANSFER_INFO_TYPE_DOWNLOAD) {
        SelectActivateDownloadTransferInfo(record);
    }
    return record;
}

bool CTransferInfoDBManager::SelectActivateTransferInfo(const std::shared_ptr<CTransferBaseInfo>& record)
{
    return ApplyActivateRow<CTransferInfo>(m_baseDb.get(), record);
}

bool CTransferInfoDBManager::SelectActivateDownloadTransferInfo(
    const std::shared_ptr<CTransferBaseInfo>& record)
{
    return ApplyActivateRow<CTransferDownloadInfo>(m_baseDb.get(), record);
}

std::vector<std::string> CTransferInfoDBManager::GetTransferIdList()
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    std::vector<std::string> ids;
    if (!m_baseDb) {
        return ids;
    }
    SqliteStatement select = m_baseDb->Prepare("SELECT " + kTransferId + " FROM " + kBaseTable + ";");
    SqliteRows rows;
    if (!ReadLogged(select, rows)) {
        return ids;
    }
    for (const SqliteRows::Row& row : rows.rows) {
        if (!row.empty() && row[0] && !row[0]->empty()) {
            ids.push_back(*row[0]);
        }
    }
    return ids;
}

bool CTransferInfoDBManager::HasTransferId(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    SqliteRows rows;
    return m_baseDb && SelectRowById(*m_baseDb, kBaseTable, transferId, rows) && !rows.rows.empty();
}

bool CTransferInfoDBManager::RemoveTransferInfo(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb && RunById(*m_baseDb, DeleteById(kBaseTable), transferId) &&
           RunById(*m_baseDb, DeleteById(kActivateTable), transferId);
}

// The setters take the base store's lock too: the handle member is only
// read under it.
bool CTransferInfoDBManager::InsertSentFileInfoList(const std::string& transferId, bool sent)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb && SetFlag(*m_baseDb, kBaseTable, TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME,
                               transferId, sent);
}

bool CTransferInfoDBManager::IsSentFileInfoList(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb &&
           ReadFlag(*m_baseDb, kBaseTable, TRANSFERBASEINFO_IS_SENT_FILEINFOLIST_COLUMN_NAME, transferId);
}

bool CTransferInfoDBManager::IsStopRetry(const std::string& transferId, bool stop)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb &&
           SetFlag(*m_baseDb, kBaseTable, TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, transferId, stop);
}

bool CTransferInfoDBManager::IsStopRetry(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb &&
           ReadFlag(*m_baseDb, kBaseTable, TRANSFERBASEINFO_IS_STOP_RETRY_COLUMN_NAME, transferId);
}

bool CTransferInfoDBManager::IsFinishAddDownloadFile(const std::string& transferId, bool finished)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb &&
           SetFlag(*m_baseDb, kActivateTable, TRANSFERINFO_FINISH_ADDDOWNLOADFILES_TRANSFER_COLUMN_NAME,
                   transferId, finished);
}

bool CTransferInfoDBManager::IsFinishAddDownloadFile(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb && ReadFlag(*m_baseDb, kActivateTable,
                                TRANSFERINFO_FINISH_ADDDOWNLOADFILES_TRANSFER_COLUMN_NAME, transferId);
}

// ---- Duplicate-file answers ----

bool CTransferInfoDBManager::InsertDuplicationInfo(const std::string& transferId, bool allCheck,
                                                   int duplicationType)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    if (!m_baseDb) {
        return false;
    }
    static const std::string sql = "REPLACE INTO " + kDuplicationTable + " (" + kTransferId + ", " +
                                   DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME + ", " +
                                   DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME + ") VALUES (?1, ?2, ?3);";
    SqliteStatement insert = m_baseDb->Prepare(sql);
    insert.BindText(1, transferId).BindInteger(2, allCheck ? 1 : 0).BindInteger(3, duplicationType);
    return RunLogged(insert);
}

void CTransferInfoDBManager::GetDuplicationInfo(const std::string& transferId, bool& allCheck,
                                                int& duplicationType)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    if (!m_baseDb) {
        return;
    }
    static const std::string sql = std::string("SELECT ") + DUPLICATIONINFO_ALL_CHECK_COLUMN_NAME + ", " +
                                   DUPLICATIONINFO_DUPLICATION_TYPE_COLUMN_NAME + " FROM " +
                                   kDuplicationTable + " WHERE " + kTransferId + " = ?1;";
    SqliteStatement select = m_baseDb->Prepare(sql);
    select.BindText(1, transferId);
    SqliteRows rows;
    if (!ReadLogged(select, rows)) {
        return;
    }
    for (const SqliteRows::Row& row : rows.rows) {
        if (row[0]) {
            allCheck = *row[0] == "1";
        }
        std::int32_t kind = 0;
        if (row[1] && ParseStoredNumber(*row[1], kind)) {
            duplicationType = kind;
        }
    }
}

bool CTransferInfoDBManager::RemoveDuplicationInfo(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return m_baseDb && RunById(*m_baseDb, DeleteById(kDuplicationTable), transferId);
}
