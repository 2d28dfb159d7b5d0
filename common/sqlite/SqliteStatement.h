#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3_stmt;

// A whole result read as text: column names, then one cell per column of
// every row, empty for NULL. Integers read as their decimal text.
struct SqliteRows {
    using Row = std::vector<std::optional<std::string>>;
    std::vector<std::string> columns;
    std::vector<Row> rows;
};

// What SQLite's virtual machine did for the statements of this process,
// counted as each use of one ends: its steps, and of them the steps through
// a table without an index. Both stay flat per row as a store grows while
// every statement finds its rows by key; tests pin a job's cost per file on
// them.
struct SqliteStepCounts {
    std::uint64_t machineSteps = 0;
    std::uint64_t fullScanSteps = 0;
};

// One compiled statement, borrowed from its connection (see
// SqliteConnection::Prepare) and given back, reset, when it goes away.
// Parameters are numbered from 1, columns from 0. A failure is kept: the
// later steps do nothing and ErrorMessage() tells the first one.
class SqliteStatement {
public:
    enum class StepResult { Row, Done, Error };

    SqliteStatement() = default;
    SqliteStatement(SqliteStatement&& other) noexcept;
    SqliteStatement& operator=(SqliteStatement&& other) noexcept;
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool IsValid() const { return m_statement != nullptr && m_error.empty(); }
    const std::string& ErrorMessage() const { return m_error; }

    // Text is bound as UTF-8; wide text is converted first.
    SqliteStatement& BindText(int index, std::string_view text);
    SqliteStatement& BindText(int index, const std::wstring& text);
    // As BindText without SQLite's own copy: the text must stay as it is
    // until this statement is destroyed (its bindings are cleared then).
    SqliteStatement& BindHeldText(int index, std::string_view text);
    SqliteStatement& BindInteger(int index, std::int64_t value);
    SqliteStatement& BindNull(int index);

    StepResult Step();
    // Steps until the statement is done; false on an error.
    bool Run();
    // Steps through the rest of the result into rows; false on an error
    // (rows then holds what came before it).
    bool ReadAll(SqliteRows& rows);

    // The current row (after Step gave Row).
    int ColumnCount() const;
    std::string ColumnName(int column) const;
    bool IsNull(int column) const;
    std::string Text(int column) const;
    // The same without a copy, valid until the next step.
    std::string_view TextView(int column) const;
    std::int64_t Integer(int column) const;

    // The counts of every use ended so far.
    static SqliteStepCounts ProcessStepCounts();

    struct Pool;
    struct Finalizer {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Handle = std::unique_ptr<sqlite3_stmt, Finalizer>;

private:
    friend class SqliteConnection;
    SqliteStatement(std::shared_ptr<Pool> pool, std::vector<Handle>* idle, Handle statement);
    SqliteStatement(std::string error);
    void GiveBack();
    void KeepError(int code);

    std::shared_ptr<Pool> m_pool;
    // The pool's idle statements of the same text, where this one goes back:
    // kept instead of the text, which was copied at every use and looked up
    // again at every return.
    std::vector<Handle>* m_idle = nullptr;
    Handle m_statement;
    std::string m_error;
};
