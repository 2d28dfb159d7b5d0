#pragma once

// Small writes that threads ask of one store at once, run together: while
// one batch runs, the writes that come queue up, and the first of their
// threads then runs them all as the next batch, in one transaction per
// connection, each write in a savepoint of its own so that a write that
// fails undoes only itself. A caller returns once its own write is committed
// or has failed. Many threads storing a row per file had each paid a
// transaction of its own, one after the other under the store's lock.
//
// Each waiting caller is woken on its own, once: when its write is done, or
// when its turn has come to run the next batch. Woken all at once at each
// batch's end, the waiting callers had queued for the one lock in turn, and
// the next batch waited behind them.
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
        Pending(const std::string& connection, const Writer& write) : connection(connection), write(write) {}
        const std::string& connection;
        const Writer& write;
        bool written = false;

    private:
        friend class CJoinedWrites;
        // Guard done and runsNext; the caller waits on its own.
        std::mutex mutex;
        std::condition_variable woken;
        bool done = false;
        bool runsNext = false;
    };
    // Runs the writes of one batch: takes the store's lock, then runs them
    // with RunPerConnection or RunInOneTransaction.
    using RunBatch = std::function<void(const std::vector<Pending*>& batch)>;

    explicit CJoinedWrites(RunBatch runBatch);
    CJoinedWrites(const CJoinedWrites&) = delete;
    CJoinedWrites& operator=(const CJoinedWrites&) = delete;

    // Whether the write ran and was committed.
    bool Write(const std::string& connection, const Writer& write);
    // The writes waiting for the next batch.
    std::size_t Queued() const;

    // The writes of a batch, one transaction for each connection name's
    // writes in the order they came (RunInOneTransaction); find gives a
    // name's connection, null when it is gone (its writes stay unwritten).
    static void RunPerConnection(const std::vector<Pending*>& batch,
                                 const std::function<SqliteConnection*(const std::string&)>& find);
    // The writes in one transaction on db, each in a savepoint; a failed
    // begin or commit (logged) leaves them all unwritten.
    static void RunInOneTransaction(SqliteConnection& db, const std::vector<Pending*>& writes);

private:
    // Runs what is queued (the leader's own write among it), then tells each
    // of those writes' callers, and the first caller queued since, whose
    // turn it is to run the next batch.
    void RunQueued();

    const RunBatch m_runBatch;
    // Guards the queue and whether a batch runs or is about to.
    mutable std::mutex m_mutex;
    std::vector<Pending*> m_queued;
    bool m_running = false;
};
