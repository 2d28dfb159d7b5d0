#include "common/sqlite/SqliteStatement.h"
#include "common/system/ScopedFileUser.h"

#include "common/sqlite/SqlitePool.h"
#include "common/util/TextConversion.h"

#include <atomic>
#include <utility>

namespace {

// Relaxed: only sums, read after the work they count has been joined.
std::atomic<std::uint64_t> g_machineSteps{0};
std::atomic<std::uint64_t> g_fullScanSteps{0};

// Adds what SQLite counted for the statement since its last use ended and
// starts its counts again (they outlive a reset).
void CountSteps(sqlite3_stmt* statement)
{
    const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
    const int scans = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    if (steps > 0)
        g_machineSteps.fetch_add(static_cast<std::uint64_t>(steps), std::memory_order_relaxed);
    if (scans > 0)
        g_fullScanSteps.fetch_add(static_cast<std::uint64_t>(scans), std::memory_order_relaxed);
}

} // namespace

SqliteStepCounts SqliteStatement::ProcessStepCounts()
{
    return {g_machineSteps.load(std::memory_order_relaxed), g_fullScanSteps.load(std::memory_order_relaxed)};
}

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const
{
    sqlite3_finalize(statement);
}

SqliteStatement::SqliteStatement(std::shared_ptr<Pool> pool, std::vector<Handle>* idle, Handle statement)
    : m_pool(std::move(pool)), m_idle(idle), m_statement(std::move(statement))
{
}

SqliteStatement::SqliteStatement(std::string error) : m_error(std::move(error)) {}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : m_pool(std::move(other.m_pool)), m_idle(std::exchange(other.m_idle, nullptr)),
      m_statement(std::move(other.m_statement)), m_error(std::move(other.m_error))
{
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept
{
    if (this != &other) {
        GiveBack();
        m_pool = std::move(other.m_pool);
        m_idle = std::exchange(other.m_idle, nullptr);
        m_statement = std::move(other.m_statement);
        m_error = std::move(other.m_error);
    }
    return *this;
}

SqliteStatement::~SqliteStatement()
{
    GiveBack();
}

void SqliteStatement::GiveBack()
{
    if (m_statement)
        CountSteps(m_statement.get());
    if (!m_statement || !m_pool || !m_idle) {
        m_statement.reset();
        return;
    }
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
    std::lock_guard<std::mutex> lock(m_pool->mutex);
    m_idle->push_back(std::move(m_statement));
}

void SqliteStatement::KeepError(int code)
{
    if (m_error.empty()) {
        m_error = code == SQLITE_OK ? std::string("unknown SQLite error")
                                    : SqliteErrorText(sqlite3_db_handle(m_statement.get()));
    }
}

SqliteStatement& SqliteStatement::BindText(int index, std::string_view text)
{
    if (IsValid()) {
        SqliteHandleLock lock(sqlite3_db_handle(m_statement.get()));
        const int rc = sqlite3_bind_text64(m_statement.get(), index, text.data(), text.size(),
                                           SQLITE_TRANSIENT, SQLITE_UTF8);
        if (rc != SQLITE_OK) {
            KeepError(rc);
        }
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindHeldText(int index, std::string_view text)
{
    if (IsValid()) {
        SqliteHandleLock lock(sqlite3_db_handle(m_statement.get()));
        const int rc = sqlite3_bind_text64(m_statement.get(), index, text.data(), text.size(), SQLITE_STATIC,
                                           SQLITE_UTF8);
        if (rc != SQLITE_OK) {
            KeepError(rc);
        }
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindText(int index, const std::wstring& text)
{
    return BindText(index, std::string_view(WideToUtf8(text)));
}

SqliteStatement& SqliteStatement::BindInteger(int index, std::int64_t value)
{
    if (IsValid()) {
        SqliteHandleLock lock(sqlite3_db_handle(m_statement.get()));
        const int rc = sqlite3_bind_int64(m_statement.get(), index, value);
        if (rc != SQLITE_OK) {
            KeepError(rc);
        }
    }
    return *this;
}

SqliteStatement& SqliteStatement::BindNull(int index)
{
    if (IsValid()) {
        SqliteHandleLock lock(sqlite3_db_handle(m_statement.get()));
        const int rc = sqlite3_bind_null(m_statement.get(), index);
        if (rc != SQLITE_OK) {
            KeepError(rc);
        }
    }
    return *this;
}

SqliteStatement::StepResult SqliteStatement::Step()
{
    if (!IsValid()) {
        return StepResult::Error;
    }
    // The stores are the process's own, also on a thread that acts for a user.
    CScopedProcessFiles processFiles;
    SqliteHandleLock lock(sqlite3_db_handle(m_statement.get()));
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW) {
        return StepResult::Row;
    }
    if (rc == SQLITE_DONE) {
        return StepResult::Done;
    }
    KeepError(rc);
    return StepResult::Error;
}

bool SqliteStatement::Run()
{
    StepResult result;
    while ((result = Step()) == StepResult::Row) {
    }
    return result == StepResult::Done;
}

bool SqliteStatement::ReadAll(SqliteRows& rows)
{
    if (!IsValid()) {
        return false;
    }
    const int count = sqlite3_column_count(m_statement.get());
    rows.columns.clear();
    for (int column = 0; column < count; ++column) {
        rows.columns.push_back(ColumnName(column));
    }
    StepResult result;
    while ((result = Step()) == StepResult::Row) {
        SqliteRows::Row row;
        row.reserve(static_cast<std::size_t>(count));
        for (int column = 0; column < count; ++column) {
            if (IsNull(column)) {
                row.emplace_back();
            } else {
                row.emplace_back(Text(column));
            }
        }
        rows.rows.push_back(std::move(row));
    }
    return result == StepResult::Done;
}

int SqliteStatement::ColumnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement.get()) : 0;
}

std::string SqliteStatement::ColumnName(int column) const
{
    const char* name = m_statement ? sqlite3_column_name(m_statement.get(), column) : nullptr;
    return name ? std::string(name) : std::string();
}

bool SqliteStatement::IsNull(int column) const
{
    return !m_statement || sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

std::string SqliteStatement::Text(int column) const
{
    return std::string(TextView(column));
}

std::string_view SqliteStatement::TextView(int column) const
{
    if (!m_statement) {
        return std::string_view();
    }
    const unsigned char* text = sqlite3_column_text(m_statement.get(), column);
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size))
                : std::string_view();
}

std::int64_t SqliteStatement::Integer(int column) const
{
    return m_statement ? sqlite3_column_int64(m_statement.get(), column) : 0;
}
