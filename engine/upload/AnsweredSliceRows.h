#pragma once

// The rows of slices the server has taken, stored in batches: each file's
// row once and every slice's row, one transaction per store, instead of a
// file row and a slice row for every slice. A batch is stored when as many
// rows wait as the job has sessions, before a file is completed and when a
// sender ends, so an agent killed meanwhile sends again at most about one
// slice per session that the server already had.

#include <atomic>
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

    explicit CAnsweredSliceRows(Store store);

    // Adds the slice's row; stores every waiting row when `limit` wait.
    void Add(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice, std::size_t limit);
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

private:
    // Stores what waits unless the rows added up to `target` are stored.
    void FlushUpTo(std::uint64_t target);
    std::uint64_t AddedSoFar();

    Store m_store;
    std::mutex m_pendingMutex;
    Batch m_pending;
    std::uint64_t m_added = 0;  // rows ever added, under the pending lock
    // Held while a batch is stored: a flush that waits for it finds the
    // rows taken before it stored when it gets it.
    std::mutex m_storeMutex;
    std::uint64_t m_taken = 0;  // rows ever taken into a batch, under the store lock
    std::atomic<std::uint64_t> m_failedStores{0};
};
