#pragma once

// What a download's writer finished, stored and reported on a thread of its
// own (`dl-rows`), in the order the writer handed it over; the rows of the
// files the schedule opens go the same way, ahead of their slices. The writer goes
// on writing, closing and renaming while the rows of the files before are
// stored: the rows of many small files cost it more than their bytes. What
// the writer hands over while a store runs joins the next store, so a lane
// that falls behind stores more per transaction; the writer waits once the
// written entries that wait hold kMostWaitingBytes, which bounds what a crash
// can make the next run fetch again, or number kMostWaiting, which bounds a
// store's transaction.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "engine/download/DownloadQueues.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace boost {
class thread;
}

class CDownloadFileInfo;
class CDownloadFileSlice;

// A file whose bytes are all in place and under their final name; its rows
// and reports wait for the next store.
struct FinishedFile {
    std::shared_ptr<CDownloadFileInfo> file;
    std::shared_ptr<CDownloadFileSlice> slice;
    SliceOffsets offsets; // the slice's, before the file's rows merge it
    boost::posix_time::time_duration took;
    bool logCompleted;
};

// Files just opened, written slices and finished files not stored yet.
struct WrittenRows {
    // Their rows go first: no slice row may come before its file's.
    std::vector<std::shared_ptr<CDownloadFileInfo>> opened;
    CTransferManagerBaseThread::SliceRowBatch slices;
    std::vector<FinishedFile> files;

    bool Empty() const { return opened.empty() && slices.empty() && files.empty(); }
    std::size_t Size() const { return opened.size() + slices.size() + files.size(); }
    // What the writer finished: what a crash before the store costs.
    std::size_t Written() const { return slices.size() + files.size(); }
    // Their bytes: what a crash before the store makes the next run fetch again.
    std::uint64_t WrittenBytes() const;
    // Every entry of more after this one's, in order; more is left empty.
    void Append(WrittenRows& more);
};

class CWrittenRowsLane {
public:
    // Stores and reports one set of rows, on the lane's thread.
    using Store = std::function<void(const WrittenRows&)>;
    static constexpr std::size_t kMostWaiting = 1024;
    static constexpr std::uint64_t kMostWaitingBytes = 64ull << 20;

    // Starts the thread; throws boost::thread_resource_error when it cannot.
    explicit CWrittenRowsLane(Store store);
    // Ends the thread; what still waits is not stored (see Finish).
    ~CWrittenRowsLane();
    CWrittenRowsLane(const CWrittenRowsLane&) = delete;
    CWrittenRowsLane& operator=(const CWrittenRowsLane&) = delete;

    // Queues the rows (rows is left empty); rows with written entries wait
    // while kMostWaiting written entries or kMostWaitingBytes of them wait
    // already (the opened files are as many as the schedule keeps open).
    // False, with rows kept, once the lane finishes.
    bool Hand(WrittenRows& rows);
    // Returns once everything handed over is stored and reported.
    void Drain();
    // Whether the file waits for its store or is being stored.
    bool Holds(const std::shared_ptr<CDownloadFileInfo>& file) const;
    // Drains and ends the thread; the lane takes nothing after it.
    void Finish();

private:
    void Entry();

    const Store m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    WrittenRows m_waiting;
    std::uint64_t m_waitingBytes = 0;
    // The rows being stored: read by Holds under the mutex, by the store
    // without it; changed only under the mutex while no store runs.
    WrittenRows m_storing;
    bool m_busy = false;
    bool m_finishing = false;
    std::shared_ptr<boost::thread> m_thread;
};
