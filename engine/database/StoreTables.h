#pragma once

// The tables of the transfer-state stores as data: each column once, with its
// SQL type and constraint or default, in creation order, and the columns that
// later versions added. Creating a table and bringing an older file up to date
// both read these lists.

#include <string>
#include <vector>

class SqliteConnection;

struct StoreColumn {
    const char* name;
    // SQL type, then "PRIMARY KEY" or "DEFAULT n" where the table has one.
    std::string definition;
};

struct StoreTable {
    const char* name;
    std::vector<StoreColumn> columns;      // created with the table
    std::vector<StoreColumn> addedColumns; // added by upgrade, in this order

    // The SQL type of a column ("INTEGER", "TEXT"), empty for an unknown name.
    std::string TypeOf(const std::string& column) const;
};

const StoreTable& BaseInfoTable();     // "transferBaseInfo_table"
const StoreTable& ActivateInfoTable(); // "transferInfo_table"
const StoreTable& DuplicationInfoTable();
const StoreTable& DomainTable();
const StoreTable& DownloadResumeTable();
const StoreTable& HeldNameTable();
const StoreTable& RelayFileListTable();
const StoreTable& UploadFileTable();  // "transferFileInfo_table"
const StoreTable& UploadSliceTable(); // "transferFileSlice_table"
const StoreTable& DownloadSliceTable();
const StoreTable& SendRelaySliceTable();
const StoreTable& DownloadFileTable();
const StoreTable& VirtualFileTable();
const StoreTable& LastFolderTable();
// Beside the rows of the upload and download file stores: one row, the
// transfer's requester.
const StoreTable& RequesterTable(); // "transferRequester_table"

// Creates the table with its first columns if it does not exist. False on
// failure; nothing is logged (the next open tries again).
bool CreateStoreTable(SqliteConnection& db, const StoreTable& table);
// Adds every added column, one statement each, in order. A file that has a
// column already answers "duplicate column name", which stays silent; any
// other failure is written to the error log and the next column is tried.
void UpgradeStoreTable(SqliteConnection& db, const StoreTable& table);
