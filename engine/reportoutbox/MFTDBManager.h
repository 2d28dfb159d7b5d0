#pragma once

// The monitoring-report outbox on disk: two SQLite files in "mftInfo" under
// the database folder, one with the queued reports ("mft_main_table"), one
// with each transfer's request properties ("mft_propertyData_table"). The
// agent and the tray open the same files at once. Texts that identify the
// page or its account are stored encrypted under the transfer id.

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "engine/job/MFTTransferInfo.h"

class CMFTInfo;
class CPropertyDataBase;
class SqliteConnection;
struct SqliteRows;

class CMFTDBManager {
public:
    CMFTDBManager();
    ~CMFTDBManager();
    CMFTDBManager(const CMFTDBManager&) = delete;
    CMFTDBManager& operator=(const CMFTDBManager&) = delete;

    // ---- Reports ----
    // Opens the report file (once) and makes the table with its later
    // columns; false when the folder or the file cannot be had.
    bool CreateMftTable(const std::string& databaseFolder);
    bool DeleteMftTable();
    bool DropMftTable();
    bool InsertMftInfo(const std::shared_ptr<CMFTTransferInfo>& report);
    bool InsertMftInfo(const std::shared_ptr<CMFTInfo>& record);
    bool InsertMftInfo(const std::string& transferId, eMFTTRANSFER_ACTION action,
                       const std::wstring& contents);
    // The send flag of the transfer's oldest status row (action 4).
    bool UpdateTransferStatus(const std::string& transferId, bool enable);
    bool UpdateEnableSend(const std::string& transferId, const std::string& fileId, bool enable);
    bool RemoveMftInfo(std::int32_t idx);
    bool RemoveMftInfo(const std::string& transferId);
    // At most limit rows of the transfer in ascending idx, leaving out the
    // idx values of the exclusion list ("'3','5'", empty for none).
    std::list<std::shared_ptr<CMFTInfo>> GetMftInfo(const std::string& transferId,
                                                    const std::string& exclusion, std::int32_t limit);
    std::shared_ptr<CMFTInfo> GetFirstMftInfo(const std::string& transferId, const std::string& exclusion);
    bool ExistStartTransfer(const std::string& transferId);
    std::int32_t GetMftInfoCount(const std::string& transferId, const std::string& exclusion);

    // ---- Request properties ----
    bool CreatePropertyDataTable(const std::string& databaseFolder);
    bool DeletePropertyDataTable();
    bool DropPropertyDataTable();
    // Replaces the transfer's row as a whole.
    bool InsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                            bool transferError);
    bool InsertTransferError(const std::string& transferId, bool transferError);
    bool RemovePropertyData(const std::string& transferId);
    // Default settings with the stored values; empty when there is no row.
    std::shared_ptr<CPropertyDataBase> GetPropertyData(const std::string& transferId);
    bool IsTransferId(const std::string& transferId);
    std::set<std::string> GetTransferIds();
    std::deque<std::string> GetTransferIdsQueue();

private:
    bool InsertTransferStatusMftInfo(const std::shared_ptr<CMFTTransferInfo>& report);
    bool InsertReportRow(const std::string& transferId, std::int32_t action,
                         const std::string& encryptedContents, const std::string* fileId);
    // The records of rows read for the transfer; rows that do not open are
    // logged and deleted (they can never be sent).
    std::list<std::shared_ptr<CMFTInfo>> OpenReportRows(const SqliteRows& rows,
                                                        const std::string& transferId);
    // Every non-empty stored transfer id, in the order the file gives them.
    std::list<std::string> ReadTransferIds();

    std::unique_ptr<SqliteConnection> m_reportDb;
    std::unique_ptr<SqliteConnection> m_propertyDb;
    std::mutex m_reportMutex;
    std::shared_mutex m_propertyMutex;
};
