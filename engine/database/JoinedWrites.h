#pragma once

// Small writes that threads ask of one store at once, run together: while
// one batch runs, the writes that come queue up, and the first of their
// threads then runs them all as the next batch, in one transaction per
// connection, each write in a savepoint of its own so that a write that
// fails undoes only itself. A caller returns once its own write is committed
// or has failed. Many threads storing a row per file had each paid a
// transaction of its own, one after the other under the store's lock.
//
// A write may run on another caller's thread: it reads what it writes when
// it runs (under the store's lock, as a write of its own would), and takes
// no lock of the caller's.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class SqliteConnection;

class CJoinedWrites {
public:
    using Writer = std::function<bool(SqliteConnection&)>;
    // A queued write and the connection name it belongs to (the batch runs
    // one transaction per name).
    struct Pending {
        const std::string& connection;
        const Writer& write;
        bool done = false;
        bool written = false;
    };
    // Runs the writes of one batch: takes the store's lock, then runs them
    // with RunPerConnection or RunInOneTransaction.
    using RunBatch = std::function<void(const std::vector<Pending*>& batch)>;

    explicit CJoinedWrites(RunBatch runBatch);
    CJoinedWrites(const CJoinedWrites&) = delete;
    CJoinedWrites& operator=(const CJoinedWrites&) = delete;

    // Whether the write ran and was committed.
    bool Write(const std::string& connection, const Writer& write);

    // The writes of a batch, one transaction for each connection name's
    // writes in the order they came (RunInOneTransaction); find gives a
    // name's connection, null when it is gone (its writes stay unwritten).
    static void RunPerConnection(const std::vector<Pending*>& batch,
                                 const std::function<SqliteConnection*(const std::string&)>& find);
    // The writes in one transaction on db, each in a savepoint; a failed
    // begin or commit (logged) leaves them all unwritten.
    static void RunInOneTransaction(SqliteConnection& db, const std::vector<Pending*>& writes);

private:
    const RunBatch m_runBatch;
    std::mutex m_mutex;
    std::condition_variable m_batchDone;
    std::vector<Pending*> m_queued;
    bool m_running = false;
};
