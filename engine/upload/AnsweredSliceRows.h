#pragma once

// The rows of slices the server has taken, stored in batches: each file's
// row once and every slice's row, one transaction per store, instead of a
// file row and a slice row for every slice. A batch is stored when as many
// rows wait as the job has sessions, before a file is completed and when a
// sender ends, so an agent killed meanwhile sends again at most about one
// slice per session that the server already had.

#include <cstddef>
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
    // Returns once every row added before the call is stored.
    void Flush();

private:
    Store m_store;
    std::mutex m_pendingMutex;
    Batch m_pending;
    // Held while a batch is stored: a flush that waits for it finds the
    // rows taken before it stored when it gets it.
    std::mutex m_storeMutex;
};
