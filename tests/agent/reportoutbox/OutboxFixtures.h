#pragma once

// For the agent's outbox and relay-notice tests: a report with a given
// text, and single values read from a store file through a connection of
// the test's own.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/sqlite/SqliteConnection.h"
#include "common/util/Utility.h"
#include "engine/job/MFTTransferInfo.h"

namespace tolv::test {

class AgentTextReport : public CMFTTransferInfo {
public:
    AgentTextReport(const std::string& transferId, eMFTTRANSFER_ACTION action, const std::wstring& text)
    {
        SetTransferId(transferId);
        SetAction(action);
        SetString(text);
    }
};

inline std::shared_ptr<CMFTTransferInfo> MakeReport(const std::string& transferId, eMFTTRANSFER_ACTION action,
                                                    const std::wstring& text)
{
    return std::make_shared<AgentTextReport>(transferId, action, text);
}

// The one cell of a single-value query; "NULL" for a NULL cell.
inline std::string StoreValue(const std::string& file, const std::string& sql)
{
    std::unique_ptr<SqliteConnection> db = SqliteConnection::Open(file, SqliteConnection::kReadWriteCreate);
    if (!db) {
        ADD_FAILURE() << file;
        return std::string();
    }
    SqliteStatement statement = db->Prepare(sql);
    SqliteRows rows;
    if (!statement.ReadAll(rows) || rows.rows.empty() || rows.rows[0].empty()) {
        ADD_FAILURE() << "no row: " << sql << " " << statement.ErrorMessage();
        return std::string();
    }
    return rows.rows[0][0].value_or("NULL");
}

} // namespace tolv::test
