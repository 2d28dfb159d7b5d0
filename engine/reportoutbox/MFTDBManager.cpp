// The outbox's report table ("mft_main_table") and the opening of its files.
#include "engine/reportoutbox/MFTDBManager.h"

#include "common/constants/ProtocolNames.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Utility.h"
#include "engine/database/StoreStatements.h"
#include "engine/database/StoreTables.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/reportoutbox/MFTInfo.h"
#include "engine/reportoutbox/MFTStoreSupport.h"

#include <vector>

namespace {

const std::string kMainTable = MFT_MAIN_TABLE_NAME;

const StoreTable& ReportTable()
{
    static const StoreTable table = {
        MFT_MAIN_TABLE_NAME,
        {
            {MFT_IDX_COLUMN_NAME, "INTEGER NULL PRIMARY KEY AUTOINCREMENT"},
            {MFT_TRANSFERID_COLUMN_NAME, "TEXT"},
            {MFT_ACTION_COLUMN_NAME, "INTEGER"},
            {MFT_CONTENTS_COLUMN_NAME, "TEXT"},
        },
        {
            {MFT_FILEID_COLUMN_NAME, "TEXT"},
            {MFT_IS_ENABLE_SEND_COLUMN_NAME, "INTEGER"},
            {MFT_FILE_LIST_COLUMN_NAME, "TEXT"},
            {MFT_VIRTUAL_FILE_LIST_COLUMN_NAME, "TEXT"},
        },
    };
    return table;
}

// " AND idx NOT IN (?n, ...)" for the listed values, bound from parameter
// first on; empty for an empty list.
std::string ExclusionClause(const std::vector<std::int64_t>& excluded, int first)
{
    if (excluded.empty())
        return std::string();
    std::string clause = std::string(" AND ") + MFT_IDX_COLUMN_NAME + " NOT IN (";
    for (std::size_t i = 0; i < excluded.size(); ++i)
        clause += (i ? ", ?" : "?") + std::to_string(first + static_cast<int>(i));
    return clause + ")";
}

void BindExclusion(SqliteStatement& statement, const std::vector<std::int64_t>& excluded, int first)
{
    for (std::size_t i = 0; i < excluded.size(); ++i)
        statement.BindInteger(first + static_cast<int>(i), excluded[i]);
}

std::string SelectReports(const std::vector<std::int64_t>& excluded, bool limited)
{
    return "SELECT * FROM " + kMainTable + " WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?1" +
           ExclusionClause(excluded, 3) + " ORDER BY " + MFT_IDX_COLUMN_NAME + " ASC" +
           (limited ? " LIMIT ?2" : "") + ";";
}

} // namespace

CMFTDBManager::CMFTDBManager() = default;
CMFTDBManager::~CMFTDBManager() = default;

bool CMFTDBManager::CreateMftTable(const std::string& databaseFolder)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb && !OpenOutboxFile(databaseFolder, MFT_DB_FILE_NAME, m_reportDb))
        return false;
    if (!CreateStoreTable(*m_reportDb, ReportTable()))
        return false;
    UpgradeStoreTable(*m_reportDb, ReportTable());
    return true;
}

bool CMFTDBManager::DeleteMftTable()
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_reportDb && m_reportDb->Execute("DELETE FROM " + kMainTable + ";");
}

bool CMFTDBManager::DropMftTable()
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    return m_reportDb && m_reportDb->Execute("DROP TABLE " + kMainTable + ";");
}

bool CMFTDBManager::InsertReportRow(const std::string& transferId, std::int32_t action,
                                    const std::string& encryptedContents, const std::string* fileId)
{
    std::vector<std::string> columns = {MFT_TRANSFERID_COLUMN_NAME, MFT_ACTION_COLUMN_NAME,
                                        MFT_CONTENTS_COLUMN_NAME, MFT_IS_ENABLE_SEND_COLUMN_NAME};
    if (fileId)
        columns.push_back(MFT_FILEID_COLUMN_NAME);
    const std::string sql = InsertSql(kMainTable, columns) + ";";
    SqliteStatement insert = m_reportDb->Prepare(sql);
    insert.BindText(1, transferId).BindInteger(2, action).BindText(3, encryptedContents).BindInteger(4, 1);
    if (fileId)
        insert.BindText(5, *fileId);
    return RunLogged(insert);
}

