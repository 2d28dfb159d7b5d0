/*
 * Moves finished rows from the writer to a storing thread through two sets, one waiting and one
 * being stored. Hand appends to the waiting set, and Entry takes all of it at once and calls the
 * store without the lock. One mutex guards both sets and the flags, and one condition variable
 * serves the writer, the lane's thread and Drain, which is why each change is announced with
 * notify_all.
 */
#include "engine/download/WrittenRowsLane.h"

#include <algorithm>
#include <iterator>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include "engine/filemodel/FileSlice.h"
#include "engine/job/EngineThread.h"

void WrittenRows::Append(WrittenRows& more)
{
    // Swapping whole vectors avoids moving each entry, which makes taking over a full set cheap
    // under the lane's lock.
    if (Empty()) {
        opened.swap(more.opened);
        slices.swap(more.slices);
        files.swap(more.files);
        return;
    }
    opened.insert(opened.end(), std::make_move_iterator(more.opened.begin()),
                  std::make_move_iterator(more.opened.end()));
    slices.insert(slices.end(), std::make_move_iterator(more.slices.begin()),
                  std::make_move_iterator(more.slices.end()));
    files.insert(files.end(), std::make_move_iterator(more.files.begin()),
                 std::make_move_iterator(more.files.end()));
    // The moved-from entries are still counted by the vectors, so Empty would be false without
    // this.
    more.opened.clear();
    more.slices.clear();
    more.files.clear();
}

std::uint64_t WrittenRows::WrittenBytes() const
{
    const auto bytes = [](const std::shared_ptr<CFileSlice>& slice) -> std::uint64_t {
        // Both offsets are inclusive: 0 to 1048575 is 1048576 bytes. An entry without a slice adds
        // nothing.
        return slice ? slice->GetTransferEndOffset() - slice->GetTransferStartOffset() + 1 : 0;
    };
    std::uint64_t total = 0;
    for (const auto& written : slices)
        total += bytes(written.second);
    for (const FinishedFile& finished : files)
        total += bytes(finished.slice);
    return total;
}

CWrittenRowsLane::CWrittenRowsLane(Store store) : m_store(std::move(store))
{
    // Started in the body, once the members that Entry uses are built.
    m_thread = StartEngineThread("dl-rows", [this] { Entry(); });
    if (!m_thread)
        throw boost::thread_resource_error();
}

CWrittenRowsLane::~CWrittenRowsLane()
{
    // A lane left without Finish (its writer ended without a terminate
    // command) stores nothing more: its owner may be ending too. A store
    // under way is waited for.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = WrittenRows();
        m_waitingBytes = 0;
    }
    Finish();
}

bool CWrittenRowsLane::Hand(WrittenRows& rows)
{
    if (rows.Empty())
        return true;
    const bool written = rows.Written() > 0;
    // Taken before Append empties the rows, and outside the lock.
    const std::uint64_t bytes = rows.WrittenBytes();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] {
        // The limits look at what waits already, not at the new rows: with 60 MiB waiting, 10 MiB
        // more are accepted and the next written rows wait. Rows with opened files alone pass at
        // once.
        return !written || (m_waiting.Written() < kMostWaiting && m_waitingBytes < kMostWaitingBytes) ||
               m_finishing;
    });
    if (m_finishing)
        return false;
    m_waiting.Append(rows);
    m_waitingBytes += bytes;
    m_changed.notify_all();
    return true;
}

void CWrittenRowsLane::Drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // An empty waiting set is not enough, as its rows may be in the store under way. A lane whose
    // thread is gone also releases the caller.
    m_changed.wait(lock, [this] { return (m_waiting.Empty() && !m_busy) || !m_thread; });
}

bool CWrittenRowsLane::Holds(const std::shared_ptr<CDownloadFileInfo>& file) const
{
    const auto same = [&](const FinishedFile& entry) { return entry.file == file; };
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both sets are searched under one lock, so a file moving from one to the other is not missed.
    return std::any_of(m_waiting.files.begin(), m_waiting.files.end(), same) ||
           std::any_of(m_storing.files.begin(), m_storing.files.end(), same);
}

void CWrittenRowsLane::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A second call, such as the destructor's after an explicit Finish, ends here.
        if (!m_thread)
            return;
        m_finishing = true;
        m_changed.notify_all();
    }
    // Joined without the mutex, which Entry needs to store the last rows and leave.
    JoinEngineThread(m_thread);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thread.reset();
    m_changed.notify_all();
}

void CWrittenRowsLane::Entry()
{
    for (;;) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_waiting.Empty() || m_finishing; });
        if (m_waiting.Empty())
            return; // finishing, and everything handed over is stored
        // The storing set is empty at this point, so this is a swap and leaves the waiting set
        // empty for the writer.
        m_storing.Append(m_waiting);
        m_waitingBytes = 0;
        m_busy = true;
        // The writer may hand over more while this store runs.
        m_changed.notify_all();
        lock.unlock();
        m_store(m_storing);
        WrittenRows stored;
        lock.lock();
        // Emptied under the lock together with the busy flag, so Holds and Drain agree on when the
        // store is over.
        stored.Append(m_storing);
        m_busy = false;
        m_changed.notify_all();
        lock.unlock();
        // The records often go with their last holder here: freed without
        // the lock the writer hands over under.
    }
}
