// The relay store ("relay"): relay completion notices still to be delivered.
#include "engine/database/TransferInfoDBManager.h"

#include "common/constants/RequestStorageKeys.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Clock.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/records/StoredValueText.h"
#include "engine/relay/RelayFileList.h"

namespace {

const std::string kRelayTable = RELAY_FILELIST_TABLE_NAME;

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
        std::string text = InsertSql(
            kRelayTable, {RELAY_FILELIST_TRANSFERID_COLUMN_NAME, RELAY_FILELIST_URL_COLUMN_NAME,
                          RELAY_FILELIST_FILEINFO_COLUMN_NAME, RELAY_FILELIST_FIRSTTRANSFERTIME_COLUMN_NAME});
        return text.replace(0, 6, "REPLACE");
    }();
    SqliteStatement insert = m_relayDb->Prepare(sql);
    insert.BindText(1, transferId)
        .BindText(2, EncryptText(transferId, url))
        .BindText(3, EncryptText(transferId, fileInfo))
        .BindText(4, FormatStoredTime(CTolvClock::LocalNow()));
    return RunLogged(insert);
}

bool CTransferInfoDBManager::InsertRelayFileList(const std::shared_ptr<CRelayFileList>& notice)
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    if (!m_relayDb || !notice || notice->GetTransferId().empty())
        return false;
    static const std::string sql = [] {
        std::string text = InsertSql(
            kRelayTable, {RELAY_FILELIST_TRANSFERID_COLUMN_NAME, RELAY_FILELIST_URL_COLUMN_NAME,
                          RELAY_FILELIST_FILEINFO_COLUMN_NAME, RELAY_FILELIST_FIRSTTRANSFERTIME_COLUMN_NAME,
                          RELAY_FILELIST_LASTTRANSFERTIME_COLUMN_NAME, RELAY_FILELIST_RETRY_COLUMN_NAME});
        return text.replace(0, 6, "REPLACE") + ";";
    }();
    const std::string transferId = notice->GetTransferId();
    const boost::posix_time::ptime last = notice->GetLastTransferTime();
    SqliteStatement insert = m_relayDb->Prepare(sql);
    insert.BindText(1, transferId)
        .BindText(2, EncryptText(transferId, notice->GetUrl()))
        .BindText(3, EncryptText(transferId, notice->GetFileInfo()))
        .BindText(4, FormatStoredTime(notice->GetFirstTransferTime()))
        .BindText(5, last.is_not_a_date_time() ? std::string() : FormatStoredTime(last))
        .BindInteger(6, notice->GetRetryCount());
    return RunLogged(insert);
}

namespace {

// The notices of the rows; a row whose URL or text does not open is logged
// and left out.
std::list<std::shared_ptr<CRelayFileList>> NoticesOf(const SqliteRows& rows)
{
    std::list<std::shared_ptr<CRelayFileList>> notices;
    for (std::size_t index = 0; index < rows.rows.size(); ++index) {
        const StoredRow row = ToStoredRow(rows, index);
        auto notice = std::make_shared<CRelayFileList>();
        const std::string transferId = CellText(row, RELAY_FILELIST_TRANSFERID_COLUMN_NAME);
        notice->SetTransferId(transferId);
        bool urlFailed = false;
        bool textFailed = false;
        notice->SetUrl(CTransferInfoDBManager::DecryptText(
            transferId, CellText(row, RELAY_FILELIST_URL_COLUMN_NAME), urlFailed));
        notice->SetFileInfo(CTransferInfoDBManager::DecryptText(
            transferId, CellText(row, RELAY_FILELIST_FILEINFO_COLUMN_NAME), textFailed));
        std::uint64_t retry = 0;
        if (ParseStoredNumber(CellText(row, RELAY_FILELIST_RETRY_COLUMN_NAME), retry))
            notice->SetRetryCount(static_cast<std::uint32_t>(retry));
        notice->SetFirstTransferTime(CellText(row, RELAY_FILELIST_FIRSTTRANSFERTIME_COLUMN_NAME));
        notice->SetLastTransferTime(CellText(row, RELAY_FILELIST_LASTTRANSFERTIME_COLUMN_NAME));
        if (transferId.empty())
            continue;
        if (urlFailed || textFailed) {
            LogStoreError("relay notice of " + transferId + " does not decrypt");
            continue;
        }
        notices.push_back(notice);
    }
    return notices;
}

} // namespace

std::list<std::shared_ptr<CRelayFileList>> CTransferInfoDBManager::GetRelayFileList()
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    if (!m_relayDb)
        return {};
    SqliteStatement select = m_relayDb->Prepare("SELECT * FROM " + kRelayTable + ";");
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return {};
    return NoticesOf(rows);
}

std::shared_ptr<CRelayFileList> CTransferInfoDBManager::GetRelayFileList(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    if (!m_relayDb)
        return nullptr;
    static const std::string sql =
        "SELECT * FROM " + kRelayTable + " WHERE " + RELAY_FILELIST_TRANSFERID_COLUMN_NAME + " = ?1;";
    SqliteStatement select = m_relayDb->Prepare(sql);
    select.BindText(1, transferId);
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return nullptr;
    std::list<std::shared_ptr<CRelayFileList>> notices = NoticesOf(rows);
    return notices.empty() ? nullptr : notices.front();
}

bool CTransferInfoDBManager::RemoveRelayFileList(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    if (!m_relayDb) {
        return false;
    }
    static const std::string sql =
        "DELETE FROM " + kRelayTable + " WHERE " + RELAY_FILELIST_TRANSFERID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_relayDb->Prepare(sql);
    remove.BindText(1, transferId);
    return RunLogged(remove);
}

bool CTransferInfoDBManager::DeleteRelayFileListTable()
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    return m_relayDb && m_relayDb->Execute("DELETE FROM " + kRelayTable + ";");
}

bool CTransferInfoDBManager::DropRelayFileListTable()
{
    std::lock_guard<std::mutex> lock(m_relayMutex);
    return m_relayDb && m_relayDb->Execute("DROP TABLE " + kRelayTable + ";");
}