bool CMFTDBManager::InsertMftInfo(const std::shared_ptr<CMFTTransferInfo>& report)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb || !report)
        return false;
    if (report->GetAction() == MFT_ACTION_TRANSFER_STATUS)
        return InsertTransferStatusMftInfo(report);
    const std::string transferId = report->GetTransferId();
    std::string fileId;
    if (report->GetAction() == MFT_ACTION_TRANSFER_SERVER_INFO) {
        if (auto server = std::dynamic_pointer_cast<CMFTServerInfo>(report)) {
            if (std::shared_ptr<CTransferFileInfo> file = server->GetTransferFileInfo())
                fileId = file->GetUniqueId();
        }
    }
    return InsertReportRow(transferId, report->GetAction(),
                           CTransferInfoDBManager::EncryptText(transferId, report->GetString()), &fileId);
}

bool CMFTDBManager::InsertTransferStatusMftInfo(const std::shared_ptr<CMFTTransferInfo>& report)
{
    const std::string transferId = report->GetTransferId();
    const std::string noFile;
    return InsertReportRow(transferId, report->GetAction(),
                           CTransferInfoDBManager::EncryptText(transferId, report->GetString()), &noFile);
}

bool CMFTDBManager::InsertMftInfo(const std::shared_ptr<CMFTInfo>& record)
{
    if (!record)
        return false;
    return InsertMftInfo(record->GetTransferId(), record->GetMftAction(), record->GetContents());
}

bool CMFTDBManager::InsertMftInfo(const std::string& transferId, eMFTTRANSFER_ACTION action,
                                  const std::wstring& contents)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return false;
    return InsertReportRow(transferId, action, CTransferInfoDBManager::EncryptText(transferId, contents),
                           nullptr);
}

bool CMFTDBManager::UpdateTransferStatus(const std::string& transferId, bool enable)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return false;
    static const std::string sql =
        "UPDATE " + kMainTable + " SET " + MFT_IS_ENABLE_SEND_COLUMN_NAME + " = ?1 WHERE " +
        MFT_IDX_COLUMN_NAME + " = (SELECT min(" + MFT_IDX_COLUMN_NAME + ") FROM " + kMainTable + " WHERE " +
        MFT_TRANSFERID_COLUMN_NAME + " = ?2 AND " + MFT_ACTION_COLUMN_NAME + " = ?3);";
    SqliteStatement update = m_reportDb->Prepare(sql);
    update.BindInteger(1, enable ? 1 : 0).BindText(2, transferId).BindInteger(3, MFT_ACTION_TRANSFER_STATUS);
    return RunLogged(update);
}

bool CMFTDBManager::UpdateEnableSend(const std::string& transferId, const std::string& fileId, bool enable)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return false;
    static const std::string sql = "UPDATE " + kMainTable + " SET " + MFT_IS_ENABLE_SEND_COLUMN_NAME +
                                   " = ?1 WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?2 AND " +
                                   MFT_FILEID_COLUMN_NAME + " = ?3;";
    SqliteStatement update = m_reportDb->Prepare(sql);
    update.BindInteger(1, enable ? 1 : 0).BindText(2, transferId).BindText(3, fileId);
    return RunLogged(update);
}

bool CMFTDBManager::RemoveMftInfo(std::int32_t idx)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return false;
    static const std::string sql = "DELETE FROM " + kMainTable + " WHERE " + MFT_IDX_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_reportDb->Prepare(sql);
    remove.BindInteger(1, idx);
    return RunLogged(remove);
}

