#pragma once

// Inside the SQLite wrapper only: the connection handle and its compiled
// statements that wait for their next use.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/sqlite/SqliteStatement.h"

struct SqliteHandleCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

class SqliteCheckpointer;

// A store whose log a SqliteCheckpointer copies back: the store's second
// connection, made for the first copy and closed before the first one (it
// must never be a store's last: a last close copies the log back and removes
// it, also for a store that was deleted and made again meanwhile).
struct SqliteLogCopy {
    std::string path;
    // The log's size in pages that makes a copy due.
    int pages = 0;
    SqliteCheckpointer* checkpointer = nullptr;
    std::weak_ptr<SqliteLogCopy> self;
    // Set by the commit that queues a copy, cleared as the copy starts.
    std::atomic<bool> queued{false};
    // No copy starts once it is set.
    std::atomic<bool> closed{false};
    // Held while a copy runs and while the second connection closes.
    std::mutex mutex;
    std::unique_ptr<sqlite3, SqliteHandleCloser> beside;

    // Called by the library after each commit, with the log's size.
    static int OnCommit(void* copy, sqlite3* db, const char* name, int pages);
    // On the checkpointer's thread.
    void Run();
    // No copy after the one under way, which is waited for; the second
    // connection is closed.
    void Close();
};

struct SqliteStatement::Pool {
    using Closer = SqliteHandleCloser;

    explicit Pool(sqlite3* handle) : db(handle) {}
    ~Pool()
    {
        // Statements first: a handle with live statements is only closed
        // when the last of them is finalized.
        std::lock_guard<std::mutex> lock(mutex);
        idle.clear();
    }

    // Declared first so that it is destroyed last.
    std::unique_ptr<sqlite3, Closer> db;
    // Set once the log is copied back beside the connection.
    std::shared_ptr<SqliteLogCopy> logCopy;
    std::mutex mutex;
    std::map<std::string, std::vector<SqliteStatement::Handle>> idle;
};

// Holds a handle's own mutex (serialized mode) from a call to the reading of
// its message.
class SqliteHandleLock {
public:
    explicit SqliteHandleLock(sqlite3* db) : m_mutex(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(m_mutex); }
    ~SqliteHandleLock() { sqlite3_mutex_leave(m_mutex); }
    SqliteHandleLock(const SqliteHandleLock&) = delete;
    SqliteHandleLock& operator=(const SqliteHandleLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

// SQLite's message for the latest failure on db. Callers hold the handle's
// own mutex from the failing call to here, so another thread's call cannot
// replace the message in between.
inline std::string SqliteErrorText(sqlite3* db)
{
    const char* text = sqlite3_errmsg(db);
    return text ? std::string(text) : std::string("unknown SQLite error");
}
