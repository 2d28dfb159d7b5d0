#include "common/sqlite/SqliteConnection.h"

#include "common/file/PrivateFiles.h"
#include "common/sqlite/SqlitePool.h"
#include "common/system/ScopedFileUser.h"

#include <fcntl.h>
#include <unistd.h>

static_assert(SqliteConnection::kReadOnly == SQLITE_OPEN_READONLY, "open flags");
static_assert(SqliteConnection::kReadWriteCreate == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE), "open flags");
static_assert(SqliteConnection::kReadWriteCreateFullMutex ==
                  (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX),
              "open flags");

const char* const SqliteConnection::kOpenPragmas =
    "PRAGMA synchronous = NORMAL; PRAGMA temp_store = memory; PRAGMA cache_size = 10000; "
    "PRAGMA auto_vacuum = 1; pragma journal_mode = WAL;";

void SqliteConnection::SetUpLibrary()
{
    // Refused (SQLITE_MISUSE) once the library runs: the setting stays.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path, int flags)
{
    // The stores are the process's own, also on a thread that acts for a user.
    CScopedProcessFiles processFiles;
    // A store made here is its user's alone, and so are its write-ahead log
    // and index, which the library gives the mode of the store's file.
    if ((flags & SQLITE_OPEN_CREATE) != 0) {
        const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        if (made >= 0)
            ::close(made);
    }
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The pool owns the handle from here, so a failed open closes it too.
    auto pool = std::make_shared<SqliteStatement::Pool>(raw);
    if (rc != SQLITE_OK || !raw) {
        return nullptr;
    }
    sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
    sqlite3_exec(raw, kOpenPragmas, nullptr, nullptr, nullptr);
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(std::move(pool)));
}

SqliteConnection::SqliteConnection(std::shared_ptr<SqliteStatement::Pool> pool) : m_pool(std::move(pool)) {}

SqliteConnection::~SqliteConnection() = default;

bool SqliteConnection::Execute(const std::string& sql, std::string* errorMessage)
{
    CScopedProcessFiles processFiles;
    sqlite3* db = m_pool->db.get();
    SqliteHandleLock lock(db);
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) {
        return true;
    }
    if (errorMessage) {
        *errorMessage = SqliteErrorText(db);
    }
    return false;
}

void SqliteConnection::SkipCheckpointOnClose()
{
    sqlite3* db = m_pool->db.get();
    SqliteHandleLock lock(db);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

SqliteStatement SqliteConnection::Prepare(const std::string& sql)
{
    std::vector<SqliteStatement::Handle>* idle = nullptr;
    {
        // The slot of this text stays for the pool's life: its statements
        // go back to it directly.
        std::lock_guard<std::mutex> lock(m_pool->mutex);
        idle = &m_pool->idle.try_emplace(sql).first->second;
        if (!idle->empty()) {
            SqliteStatement::Handle statement = std::move(idle->back());
            idle->pop_back();
            return SqliteStatement(m_pool, idle, std::move(statement));
        }
    }
    CScopedProcessFiles processFiles;
    sqlite3* db = m_pool->db.get();
    SqliteHandleLock lock(db);
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &raw, nullptr);
    SqliteStatement::Handle statement(raw);
    if (rc != SQLITE_OK || !statement) {
        return SqliteStatement(rc != SQLITE_OK ? SqliteErrorText(db) : std::string("empty statement"));
    }
    return SqliteStatement(m_pool, idle, std::move(statement));
}
