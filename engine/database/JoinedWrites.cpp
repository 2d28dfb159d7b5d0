#include "engine/database/JoinedWrites.h"

#include <utility>

#include "common/sqlite/SqliteTransaction.h"
#include "engine/database/StoreStatements.h"

CJoinedWrites::CJoinedWrites(RunBatch runBatch) : m_runBatch(std::move(runBatch)) {}

bool CJoinedWrites::Write(const std::string& connection, const Writer& write)
{
    Pending mine{connection, write};
    std::unique_lock<std::mutex> lock(m_mutex);
    m_queued.push_back(&mine);
    while (!mine.done) {
        if (m_running) {
            m_batchDone.wait(lock);
            continue;
        }
        m_running = true;
        std::vector<Pending*> batch;
        batch.swap(m_queued);
        lock.unlock();
        // The batch ends, and the next may begin, even when a write throws:
        // its callers are not left waiting.
        struct BatchEnd {
            CJoinedWrites& joined;
            std::unique_lock<std::mutex>& lock;
            const std::vector<Pending*>& batch;
            ~BatchEnd()
            {
                if (!lock.owns_lock())
                    lock.lock();
                for (Pending* pending : batch)
                    pending->done = true;
                joined.m_running = false;
                joined.m_batchDone.notify_all();
            }
        } end{*this, lock, batch};
        m_runBatch(batch);
    }
    return mine.written;
}

void CJoinedWrites::RunPerConnection(const std::vector<Pending*>& batch,
                                     const std::function<SqliteConnection*(const std::string&)>& find)
{
    std::vector<bool> taken(batch.size(), false);
    for (std::size_t first = 0; first < batch.size(); ++first) {
        if (taken[first])
            continue;
        std::vector<Pending*> writes;
        for (std::size_t i = first; i < batch.size(); ++i) {
            if (!taken[i] && batch[i]->connection == batch[first]->connection) {
                taken[i] = true;
                writes.push_back(batch[i]);
            }
        }
        if (SqliteConnection* db = find(batch[first]->connection))
            RunInOneTransaction(*db, writes);
    }
}

void CJoinedWrites::RunInOneTransaction(SqliteConnection& db, const std::vector<Pending*>& writes)
{
    SqliteTransaction transaction(db);
    if (!transaction.IsActive()) {
        LogStoreError(transaction.ErrorMessage());
        return;
    }
    for (Pending* pending : writes) {
        SqliteSavepoint savepoint(db);
        pending->written = savepoint.IsActive() && pending->write(db) && savepoint.Release();
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        for (Pending* pending : writes)
            pending->written = false;
    }
}
