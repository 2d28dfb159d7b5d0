// The requester a transfer's upload or download file store names: who may
// take the stored transfer up again once it is no job any more.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreStatements.h"

#include <cstdlib>

namespace {

const std::string kRequesterTable = TRANSFER_REQUESTER_TABLE_NAME;
const std::string kRequesterColumn = TRANSFER_REQUESTER_UID_COLUMN_NAME;

// The requester the store's table names; none without the table (a store of
// an earlier version) or a row.
std::optional<std::int64_t> ReadRequester(SqliteConnection& db)
{
    SqliteStatement exists = db.Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1;");
    exists.BindText(1, kRequesterTable);
    SqliteRows tables;
    if (!ReadLogged(exists, tables) || tables.rows.empty()) {
        return std::nullopt;
    }
    SqliteStatement select =
        db.Prepare("SELECT " + kRequesterColumn + " FROM " + kRequesterTable + " LIMIT 1;");
    SqliteRows rows;
    if (!ReadLogged(select, rows) || rows.rows.empty() || rows.rows[0].empty() || !rows.rows[0][0]) {
        return std::nullopt;
    }
    char* end = nullptr;
    const std::string& text = *rows.rows[0][0];
    const long long uid = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(uid);
}

} // namespace

bool CTransferInfoDBManager::RecordStoreRequester(bool upload, const std::string& transferId,
                                                  std::int64_t requesterUid)
{
    TransferStoreRegistry& registry = upload ? m_uploadFiles : m_downloadFiles;
    std::unique_lock<std::shared_mutex> lock(registry.Mutex());
    SqliteConnection* db = registry.Find(transferId);
    if (!db) {
        return false;
    }
    SqliteStatement insert =
        db->Prepare("INSERT INTO " + kRequesterTable + " (" + kRequesterColumn +
                    ") SELECT ?1 WHERE NOT EXISTS (SELECT 1 FROM " + kRequesterTable + ");");
    insert.BindInteger(1, requesterUid);
    return RunLogged(insert);
}

std::optional<std::int64_t> CTransferInfoDBManager::StoredRequester(bool upload,
                                                                    const std::string& transferId)
{
    TransferStoreRegistry& registry = upload ? m_uploadFiles : m_downloadFiles;
    std::shared_lock<std::shared_mutex> lock(registry.Mutex());
    if (SqliteConnection* open = registry.Find(transferId)) {
        return ReadRequester(*open);
    }
    std::unique_ptr<SqliteConnection> db = OpenEarlierTransferStore(transferId, registry.FileName());
    return db ? ReadRequester(*db) : std::nullopt;
}
