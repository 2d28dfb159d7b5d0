#include "common/sqlite/SqliteCheckpointer.h"

#include <system_error>
#include <utility>

#include "common/log/TolvLog.h"
#include "common/sqlite/SqlitePool.h"
#include "common/text/LogExcerpt.h"
#include "common/thread/ThreadName.h"

int SqliteLogCopy::OnCommit(void* copy, sqlite3* db, const char* name, int pages)
{
    auto* store = static_cast<SqliteLogCopy*>(copy);
    if (pages >= 2 * store->pages) {
        // The copies beside keep up with the log, but a log starts afresh
        // only for a transaction that begins with all of it copied, and in
        // a steady stream of commits each begins before the copy of the one
        // before it is done: the log grew for as long as the stream went on
        // (tens of MiB in a job of many files). At twice the size due what
        // is left is copied here, as the library would, after the copy
        // beside that may be under way: no transaction of the connection
        // begins before this returns, so the next one finds the whole log
        // copied and starts it afresh, and the size limit cuts its file
        // back. Each such copy holds up the store's callers for two syncs;
        // the room of a whole size due lets most logs start afresh in a
        // pause between commits first (a quarter past it, a job of many
        // files waited here four times as often).
        std::lock_guard<std::mutex> lock(store->mutex);
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    if (pages < store->pages || store->queued.exchange(true) || store->checkpointer->Queue(store->self))
        return SQLITE_OK;
    // No thread for it: copied here, as the library would.
    store->queued = false;
    sqlite3_wal_checkpoint(db, name);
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

SqliteCheckpointer::SqliteCheckpointer() = default;

SqliteCheckpointer::~SqliteCheckpointer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool SqliteCheckpointer::Queue(std::weak_ptr<SqliteLogCopy> store)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread([this] { Entry(); });
            } catch (const std::system_error& error) {
                LogErrorLine(std::string("no thread to copy the stores' logs back: ") + error.what());
                return false;
            }
        }
        m_due.push_back(std::move(store));
    }
    m_wake.notify_one();
    return true;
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
