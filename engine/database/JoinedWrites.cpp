/*
 * Joins small database writes from many threads into batches run by one leader at a time. A caller
 * queues a pointer to its own record and either leads at once or sleeps until its write is done or
 * the lead comes to it. The leader takes the whole queue, hands it to m_runBatch and, on the way
 * out, passes the lead to the first caller queued meanwhile before it wakes its own batch.
 * m_running stays true across that handover, so two batches do not overlap.
 */
#include "engine/database/JoinedWrites.h"

#include <utility>

#include "common/sqlite/SqliteTransaction.h"
#include "engine/database/StoreStatements.h"

CJoinedWrites::CJoinedWrites(RunBatch runBatch) : m_runBatch(std::move(runBatch)) {}

bool CJoinedWrites::Write(const std::string& connection, const Writer& write)
{
    // Lives on this stack frame and refers to the caller's arguments, so Write must not return
    // while a batch still holds the pointer.
    Pending mine(connection, write);
    bool leads = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back(&mine);
        // Tested and set under the lock that queues the record: a newcomer either leads or is
        // found in the queue when the running batch ends.
        leads = !m_running;
        m_running = true;
    }
    if (!leads) {
        std::unique_lock<std::mutex> own(mine.mutex);
        // The flags are checked before sleeping, so a wake-up sent before this wait is not lost.
        mine.woken.wait(own, [&mine] { return mine.done || mine.runsNext; });
        if (mine.done)
            return mine.written;
    }
    RunQueued();
    return mine.written;
}

std::size_t CJoinedWrites::Queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queued.size();
}

void CJoinedWrites::RunQueued()
{
    std::vector<Pending*> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_queued);
    }
    // The batch ends, and the next may begin, even when a write throws: its
    // callers are not left waiting.
    struct BatchEnd {
        CJoinedWrites& joined;
        const std::vector<Pending*>& batch;
        ~BatchEnd()
        {
            Pending* next = nullptr;
            {
                std::lock_guard<std::mutex> lock(joined.m_mutex);
                if (joined.m_queued.empty())
                    joined.m_running = false;
                else
                    next = joined.m_queued.front();
            }
            // The next batch first: its callers wait longer than these. Each
            // is told under the caller's own lock: once that is let go of,
            // the caller may return, and its record is gone.
            if (next != nullptr) {
                std::lock_guard<std::mutex> own(next->mutex);
                next->runsNext = true;
                next->woken.notify_one();
            }
            for (Pending* pending : batch) {
                std::lock_guard<std::mutex> own(pending->mutex);
                pending->done = true;
                pending->woken.notify_one();
            }
        }
    } end{*this, batch};
    m_runBatch(batch);
}

void CJoinedWrites::RunPerConnection(const std::vector<Pending*>& batch,
                                     const std::function<SqliteConnection*(const std::string&)>& find)
{
    // For connection names A, B, A the first pass takes writes 0 and 2, the second takes write 1.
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
        // Only a write that returned true has its savepoint released; the result is provisional
        // until the commit below.
        pending->written = savepoint.IsActive() && pending->write(db) && savepoint.Release();
    }
    if (!transaction.Commit()) {
        LogStoreError(transaction.ErrorMessage());
        for (Pending* pending : writes)
            pending->written = false;
    }
}
