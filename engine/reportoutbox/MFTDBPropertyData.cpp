// The outbox's request-properties table ("mft_propertyData_table"): what a
// sender needs to post a transfer's reports after its job is gone.
#include "engine/reportoutbox/MFTDBManager.h"

#include "common/constants/ProtocolNames.h"
#include "common/settings/PropertyDataBase.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/reportoutbox/MFTStoreSupport.h"

#include <algorithm>
#include <cwctype>
#include <exception>

namespace {

const std::string kPropertyDataTable = MFT_PROPERTYDATA_TABLE_NAME;

const StoreTable& PropertyTable()
{
    static const StoreTable table = {
        MFT_PROPERTYDATA_TABLE_NAME,
        {
            {MFT_TRANSFERID_COLUMN_NAME, "TEXT PRIMARY KEY"},
            {MFT_URL_COLUMN_NAME, "TEXT"},
            {MFT_BROWSERINFO_COLUMN_NAME, "TEXT"},
            {MFT_CONNECT_TIME_OUT_COLUMN_NAME, "INTEGER"},
            {MFT_SOCKET_TIME_OUT_COLUMN_NAME, "INTEGER"},
            {MFT_CHARSET_COLUMN_NAME, "TEXT"},
            {MFT_USERAGENT_COLUMN_NAME, "TEXT"},
            {MFT_COOKIE_COLUMN_NAME, "TEXT"},
            {MFT_JSESSION_COLUMN_NAME, "TEXT"},
            {MFT_LOG_COLUMN_NAME, "INTEGER"},
            {MFT_TRANSFER_ERROR_COLUMN_NAME, "INTEGER"},
        },
        {
            {MFT_ORIGIN_COLUMN_NAME, "TEXT"},
            {MFT_REFERER_COLUMN_NAME, "TEXT"},
        },
    };
    return table;
}

bool ReadSeconds(const std::string& text, std::int32_t& out)
{
    try {
        std::size_t used = 0;
        const long value = std::stol(text, &used);
        if (used != text.size())
            return false;
        out = static_cast<std::int32_t>(value);
        return true;
    } catch (const std::exception&) {
        return false; // not a number: the default stays
    }
}

// A stored monitoring URL is used only with an http or https scheme.
std::wstring UsableUrl(const std::wstring& url)
{
    std::wstring lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    if (lower.rfind(L"http://", 0) == 0 || lower.rfind(L"https://", 0) == 0)
        return url;
    return std::wstring();
}

} // namespace

bool CMFTDBManager::CreatePropertyDataTable(const std::string& databaseFolder)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyMutex);
    if (!m_propertyDb && !OpenOutboxFile(databaseFolder, MFT_PROPERTY_DATA_DB_FILE_NAME, m_propertyDb))
        return false;
    if (!CreateStoreTable(*m_propertyDb, PropertyTable()))
        return false;
    UpgradeStoreTable(*m_propertyDb, PropertyTable());
    return true;
}

bool CMFTDBManager::DeletePropertyDataTable()
{
    std::unique_lock<std::shared_mutex> lock(m_propertyMutex);
    return m_propertyDb && m_propertyDb->Execute("DELETE FROM " + kPropertyDataTable + ";");
}

bool CMFTDBManager::DropPropertyDataTable()
{
    std::unique_lock<std::shared_mutex> lock(m_propertyMutex);
    return m_propertyDb && m_propertyDb->Execute("DROP TABLE " + kPropertyDataTable + ";");
}

bool CMFTDBManager::InsertPropertyData(const std::string& transferId,
                                       const std::shared_ptr<CPropertyDataBase>& settings, bool transferError)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyMutex);
    if (!m_propertyDb || !settings)
        return false;
    static const std::string sql = [] {
        std::vector<std::string> columns;
        for (const StoreColumn& column : PropertyTable().columns)
            columns.push_back(column.name);
        for (const StoreColumn& column : PropertyTable().addedColumns)
            columns.push_back(column.name);
        std::string text = InsertSql(kPropertyDataTable, columns) + ";";
        return text.replace(0, 6, "REPLACE");
    }();
    SqliteStatement insert = m_propertyDb->Prepare(sql);
    insert.BindText(1, transferId)
        .BindText(2, CTransferInfoDBManager::EncryptText(transferId, settings->GetMFTServerUrl()))
        .BindText(3, settings->GetBrowserInfo())
        .BindInteger(4, settings->GetConnectTimeoutSecond())
        .BindInteger(5, settings->GetSocketTimeoutSecond())
        .BindText(6, settings->GetCharset())
        .BindText(7, settings->GetUserAgent())
        .BindText(8, CTransferInfoDBManager::EncryptText(transferId, settings->GetCookie()))
        .BindText(9, CTransferInfoDBManager::EncryptText(transferId, settings->GetJSessionId()))
        .BindInteger(10, settings->GetMFTTransferLog() ? 1 : 0)
        .BindInteger(11, transferError ? 1 : 0)
        .BindText(12, CTransferInfoDBManager::EncryptText(transferId, settings->GetOrigin()))
        .BindText(13, CTransferInfoDBManager::EncryptText(transferId, settings->GetReferer()));
    return RunLogged(insert);
}

