// The held-name store ("heldName"): the final names the agent's downloads
// hold with an empty file while their partial files fill, one row per
// partial file, gone when the download puts its file in place or clears
// what it left.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/sqlite/SqliteTransaction.h"
#include "common/util/TextConversion.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"

namespace {

// Keeps the held names in one global store, with partial paths as keys. OpenHeldNameStore has to
// succeed first, since the other calls work on the connection it opens. New records go through
// m_heldNameWrites and are run as a batch by RunHeldNameWrites, while forgetting and reading use
// the connection directly. m_heldNameMutex guards the connection throughout.
const std::string kTable = HELDNAME_TABLE_NAME;
// The order is a contract: RecordHeldName binds positions 1 to 8 and HeldNames reads cells 0 to 7
// by it. The key has to stay first, because Upsert skips the first entry when it lists the columns
// to update.
const std::vector<std::string> kColumns = {
    HELDNAME_PARTIAL_PATH_COLUMN_NAME, HELDNAME_FINAL_PATH_COLUMN_NAME, HELDNAME_DOWNLOAD_PATH_COLUMN_NAME,
    HELDNAME_TRANSFERID_COLUMN_NAME,   HELDNAME_FILE_USER_COLUMN_NAME,  HELDNAME_MADE_COLUMN_NAME,
    HELDNAME_DEVICE_COLUMN_NAME,       HELDNAME_INODE_COLUMN_NAME,
};

// Naming the columns, rather than selecting *, ties the cell order to kColumns and not to the
// layout of the table on disk.
std::string SelectAll()
{
    std::string names;
    for (std::size_t i = 0; i < kColumns.size(); ++i)
        names += (i ? ", " : "") + kColumns[i];
    return "SELECT " + names + " FROM " + kTable + ";";
}

// The record that made its file replaces any; one that found the name
// taken leaves a record already there.
std::string Upsert()
{
    const std::vector<std::string> updated(kColumns.begin() + 1, kColumns.end());
    // In SQLite "excluded" is the row that was to be inserted. With made = 1 it overwrites the old
    // row; with made = 0 the update is skipped and the statement still succeeds.
    return InsertSql(kTable, kColumns, HELDNAME_PARTIAL_PATH_COLUMN_NAME, updated,
                     std::string("excluded.") + HELDNAME_MADE_COLUMN_NAME + " = 1");
}

// Has to stay below kTable: constants at this level are initialised in the order they are defined.
const std::string kDelete =
    "DELETE FROM " + kTable + " WHERE " + HELDNAME_PARTIAL_PATH_COLUMN_NAME + " = ?1;";

std::int64_t Number(const std::optional<std::string>& cell)
{
    try {
        return cell ? std::stoll(*cell) : 0;
    } catch (const std::exception&) {
        return 0; // a damaged cell reads as none
    }
}

} // namespace

bool CTransferInfoDBManager::OpenHeldNameStore()
{
    std::lock_guard<std::mutex> lock(m_heldNameMutex);
    // The && keeps the table step from using a handle that did not open. A repeated call keeps the
    // open handle and goes through the table step again.
    return OpenGlobalStore(m_heldNameDb, HELDNAME_DB_FILE_NAME) &&
           CreateStoreTable(*m_heldNameDb, HeldNameTable());
}

bool CTransferInfoDBManager::RecordHeldName(const HeldFinalName& name)
{
    if (name.partialPath.empty())
        return false;
    static const std::string store = HELDNAME_DB_FILE_NAME;
    // The mutex is not taken here because RunHeldNameWrites takes it around the batch, and a
    // std::mutex cannot be locked twice by one thread. The function borrows the name by reference,
    // so it has to run before this call returns.
    return m_heldNameWrites.Write(store, [&name](SqliteConnection& db) {
        static const std::string sql = Upsert();
        SqliteStatement insert = db.Prepare(sql);
        insert.BindText(1, name.partialPath)
            .BindText(2, name.finalPath)
            .BindText(3, name.downloadPath)
            .BindText(4, name.transferId)
            .BindInteger(5, name.fileUser)
            .BindInteger(6, name.made ? 1 : 0)
            .BindInteger(7, static_cast<std::int64_t>(name.device))
            .BindInteger(8, static_cast<std::int64_t>(name.inode));
        return RunLogged(insert, sql);
    });
}

void CTransferInfoDBManager::RunHeldNameWrites(const std::vector<CJoinedWrites::Pending*>& batch)
{
    std::lock_guard<std::mutex> lock(m_heldNameMutex);
    if (m_heldNameDb)
        CJoinedWrites::RunInOneTransaction(*m_heldNameDb, batch);
}

bool CTransferInfoDBManager::ForgetHeldName(const std::wstring& partialPath)
{
    std::lock_guard<std::mutex> lock(m_heldNameMutex);
    if (!m_heldNameDb || partialPath.empty())
        return false;
    SqliteStatement remove = m_heldNameDb->Prepare(kDelete);
    remove.BindText(1, partialPath);
    // A path without a row still counts as forgotten, since a DELETE that matches nothing
    // succeeds.
    return RunLogged(remove, kDelete);
}

bool CTransferInfoDBManager::ForgetHeldNames(const std::vector<std::wstring>& partialPaths)
{
    std::lock_guard<std::mutex> lock(m_heldNameMutex);
    if (!m_heldNameDb)
        return false;
    // One transaction lets the whole list share a single commit instead of paying for one per
    // path.
    SqliteTransaction transaction(*m_heldNameDb);
    if (!transaction.IsActive()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    bool forgotten = true;
    for (const std::wstring& partialPath : partialPaths) {
        if (partialPath.empty())
            continue;
        SqliteStatement remove = m_heldNameDb->Prepare(kDelete);
        remove.BindText(1, partialPath);
        // The delete stands left of the && so that it runs even after an earlier one failed. One
        // failure makes the result false, but the remaining deletes are still tried and committed.
        forgotten = RunLogged(remove, kDelete) && forgotten;
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        return false;
    }
    return forgotten;
}

std::vector<HeldFinalName> CTransferInfoDBManager::HeldNames()
{
    std::lock_guard<std::mutex> lock(m_heldNameMutex);
    std::vector<HeldFinalName> names;
    if (!m_heldNameDb)
        return names;
    static const std::string sql = SelectAll();
    SqliteStatement select = m_heldNameDb->Prepare(sql);
    SqliteRows rows;
    // After a failed read the list is empty, just as for a store without rows; the log tells them
    // apart.
    if (!select.ReadAll(rows)) {
        LogStoreError(sql, select.ErrorMessage());
        return names;
    }
    for (const SqliteRows::Row& row : rows.rows) {
        HeldFinalName name;
        name.partialPath = Utf8ToWide(row[0].value_or(std::string()));
        name.finalPath = Utf8ToWide(row[1].value_or(std::string()));
        name.downloadPath = Utf8ToWide(row[2].value_or(std::string()));
        name.transferId = row[3].value_or(std::string());
        // An absent cell becomes -1, which keeps it apart from a stored 0.
        name.fileUser = row[4] ? Number(row[4]) : -1;
        name.made = Number(row[5]) == 1;
        // Device and inode are stored as signed numbers and cast back here, so large values
        // survive: 18446744073709551615 is written as -1 and reads back as 18446744073709551615.
        name.device = static_cast<std::uint64_t>(Number(row[6]));
        name.inode = static_cast<std::uint64_t>(Number(row[7]));
        names.push_back(std::move(name));
    }
    return names;
}
