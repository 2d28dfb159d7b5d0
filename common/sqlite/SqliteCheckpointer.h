#pragma once

// Copies the write-ahead logs of stores back into their files on a thread of
// its own (`db-checkpoint`), through a second connection to each store. The
// library's own copy runs inside the commit that fills the log, under every
// lock the committing caller holds over its connection, and syncs the log
// and the file: a wait on the disk of tens to hundreds of milliseconds that
// held up every writer and reader of the store. Here writers go on adding to
// the log while it is copied; a transaction that begins after a whole copy
// starts the log afresh. Under a steady stream of commits none may, so a
// commit that finds the log at twice the size due copies what is left
// itself.
//
// A connection is served once SqliteConnection::CopyLogBeside names the
// checkpointer, which must outlive it.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct SqliteLogCopy;

class SqliteCheckpointer {
public:
    SqliteCheckpointer();
    // Ends the thread; a copy under way is finished, queued ones are not run.
    ~SqliteCheckpointer();
    SqliteCheckpointer(const SqliteCheckpointer&) = delete;
    SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

    // The store's log is due for a copy (from its commit, which returns at
    // once); false when no thread can start for it.
    bool Queue(std::weak_ptr<SqliteLogCopy> store);

private:
    void Entry();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::weak_ptr<SqliteLogCopy>> m_due;
    bool m_stop = false;
    // Started with the first copy: a process that never fills a log has no
    // thread for it (and may fork as a single thread).
    std::thread m_thread;
};
