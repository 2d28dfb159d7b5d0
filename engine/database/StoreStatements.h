#pragma once

// What the stores of the transfer-state database share when they run
// statements: the error-log line of a failed statement, rows in the stored-row
// form of the records, and the statement texts built from column lists.

#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "common/sqlite/SqliteStatement.h"
#include "engine/records/StoredCell.h"

class SqliteConnection;
struct StoreTable;

// One error-log line: SQLite's message. The second form writes the
// statement's text on a line of its own before it.
void LogStoreError(const std::string& message);
void LogStoreError(const std::string& sql, const std::string& message);

// Run or read a statement; a failure is logged and gives false. With sql
// the statement's text is logged on a line of its own first.
bool RunLogged(SqliteStatement& statement);
bool ReadLogged(SqliteStatement& statement, SqliteRows& rows);
bool RunLogged(SqliteStatement& statement, const std::string& sql);
bool ReadLogged(SqliteStatement& statement, SqliteRows& rows, const std::string& sql);

// One row of a result as cells named by their columns.
StoredRow ToStoredRow(const SqliteRows& rows, std::size_t index);
// The same, with the row's values moved out of rows (for a reader that
// takes each row once).
StoredRow TakeStoredRow(SqliteRows& rows, std::size_t index);
// The value of the row's first cell of that column; empty for none or NULL.
std::string CellText(const StoredRow& row, const std::string& column);
// Whether the row's first "isCrypt" cell is a non-zero number (a file row
// of encrypted content).
bool IsCryptRow(const StoredRow& row);
// Opens the row's cells of the encrypted columns with the per-record text.
// False (logged, naming the column and what the row is) when one does not
// open, so that the caller leaves the row out.
bool OpenStoredCells(const std::string& perRecordText, const std::set<std::string>& encryptedColumns,
                     const std::string& what, StoredRow& row);

// A value a store binds: text or an integer.
using StoredColumnValue = std::variant<std::string, std::int64_t>;
void BindColumnValue(SqliteStatement& statement, int index, const StoredColumnValue& value);
// The same for a value that outlives the statement: its text is not copied.
void BindHeldColumnValue(SqliteStatement& statement, int index, const StoredColumnValue& value);

// Binds a stored row's cells to ?1, ?2, ... in row order: cells of the
// table's INTEGER columns as integers (a decimal text above the signed
// range wraps, as the readers take it back), NULL cells as NULL, the rest
// as text.
void BindStoredRow(SqliteStatement& statement, const StoredRow& row, const StoreTable& table);

// "INSERT INTO t (a, b) VALUES (?1, ?2)", then, when updated is not empty,
// " ON CONFLICT(key) DO UPDATE SET c = excluded.c, ..." for those columns,
// and " WHERE condition" when one is given (a conflicting row that does not
// meet it is left as it is).
std::string InsertSql(const std::string& table, const std::vector<std::string>& columns,
                      const std::string& key = std::string(), const std::vector<std::string>& updated = {},
                      const std::string& condition = std::string());
// The names of a stored row's cells.
std::vector<std::string> ColumnsOf(const StoredRow& row);

// " LIMIT ?n OFFSET ?n+1" for the paged reads, and its values: a limit of 0
// or less reads every row from the offset on, an offset of 0 or less none.
std::string PageClause(int firstParameter);
// Runs a select whose first parameters are the keys and whose page clause
// follows them; false (logged) when it fails.
bool SelectPage(SqliteConnection& db, const std::string& sql, const std::vector<std::string>& keys,
                std::int64_t offset, std::int64_t limit, SqliteRows& rows);

// The single number of a count statement (callbackInt's reading of the
// first cell); 0 when the statement fails (logged).
std::int32_t ReadCount(SqliteStatement& statement);
