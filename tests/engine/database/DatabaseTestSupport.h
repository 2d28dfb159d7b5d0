#pragma once

// Shared by the transfer-state database tests: a manager over a fresh
// database folder, and an independent connection to read what it wrote.

#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/sqlite/SqliteConnection.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "tests/support/LogFixtures.h"
#include "tests/support/TempDir.h"

namespace tolv::test {

// The result of raw SQL on a store file, read through a connection of its own.
inline SqliteRows QueryStore(const std::string& file, const std::string& sql)
{
    SqliteRows rows;
    std::unique_ptr<SqliteConnection> db = SqliteConnection::Open(file, SqliteConnection::kReadWriteCreate);
    EXPECT_TRUE(db) << file;
    if (db) {
        SqliteStatement statement = db->Prepare(sql);
        EXPECT_TRUE(statement.ReadAll(rows)) << sql << ": " << statement.ErrorMessage();
    }
    return rows;
}

// The one cell of a single-value query; "NULL" for a NULL cell.
inline std::string QueryValue(const std::string& file, const std::string& sql)
{
    SqliteRows rows = QueryStore(file, sql);
    if (rows.rows.empty() || rows.rows[0].empty()) {
        ADD_FAILURE() << "no row: " << sql;
        return std::string();
    }
    return rows.rows[0][0].value_or("NULL");
}

inline void ExecuteOnStore(const std::string& file, const std::string& sql)
{
    std::unique_ptr<SqliteConnection> db = SqliteConnection::Open(file, SqliteConnection::kReadWriteCreate);
    ASSERT_TRUE(db);
    std::string error;
    ASSERT_TRUE(db->Execute(sql, &error)) << sql << ": " << error;
}

// Column name, declared type and default of a table, in order, each as
// "name type" or "name type default".
inline std::vector<std::string> TableColumns(const std::string& file, const std::string& table)
{
    std::vector<std::string> columns;
    for (const SqliteRows::Row& row : QueryStore(file, "PRAGMA table_info(" + table + ");").rows) {
        std::string column = row[1].value_or("") + " " + row[2].value_or("");
        if (row[4]) {
            column += " " + *row[4];
        }
        if (row[5].value_or("0") != "0") {
            column += " key";
        }
        columns.push_back(column);
    }
    return columns;
}

// A manager of its own over a fresh database folder; logs go to the test's
// folder.
class DatabaseTest : public CapturedLogTest {
protected:
    void SetUp() override
    {
        CapturedLogTest::SetUp();
        manager = std::make_shared<CTransferInfoDBManager>();
        manager->SetSqlitePath(databaseFolder.path());
    }
    void TearDown() override
    {
        manager.reset();
        CapturedLogTest::TearDown();
    }

    std::string StateFolder() const
    {
        return AppendPathToString(databaseFolder.path(), std::string("transferInfo"));
    }
    std::string GlobalFile(const std::string& name) const { return AppendPathToString(StateFolder(), name); }
    std::string TransferFile(const std::string& transferId, const std::string& name) const
    {
        return AppendPathToString(AppendPathToString(StateFolder(), transferId), name);
    }

    TempDir databaseFolder;
    std::shared_ptr<CTransferInfoDBManager> manager;
};

} // namespace tolv::test