bool CMFTDBManager::RemoveMftInfo(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return false;
    static const std::string sql =
        "DELETE FROM " + kMainTable + " WHERE " + MFT_TRANSFERID_COLUMN_NAME + " = ?1;";
    SqliteStatement remove = m_reportDb->Prepare(sql);
    remove.BindText(1, transferId);
    return RunLogged(remove);
}

std::list<std::shared_ptr<CMFTInfo>>
CMFTDBManager::GetMftInfo(const std::string& transferId, const std::string& exclusion, std::int32_t limit)
{
    const std::vector<std::int64_t> excluded = ParseExclusionList(exclusion);
    SqliteRows rows;
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        if (!m_reportDb)
            return {};
        SqliteStatement select = m_reportDb->Prepare(SelectReports(excluded, true));
        select.BindText(1, transferId).BindInteger(2, limit);
        BindExclusion(select, excluded, 3);
        if (!ReadLogged(select, rows))
            return {};
    }
    return OpenReportRows(rows, transferId);
}

std::shared_ptr<CMFTInfo> CMFTDBManager::GetFirstMftInfo(const std::string& transferId,
                                                         const std::string& exclusion)
{
    std::list<std::shared_ptr<CMFTInfo>> first = GetMftInfo(transferId, exclusion, 1);
    return first.empty() ? nullptr : first.front();
}

// Rows that do not open under their transfer id can never be sent: they are
// logged and deleted, so that the transfer's other reports go on.
std::list<std::shared_ptr<CMFTInfo>> CMFTDBManager::OpenReportRows(const SqliteRows& rows,
                                                                   const std::string& transferId)
{
    std::list<std::shared_ptr<CMFTInfo>> records;
    std::vector<std::int32_t> damaged;
    for (const SqliteRows::Row& row : rows.rows) {
        auto record = std::make_shared<CMFTInfo>();
        bool failed = false;
        for (std::size_t column = 0; column < rows.columns.size() && column < row.size(); ++column) {
            if (!row[column])
                continue;
            const std::string& name = rows.columns[column];
            if (name == MFT_CONTENTS_COLUMN_NAME || name == MFT_FILE_LIST_COLUMN_NAME ||
                name == MFT_VIRTUAL_FILE_LIST_COLUMN_NAME) {
                bool cellFailed = false;
                const std::string plain =
                    CTransferInfoDBManager::DecryptTextToString(transferId, *row[column], cellFailed);
                failed = failed || cellFailed;
                record->SetValue(name.c_str(), plain.c_str());
            } else {
                record->SetValue(name.c_str(), row[column]->c_str());
            }
        }
        if (failed) {
            damaged.push_back(record->GetIndex());
            continue;
        }
        records.push_back(record);
    }
    for (std::int32_t idx : damaged) {
        LogErrorLine("monitoring report " + std::to_string(idx) + " of " + transferId +
                     " does not decrypt and is removed");
        RemoveMftInfo(idx);
    }
    return records;
}

bool CMFTDBManager::ExistStartTransfer(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return false;
    static const std::string sql = "SELECT count(*) FROM " + kMainTable + " WHERE " +
                                   MFT_TRANSFERID_COLUMN_NAME + " = ?1 AND " + MFT_ACTION_COLUMN_NAME +
                                   " = ?2;";
    SqliteStatement select = m_reportDb->Prepare(sql);
    select.BindText(1, transferId).BindInteger(2, MFT_ACTION_START_TRANSFER);
    return ReadCount(select) > 0;
}

std::int32_t CMFTDBManager::GetMftInfoCount(const std::string& transferId, const std::string& exclusion)
{
    const std::vector<std::int64_t> excluded = ParseExclusionList(exclusion);
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (!m_reportDb)
        return 0;
    const std::string sql = "SELECT count(*) FROM " + kMainTable + " WHERE " + MFT_TRANSFERID_COLUMN_NAME +
                            " = ?1" + ExclusionClause(excluded, 2) + ";";
    SqliteStatement select = m_reportDb->Prepare(sql);
    select.BindText(1, transferId);
    BindExclusion(select, excluded, 2);
    return ReadCount(select);
}
