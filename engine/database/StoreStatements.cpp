/*
 * Runs statements with their failures logged, turns results into named cells, and builds the
 * insert and paging texts that go with the binding functions. A row read here can be decrypted,
 * examined and bound again, its cells carrying their column names along, so the order of a
 * result's columns does not matter to a lookup. The built texts number their parameters from 1 in
 * list order, and the binders count the same way.
 */
#include "engine/database/StoreStatements.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "common/constants/FileRecordNames.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "engine/database/StoreTables.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/StoredValueText.h"

void LogStoreError(const std::string& message)
{
    LogErrorLine(message);
}

void LogStoreError(const std::string& sql, const std::string& message)
{
    CTolvLog log;
    log.WriteLine(LOG_LEVEL_ERROR, sql);
    log.WriteLine(LOG_LEVEL_ERROR, message);
}

bool RunLogged(SqliteStatement& statement)
{
    if (statement.Run()) {
        return true;
    }
    LogStoreError(statement.ErrorMessage());
    return false;
}

bool ReadLogged(SqliteStatement& statement, SqliteRows& rows)
{
    if (statement.ReadAll(rows)) {
        return true;
    }
    LogStoreError(statement.ErrorMessage());
    return false;
}

bool RunLogged(SqliteStatement& statement, const std::string& sql)
{
    if (statement.Run()) {
        return true;
    }
    LogStoreError(sql, statement.ErrorMessage());
    return false;
}

bool ReadLogged(SqliteStatement& statement, SqliteRows& rows, const std::string& sql)
{
    if (statement.ReadAll(rows)) {
        return true;
    }
    LogStoreError(sql, statement.ErrorMessage());
    return false;
}

namespace {

// The cells of one result row, each under its column's name; take gives a
// cell's value (a copy, or the value moved out).
template <typename Cells, typename Take>
StoredRow NameCells(const std::vector<std::string>& columns, Cells& cells, Take take)
{
    StoredRow row;
    row.reserve(cells.size());
    // Bounded by the shorter of the two lists, so a cell without a column name is dropped. The row
    // index itself is not checked: callers must keep it below the number of rows.
    for (std::size_t column = 0; column < cells.size() && column < columns.size(); ++column) {
        row.push_back({columns[column], take(cells[column])});
    }
    return row;
}

} // namespace

StoredRow ToStoredRow(const SqliteRows& rows, std::size_t index)
{
    return NameCells(rows.columns, rows.rows[index],
                     [](const std::optional<std::string>& value) { return value; });
}

StoredRow TakeStoredRow(SqliteRows& rows, std::size_t index)
{
    // A moved-from optional still holds a value, so taking the same row twice would give non-NULL
    // cells with unspecified text.
    return NameCells(rows.columns, rows.rows[index],
                     [](std::optional<std::string>& value) { return std::move(value); });
}

std::string CellText(const StoredRow& row, const std::string& column)
{
    for (const StoredCell& cell : row) {
        if (cell.name == column) {
            return cell.value.value_or(std::string());
        }
    }
    return std::string();
}

bool IsCryptRow(const StoredRow& row)
{
    for (const StoredCell& cell : row) {
        if (cell.name == FILEINFO_IS_CRYPT_COLUMN_NAME) {
            std::int64_t crypt = 0;
            // The first matching cell decides. NULL or text that is not a number counts as not
            // encrypted.
            return cell.value && ParseStoredNumber(*cell.value, crypt) && crypt != 0;
        }
    }
    return false;
}

bool OpenStoredCells(const std::string& perRecordText, const std::set<std::string>& encryptedColumns,
                     const std::string& what, StoredRow& row)
{
    for (StoredCell& cell : row) {
        if (!cell.value || encryptedColumns.count(cell.name) == 0) {
            continue;
        }
        bool failed = false;
        // Cells are opened in place, so after a failure the row is part plain and part encrypted
        // and must not be used.
        cell.value = CTransferInfoDBManager::DecryptTextToString(perRecordText, *cell.value, failed);
        if (failed) {
            LogStoreError("Skipped a stored " + what + " row: the stored value of \"" + cell.name +
                          "\" does not open");
            return false;
        }
    }
    return true;
}

void BindColumnValue(SqliteStatement& statement, int index, const StoredColumnValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value))
        statement.BindText(index, *text);
    else
        statement.BindInteger(index, std::get<std::int64_t>(value));
}

