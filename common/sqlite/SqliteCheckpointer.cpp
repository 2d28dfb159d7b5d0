#include "common/sqlite/SqliteCheckpointer.h"

#include <utility>

#include "common/log/TolvLog.h"
#include "common/sqlite/SqlitePool.h"
#include "common/text/LogExcerpt.h"
#include "common/thread/ThreadName.h"

int SqliteLogCopy::OnCommit(void* copy, sqlite3*, const char*, int pages)
{
    auto* store = static_cast<SqliteLogCopy*>(copy);
    if (pages >= store->pages && !store->queued.exchange(true))
        store->checkpointer->Queue(store->self);
    return SQLITE_OK;
}

void SqliteLogCopy::Run()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A commit from here on queues the next copy.
    queued = false;
    if (closed)
        return;
    if (!beside) {
        sqlite3* raw = nullptr;
        const int rc =
            sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        beside.reset(raw);
        if (rc != SQLITE_OK) {
            LogErrorLine("store " + LogExcerpt(path) + ": no second connection to copy its log back: " +
                         (raw ? SqliteErrorText(raw) : std::string("out of memory")));
            beside.reset();
            return;
        }
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
        sqlite3_exec(raw, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    }
    // Passive: it copies what no reader still needs and waits for no lock;
    // what it leaves is copied on a later turn.
    sqlite3_wal_checkpoint_v2(beside.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

void SqliteLogCopy::Close()
{
    closed = true;
    std::lock_guard<std::mutex> lock(mutex);
    beside.reset();
}

SqliteCheckpointer::SqliteCheckpointer() : m_thread([this] { Entry(); }) {}

SqliteCheckpointer::~SqliteCheckpointer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void SqliteCheckpointer::Queue(std::weak_ptr<SqliteLogCopy> store)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_due.push_back(std::move(store));
    }
    m_wake.notify_one();
}

void SqliteCheckpointer::Entry()
{
    NameThisThread("db-checkpoint");
    for (;;) {
        std::shared_ptr<SqliteLogCopy> store;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_due.empty(); });
            if (m_stop)
                return;
            store = m_due.front().lock();
            m_due.pop_front();
        }
        if (store)
            store->Run();
    }
}
