// The relay store ("relay"): relay completion notices still to be delivered.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Clock.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/records/StoredValueText.h"

namespace {

const std::string kTable = RELAY_FILELIST_TABLE_NAME;

} // namespace

bool CTransferInfoDBManager::CreateRelayFileListTable()
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    return OpenGlobalStore(m_relayDb, RELAY_FILELIST_DB_FILE_NAME) &&
           CreateStoreTable(*m_relayDb, RelayFileListTable());
}

bool CTransferInfoDBManager::InsertRelayFileList(const std::string& transferId, const std::wstring& url,
                                                 const std::wstring& fileInfo)
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    if (!m_relayDb || transferId.empty()) {
        return false;
    }
    // A replace starts the notice afresh: no last attempt, no retries.
    static const std::string sql = [] {
        std::string text = InsertSql(kTable, {RELAY_FILELIST_TRANSFERID_COLUMN_NAME, RELAY_FILELIST_URL_COLUMN_NAME,
                                              RELAY_FILELIST_FILEINFO_COLUMN_NAME,
                                              RELAY_FILELIST_FIRSTTRANSFERTIME_COLUMN_NAME});
        return text.replace(0, 6, "REPLACE");
    }();
    SqliteStatement insert = m_relayDb->Prepare(sql);
    insert.BindText(1, transferId)
        .BindText(2, EncryptText(transferId, url))
        .BindText(3, EncryptText(transferId, fileInfo))
        .BindText(4, FormatStoredTime(CTolvClock::LocalNow()));
    return RunLogged(insert);
}

bool CTransferInfoDBManager::RemoveRelayFileList(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    if (!m_relayDb) {
        return false;
    }
    static const std::string sql =
        "DELETE FROM " + kTable + " WHERE " + RELAY_FILELIST_TRANSFERID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_relayDb->Prepare(sql);
    remove.BindText(1, transferId);
    return RunLogged(remove);
}

bool CTransferInfoDBManager::DeleteRelayFileListTable()
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    return m_relayDb && m_relayDb->Execute("DELETE FROM " + kTable + ";");
}

bool CTransferInfoDBManager::DropRelayFileListTable()
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    return m_relayDb && m_relayDb->Execute("DROP TABLE " + kTable + ";");
}