void BindHeldColumnValue(SqliteStatement& statement, int index, const StoredColumnValue& value)
{
    // The statement refers to the caller's string here, so that string must stay alive and
    // unchanged until the statement is done with it.
    if (const auto* text = std::get_if<std::string>(&value))
        statement.BindHeldText(index, *text);
    else
        statement.BindInteger(index, std::get<std::int64_t>(value));
}

void BindStoredRow(SqliteStatement& statement, const StoredRow& row, const StoreTable& table)
{
    int index = 1;
    for (const StoredCell& cell : row) {
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
        if (!cell.value) {
            // TypeOf gives an empty string for a column the table does not list, so such a cell is
            // bound as text.
            statement.BindNull(index);
        } else if (table.TypeOf(cell.name) != "INTEGER") {
            statement.BindText(index, *cell.value);
        } else if (ParseStoredNumber(*cell.value, signedValue)) {
            statement.BindInteger(index, signedValue);
        } else if (ParseStoredNumber(*cell.value, unsignedValue)) {
            // Reached when the signed reading fails but the unsigned one succeeds:
            // 18446744073709551615 is bound as -1, and casting back to unsigned gives the first
            // number again.
            statement.BindInteger(index, static_cast<std::int64_t>(unsignedValue));
        } else {
            statement.BindText(index, *cell.value);
        }
        ++index;
    }
}

std::string InsertSql(const std::string& table, const std::vector<std::string>& columns,
                      const std::string& key, const std::vector<std::string>& updated,
                      const std::string& condition)
{
    std::string names;
    std::string values;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        names += (i ? ", " : "") + columns[i];
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    std::string sql = "INSERT INTO " + table + " (" + names + ") VALUES (" + values + ")";
    // Without updated columns the text is a plain insert: key and condition are ignored, and a row
    // that breaks a unique constraint makes the statement fail. With columns a and b, key a and
    // updated b, the text ends in "ON CONFLICT(a) DO UPDATE SET b = excluded.b;".
    if (!updated.empty()) {
        sql += " ON CONFLICT(" + key + ") DO UPDATE SET ";
        for (std::size_t i = 0; i < updated.size(); ++i) {
            sql += (i ? ", " : "") + updated[i] + " = excluded." + updated[i];
        }
        if (!condition.empty()) {
            sql += " WHERE " + condition;
        }
    }
    return sql + ";";
}

std::vector<std::string> ColumnsOf(const StoredRow& row)
{
    std::vector<std::string> names;
    names.reserve(row.size());
    for (const StoredCell& cell : row) {
        names.push_back(cell.name);
    }
    return names;
}

std::string PageClause(int firstParameter)
{
    // The number passed must be one more than the count of keys bound before it. For two keys
    // PageClause(3) gives " LIMIT ?3 OFFSET ?4", the numbers SelectPage reaches after binding
    // them.
    return " LIMIT ?" + std::to_string(firstParameter) + " OFFSET ?" + std::to_string(firstParameter + 1);
}

bool SelectPage(SqliteConnection& db, const std::string& sql, const std::vector<std::string>& keys,
                std::int64_t offset, std::int64_t limit, SqliteRows& rows)
{
    SqliteStatement select = db.Prepare(sql);
    int parameter = 1;
    for (const std::string& key : keys) {
        select.BindText(parameter++, key);
    }
    // SQLite has no OFFSET without a LIMIT and takes a negative limit as none, so -1 keeps the
    // clause valid while reading to the end.
    select.BindInteger(parameter, limit > 0 ? limit : -1).BindInteger(parameter + 1, offset > 0 ? offset : 0);
    return ReadLogged(select, rows);
}

std::int32_t ReadCount(SqliteStatement& statement)
{
    SqliteRows rows;
    if (!ReadLogged(statement, rows)) {
        return 0;
    }
    int count = 0;
    for (const SqliteRows::Row& row : rows.rows) {
        // callbackInt takes its cells as an array of mutable char pointers, so the text is copied
        // into a local string that lives through the call. A NULL cell or an empty row is passed
        // as a null pointer.
        std::string cell = row.empty() ? std::string() : row[0].value_or(std::string());
        char* values[] = {row.empty() || !row[0] ? nullptr : cell.data()};
        CTransferInfoDBManager::callbackInt(&count, 1, values, nullptr);
    }
    return count;
}
