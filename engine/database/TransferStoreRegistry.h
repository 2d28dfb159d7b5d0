#pragma once

// The open stores of one per-transfer store kind: one SQLite file per
// transfer, in the folder named by the transfer id, and the reader-writer
// lock that guards the handles of all transfers of that kind. The caller
// holds the lock as the store's operations require; the registry takes no
// lock of its own.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/file/TolvaneFile.h"
#include "common/thread/BlockingQueue.h"
#include "engine/database/JoinedWrites.h"

class SqliteCheckpointer;
class SqliteConnection;

class TransferStoreRegistry {
public:
    // Makes sure of the store's tables on an open handle; false when the
    // table cannot be made.
    using TableSetup = std::function<bool(SqliteConnection&)>;

    TransferStoreRegistry(const char* fileName, int openFlags, TableSetup setup);
    ~TransferStoreRegistry();
    TransferStoreRegistry(const TransferStoreRegistry&) = delete;
    TransferStoreRegistry& operator=(const TransferStoreRegistry&) = delete;

    // The stores opened from now on leave their logs to the checkpointer,
    // which must outlive them.
    void CopyLogsBeside(SqliteCheckpointer& checkpointer) { m_checkpointer = &checkpointer; }

    std::shared_mutex& Mutex() const { return m_mutex; }
    const char* FileName() const { return m_fileName; }

    // The open convention (lock held exclusively): the handle registered for
    // the transfer, or the file opened in <transfer-state folder>/<id>, the
    // folder made when it is missing; then the table setup. deleteFirst
    // removes the file before a new open. False (and nothing registered)
    // when the id is no plain folder name (logged), or the folder, the open
    // or the table setup fails; a handle that was registered before stays so.
    bool Open(const std::string& transferStateFolder, const std::string& transferId,
              bool deleteFirst = false);
    // The registered handle, or null (lock held).
    SqliteConnection* Find(const std::string& transferId) const;
    // Unregisters the transfer's handle and hands it over (lock held
    // exclusively), null when there is none; the caller lets go of it once
    // the lock is released. Its close leaves the write-ahead log beside the
    // file for the next open to read: copied back and synced at a run's end
    // under the lock, while downloads filled the page cache, that wait on
    // the disk (seconds) held up the writes of every transfer of the kind.
    std::unique_ptr<SqliteConnection> Close(const std::string& transferId);
    // What a deletion lets go of once the lock is released: the store's
    // handle and a descriptor of each file and folder it removed. Their last
    // close frees the blocks, which on a disk that discards freed blocks
    // waits for the device behind all it is writing (hundreds of
    // milliseconds while downloads fill the page cache); under the lock that
    // wait held up the writes of every transfer of the kind.
    class Removed {
    public:
        Removed() = default;
        // The handle first: its close needs the files no more.
        ~Removed();
        Removed(const Removed&) = delete;
        Removed& operator=(const Removed&) = delete;

    private:
        friend class TransferStoreRegistry;
        // Keeps the entry's file open across its removal (nothing when it
        // cannot be opened, e.g. it is missing).
        void Hold(const std::string& path, int flags);

        std::unique_ptr<SqliteConnection> m_handle;
        std::vector<CTolvaneFile> m_files;
    };

    // Unregisters the handle, then removes the store file with its log and
    // the transfer's folder when that is then empty; the names are gone when
    // it returns, the handle and the blocks are let go of with removed.
    // False only for an id that is no plain folder name (logged, nothing
    // removed); file-system errors end the removal quietly.
    bool Delete(const std::string& transferStateFolder, const std::string& transferId, Removed& removed);
    // Closes every handle (lock held exclusively).
    void CloseAll();
    // Whether the transfer has a handle here; takes the lock shared.
    bool IsOpen(const std::string& transferId) const;
    // Runs write on the transfer's handle inside one transaction, taking the
    // lock exclusively: the batch writes of the stores. False, and nothing
    // kept, when the transfer has no handle, the transaction cannot begin or
    // commit (logged), or write returns false.
    using BatchWrite = std::function<bool(SqliteConnection&)>;
    bool WriteInOneTransaction(const std::string& transferId, const BatchWrite& write);
    // The same for one thread's small write, joined with the writes other
    // threads ask for meanwhile (CJoinedWrites): a write returning false
    // undoes only itself.
    bool WriteJoined(const std::string& transferId, const BatchWrite& write);

private:
    // Runs a batch of joined writes, taking the lock exclusively.
    void RunJoined(const std::vector<CJoinedWrites::Pending*>& batch);

    const char* m_fileName;
    int m_openFlags;
    SqliteCheckpointer* m_checkpointer = nullptr;
    TableSetup m_setup;
    mutable std::shared_mutex m_mutex;
    std::map<std::string, std::unique_ptr<SqliteConnection>> m_handles;

    CJoinedWrites m_joined;
};

// Lets go of removed stores on a thread of its own, so that the thread that
// deleted them (a page's state poll) answers without waiting for the disk
// to free their blocks. Its thread starts with the first store it takes;
// what is still queued when it ends is let go of then, and without a thread
// it lets go at once.
class RemovedStoreCloser {
public:
    RemovedStoreCloser();
    ~RemovedStoreCloser();
    RemovedStoreCloser(const RemovedStoreCloser&) = delete;
    RemovedStoreCloser& operator=(const RemovedStoreCloser&) = delete;

    void Take(std::shared_ptr<TransferStoreRegistry::Removed> removed);

private:
    void Entry();

    CBlockingQueue<std::shared_ptr<TransferStoreRegistry::Removed>> m_queue;
    std::mutex m_threadMutex;
    std::thread m_thread;
    bool m_noThread = false;
};

// Logs and refuses a transfer id that would not name exactly one folder
// inside the transfer-state folder.
bool CheckTransferFolderName(const std::string& transferId);
