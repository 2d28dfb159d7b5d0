#pragma once

// The rows of slices the server has taken, stored in batches: each file's
// row once and every slice's row, one transaction per store, instead of a
// file row and a slice row for every slice. A batch is stored when as many
// rows wait as the job has sessions, before a file is completed and when a
// sender ends, so an agent killed meanwhile sends again at most about one
// slice per session that the server already had.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class CFileInfo;
class CFileSlice;

class CAnsweredSliceRows {
public:
    using Batch = std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>;
    using Store = std::function<bool(const Batch&)>;
    // Runs once the completing slice's rows are stored; rowStored as
    // AddCompleting answers.
    using Completed = std::function<void(bool rowStored)>;

    explicit CAnsweredSliceRows(Store store);

    // Adds the slice's row; stores every waiting row when `limit` wait.
    void Add(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice,
             std::size_t limit);
    // Returns once every row added before the call is stored. A flush that
    // finds those rows stored by another one meanwhile stores nothing, so
    // senders that flush at once do not line up behind each other's batches.
    void Flush();
    // Adds the row of the slice that completed its file, the file's row
    // being as it is to be stored (signalled, with its time), and returns
    // once it is stored with the others waiting: true when every batch
    // stored since it was added was stored whole, so the file's row need not
    // be written again.
    bool AddCompleting(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice);
    // As AddCompleting, but returns at once: the row is stored with the
    // others waiting (by this caller, or by the one storing a batch now,
    // which stores again before it returns), and then runs after.
    void AddCompletingThen(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice,
                           Completed then);

private:
    struct Step {
        Completed then;
        std::uint64_t failedBefore = 0; // failed stores when its row was added
    };

    // Stores what waits unless the rows added up to `target` are stored.
    void FlushUpTo(std::uint64_t target);
    // Unless a batch is being stored, stores what waits, and again while
    // steps wait; under the pending lock, let go of while storing.
    void StoreWaiting(std::unique_lock<std::mutex>& lock);
    std::uint64_t AddedSoFar();

    Store m_store;
    std::mutex m_pendingMutex;
    std::condition_variable m_storedSignal;
    // Under the pending lock:
    Batch m_pending;
    std::vector<Step> m_steps;  // of rows in m_pending
    std::uint64_t m_added = 0;  // rows ever added
    std::uint64_t m_stored = 0; // rows ever taken into a batch whose store has ended
    bool m_storing = false;     // a batch is being stored
    std::uint64_t m_failedStores = 0;
};
