#pragma once

// Inside the SQLite wrapper only: the connection handle and its compiled
// statements that wait for their next use.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "common/sqlite/SqliteStatement.h"

struct SqliteStatement::Pool {
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };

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