bool CMFTDBManager::InsertTransferError(const std::string& transferId, bool transferError)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyMutex);
    if (!m_propertyDb)
        return false;
    static const std::string sql = "UPDATE " + kPropertyDataTable + " SET " + MFT_TRANSFER_ERROR_COLUMN_NAME +
                                   " = ?1 WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?2;";
    SqliteStatement update = m_propertyDb->Prepare(sql);
    update.BindInteger(1, transferError ? 1 : 0).BindText(2, transferId);
    return RunLogged(update);
}

bool CMFTDBManager::RemovePropertyData(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_propertyMutex);
    if (!m_propertyDb)
        return false;
    static const std::string sql =
        "DELETE FROM " + kPropertyDataTable + " WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_propertyDb->Prepare(sql);
    remove.BindText(1, transferId);
    return RunLogged(remove);
}

std::shared_ptr<CPropertyDataBase> CMFTDBManager::GetPropertyData(const std::string& transferId)
{
    SqliteRows rows;
    {
        std::shared_lock<std::shared_mutex> lock(m_propertyMutex);
        if (!m_propertyDb)
            return nullptr;
        static const std::string sql =
            "SELECT * FROM " + kPropertyDataTable + " WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?1;";
        SqliteStatement select = m_propertyDb->Prepare(sql);
        select.BindText(1, transferId);
        if (!ReadLogged(select, rows) || rows.rows.empty())
            return nullptr;
    }
    auto settings = std::make_shared<CPropertyDataBase>();
    const SqliteRows::Row& row = rows.rows.front();
    for (std::size_t column = 0; column < rows.columns.size() && column < row.size(); ++column) {
        if (!row[column])
            continue;
        const std::string& name = rows.columns[column];
        const std::string& value = *row[column];
        std::int32_t seconds = 0;
        if (name == MFT_URL_COLUMN_NAME) {
            settings->SetMFTServerUrl(UsableUrl(CTransferInfoDBManager::DecryptText(transferId, value)));
        } else if (name == MFT_BROWSERINFO_COLUMN_NAME) {
            settings->SetBrowserInfo(value);
        } else if (name == MFT_CHARSET_COLUMN_NAME) {
            settings->SetCharset(value);
        } else if (name == MFT_USERAGENT_COLUMN_NAME) {
            settings->SetUserAgent(value);
        } else if (name == MFT_CONNECT_TIME_OUT_COLUMN_NAME) {
            if (ReadSeconds(value, seconds))
                settings->SetConnectTimeoutSecond(seconds);
        } else if (name == MFT_SOCKET_TIME_OUT_COLUMN_NAME) {
            if (ReadSeconds(value, seconds))
                settings->SetSocketTimeoutSecond(seconds);
        } else if (name == MFT_COOKIE_COLUMN_NAME) {
            settings->SetCookie(CTransferInfoDBManager::DecryptTextToString(transferId, value));
        } else if (name == MFT_JSESSION_COLUMN_NAME) {
            settings->SetJSessionId(CTransferInfoDBManager::DecryptTextToString(transferId, value));
        } else if (name == MFT_ORIGIN_COLUMN_NAME) {
            settings->SetOrigin(CTransferInfoDBManager::DecryptTextToString(transferId, value));
        } else if (name == MFT_REFERER_COLUMN_NAME) {
            settings->SetReferer(CTransferInfoDBManager::DecryptTextToString(transferId, value));
        } else if (name == MFT_LOG_COLUMN_NAME) {
            settings->SetMFTTransferLog(value == "1");
        }
    }
    return settings;
}

bool CMFTDBManager::IsTransferId(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_propertyMutex);
    if (!m_propertyDb)
        return false;
    static const std::string sql = "SELECT count(*) FROM " + kPropertyDataTable + " WHERE " +
                                   MFT_TRANSFERID_COLUMN_NAME + " = ?1 AND " +
                                   MFT_TRANSFER_ERROR_COLUMN_NAME + " = 0;";
    SqliteStatement select = m_propertyDb->Prepare(sql);
    select.BindText(1, transferId);
    return ReadCount(select) > 0;
}

std::list<std::string> CMFTDBManager::ReadTransferIds()
{
    std::shared_lock<std::shared_mutex> lock(m_propertyMutex);
    if (!m_propertyDb)
        return {};
    static const std::string sql =
        "SELECT " + std::string(MFT_TRANSFERID_COLUMN_NAME) + " FROM " + kPropertyDataTable + ";";
    SqliteStatement select = m_propertyDb->Prepare(sql);
    SqliteRows rows;
    if (!ReadLogged(select, rows))
        return {};
    std::list<std::string> ids;
    for (const SqliteRows::Row& row : rows.rows)
        if (!row.empty() && row[0] && !row[0]->empty())
            ids.push_back(*row[0]);
    return ids;
}

std::set<std::string> CMFTDBManager::GetTransferIds()
{
    std::list<std::string> ids = ReadTransferIds();
    return std::set<std::string>(ids.begin(), ids.end());
}

std::deque<std::string> CMFTDBManager::GetTransferIdsQueue()
{
    std::list<std::string> ids = ReadTransferIds();
    return std::deque<std::string>(ids.begin(), ids.end());
}
