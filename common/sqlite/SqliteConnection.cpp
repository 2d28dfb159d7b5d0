#include "common/sqlite/SqliteConnection.h"

#include "common/file/PrivateFiles.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqlitePool.h"
#include "common/system/ScopedFileUser.h"
#include "common/text/LogExcerpt.h"
#include "common/util/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

static_assert(SqliteConnection::kReadOnly == SQLITE_OPEN_READONLY, "open flags");
static_assert(SqliteConnection::kReadWriteCreate == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
              "open flags");
static_assert(SqliteConnection::kReadWriteCreateFullMutex ==
                  (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX),
              "open flags");

const char* const SqliteConnection::kOpenPragmas =
    "PRAGMA synchronous = NORMAL; PRAGMA temp_store = memory; PRAGMA cache_size = 10000; "
    "PRAGMA auto_vacuum = 1; pragma journal_mode = WAL; PRAGMA journal_size_limit = 4194304;";

void SqliteConnection::SetUpLibrary()
{
    // Refused (SQLITE_MISUSE) once the library runs: the setting stays.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

namespace {

// A store made here is its user's alone, and so are its write-ahead log
// and index, which the library gives the mode of the store's file.
void MakePrivateStoreFile(const std::string& path)
{
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
    if (made >= 0)
        ::close(made);
}

// The handle with the busy time-out and the open pragmas; null when the
// library cannot open the file (the handle it made is closed then).
std::shared_ptr<SqliteStatement::Pool> OpenStorePool(const std::string& path, int flags)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // The pool owns the handle from here, so a failed open closes it too.
    auto pool = std::make_shared<SqliteStatement::Pool>(raw);
    if (rc != SQLITE_OK || !raw) {
        return nullptr;
    }
    sqlite3_busy_timeout(raw, SqliteConnection::kBusyTimeoutMilliseconds);
    sqlite3_exec(raw, SqliteConnection::kOpenPragmas, nullptr, nullptr, nullptr);
    return pool;
}

// Empty when the library reads the store's header and schema, else its
// reason. Only a file that is no database, or a damaged one, counts: a
// store that is busy or out of reach is not judged here.
std::string StoreUnreadableReason(sqlite3* db)
{
    SqliteHandleLock lock(db);
    const int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    const int primary = rc & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? SqliteErrorText(db) : std::string();
}

// The file under a name, to tell whether the file judged unreadable is
// still the one there when it is moved.
struct StoreFileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static StoreFileId Of(const std::string& path)
    {
        StoreFileId identity;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            identity.device = info.st_dev;
            identity.inode = info.st_ino;
            identity.known = true;
        }
        return identity;
    }
    bool Same(const StoreFileId& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

// The library's files beside a store, moved with it.
const char* const kStoreBesideSuffixes[] = {"-wal", "-shm", "-journal"};

bool StoreNameTaken(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

// "<path>.unreadable-20260105-090000", or "...-2" and up while that name
// (or one of its beside files) is taken.
std::string FreeStoreAsideName(const std::string& path)
{
    const std::string stamp = boost::posix_time::to_iso_string(CTolvClock::UniversalNow());
    const std::string base = path + ".unreadable-" + stamp.substr(0, 8) + "-" + stamp.substr(9, 6);
    for (int number = 1;; ++number) {
        const std::string candidate = number == 1 ? base : base + "-" + std::to_string(number);
        bool taken = StoreNameTaken(candidate);
        for (const char* suffix : kStoreBesideSuffixes)
            taken = taken || StoreNameTaken(candidate + suffix);
        if (!taken || number == 1000)
            return candidate;
    }
}

// A store file the library cannot read (another kind of file, or one whose
// header or schema is damaged) fails every statement, in this run and the
// next. It goes aside under a dated name, with the library's files beside
// it, so that what it held is still there for whoever wants to look, and
// its name is free for a new store. One line says so. False, with a line,
// when it cannot be moved.
bool SetAsideUnreadableStore(const std::string& path, const StoreFileId& judged, const std::string& reason)
{
    const std::string what = "store " + LogExcerpt(path);
    // Another open may have set it aside and made a new store meanwhile:
    // that one is left alone.
    if (!StoreFileId::Of(path).Same(judged)) {
        LogErrorLine(what + " was unreadable (" + LogExcerpt(reason) + ") and has been replaced since");
        return false;
    }
    const std::string aside = FreeStoreAsideName(path);
    if (std::rename(path.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        LogErrorLine(what + " is unreadable (" + LogExcerpt(reason) +
                     ") and cannot be set aside: " + std::strerror(error));
        return false;
    }
    for (const char* suffix : kStoreBesideSuffixes) {
        const std::string beside = path + suffix;
        if (StoreNameTaken(beside) && std::rename(beside.c_str(), (aside + suffix).c_str()) != 0) {
            const int error = errno;
            LogErrorLine(what + ": its " + suffix + " file cannot be set aside: " + std::strerror(error));
        }
    }
    LogErrorLine(what + " was unreadable (" + LogExcerpt(reason) + "): set aside as " + LogExcerpt(aside) +
                 ", a new store is made");
    return true;
}

} // namespace

std::unique_ptr<SqliteConnection> SqliteConnection::Open(const std::string& path, int flags)
{
    // The stores are the process's own, also on a thread that acts for a user.
    CScopedProcessFiles processFiles;
    if ((flags & SQLITE_OPEN_CREATE) == 0) {
        std::shared_ptr<SqliteStatement::Pool> pool = OpenStorePool(path, flags);
        return pool ? std::unique_ptr<SqliteConnection>(new SqliteConnection(std::move(pool))) : nullptr;
    }
    MakePrivateStoreFile(path);
    const StoreFileId judged = StoreFileId::Of(path);
    std::shared_ptr<SqliteStatement::Pool> pool = OpenStorePool(path, flags);
    if (!pool) {
        return nullptr;
    }
    const std::string reason = StoreUnreadableReason(pool->db.get());
    if (!reason.empty()) {
        // Closed before its file moves.
        pool.reset();
        if (!SetAsideUnreadableStore(path, judged, reason)) {
            return nullptr;
        }
        MakePrivateStoreFile(path);
        pool = OpenStorePool(path, flags);
        if (!pool) {
            return nullptr;
        }
    }
    return std::unique_ptr<SqliteConnection>(new SqliteConnection(std::move(pool)));
}

SqliteConnection::SqliteConnection(std::shared_ptr<SqliteStatement::Pool> pool) : m_pool(std::move(pool)) {}

SqliteConnection::~SqliteConnection()
{
    if (const std::shared_ptr<SqliteLogCopy> copy = m_pool->logCopy) {
        // Statements that outlive the connection commit as any other store.
        {
            SqliteHandleLock lock(m_pool->db.get());
            sqlite3_wal_autocheckpoint(m_pool->db.get(), copy->pages);
        }
        copy->Close();
    }
}

void SqliteConnection::CopyLogBeside(SqliteCheckpointer& checkpointer, int pages)
{
    sqlite3* db = m_pool->db.get();
    const char* path = sqlite3_db_filename(db, "main");
    if (!path || !*path || m_pool->logCopy)
        return;
    auto copy = std::make_shared<SqliteLogCopy>();
    copy->path = path;
    copy->pages = pages;
    copy->checkpointer = &checkpointer;
    copy->self = copy;
    m_pool->logCopy = copy;
    SqliteHandleLock lock(db);
    // Takes the place of the library's own copy after commits.
    sqlite3_wal_hook(db, &SqliteLogCopy::OnCommit, copy.get());
}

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
    // No copy either from here: the caller may hold a lock that a wait for
    // one under way would hold up. The second connection goes at the
    // connection's end, before this one (which is to be the last).
    if (m_pool->logCopy)
        m_pool->logCopy->closed = true;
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
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
    SqliteStatement::Handle statement(raw);
    if (rc != SQLITE_OK || !statement) {
        return SqliteStatement(rc != SQLITE_OK ? SqliteErrorText(db) : std::string("empty statement"));
    }
    return SqliteStatement(m_pool, idle, std::move(statement));
}
