#pragma once

// The three queues through which a job's threads hand each other work: the
// schedule queue of the schedule threads, the slice queue of the transfer
// threads and the wake-up notices of the job thread. Pops wait without a time
// limit; workers end at stop items put at the front of their queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/thread/BlockingQueue.h"
#include "engine/job/ScheduleItem.h"
#include "engine/job/TransferItem.h"

// Requests to the schedule threads. Counts the create-slice requests waiting
// in it, so the schedule threads can keep that many in preparation.
class CScheduleQueue {
public:
    CScheduleQueue() = default;
    CScheduleQueue(const CScheduleQueue&) = delete;
    CScheduleQueue& operator=(const CScheduleQueue&) = delete;

    // At the back, even after a stop.
    void Push(std::shared_ptr<CScheduleItem> item);
    // At the front; dropped after a stop.
    void PushFront(std::shared_ptr<CScheduleItem> item);
    std::shared_ptr<CScheduleItem> Pop();
    // Closes the front and puts n stop items before all other work.
    void PushTerminate(int n);
    std::int32_t Count() const { return m_items.Count(); }
    // Drops every item; the create-slice count keeps its value.
    void Clear() { m_items.Clear(); }

    // The pause of a worker that found nothing to cut: waits up to `wait`,
    // but no longer than until a stop item or any request other than a
    // create-slice one is queued, so that the end of a file or of the job is
    // not held up by the pause.
    void WaitForUrgentItem(std::chrono::milliseconds wait);
    // The same pause, also ended by WakePaused after the ticket was taken:
    // a worker takes the ticket before it looks for work, so a slot freed
    // between its look and its pause is not missed.
    std::uint64_t PauseTicket();
    void WaitForUrgentItem(std::chrono::milliseconds wait, std::uint64_t ticket);
    // A transfer finished a slice: work may be there for a pausing worker.
    void WakePaused();
    // The pause of a worker that waits for a file to be let go of (one that
    // may be cut again, one closed below an open-file limit): ended by
    // WakeForFile after the ticket was taken, not by WakePaused, so a worker
    // that needs a file does not wake for every slice a transfer finishes.
    std::uint64_t FileTicket();
    void WaitForFile(std::chrono::milliseconds wait, std::uint64_t ticket);
    // One file was let go of: one such pause ends.
    void WakeForFile();

    std::int32_t GetCreateFileSliceCount() const;
    void SetCreateFileSliceCount(std::int32_t count);
    void IncCreateFileSliceCount();
    void DecCreateFileSliceCount();

private:
    bool HasUrgentItem();
    // Wakes the pausing workers; called without the queue's data lock.
    void SignalUrgentItem();

    // Lock order: the pause lock, then the queue's data lock, then the
    // counter lock.
    CBlockingQueue<std::shared_ptr<CScheduleItem>> m_items;
    bool m_stop = false; // under the queue's data lock
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseCondition;
    std::uint64_t m_wakes = 0;     // under the pause lock
    int m_ticketWaiters = 0;       // pauses with a ticket, under the pause lock
    std::uint64_t m_fileWakes = 0; // under the pause lock
    std::condition_variable m_fileCondition;
    mutable std::mutex m_counterMutex;
    std::int32_t m_createFileSliceCount = 0;
};

// Slices for the transfer threads. Its back closes on a transfer error, its
// front when the threads are told to stop.
class CTransferQueue {
public:
    CTransferQueue() = default;
    CTransferQueue(const CTransferQueue&) = delete;
    CTransferQueue& operator=(const CTransferQueue&) = delete;

    // At the back; dropped after StopFromPushing.
    void Push(std::shared_ptr<CTransferItem> item);
    // At the front (a slice to retry); dropped after PushTerminateTransferThread.
    void PushFront(std::shared_ptr<CTransferItem> item);
    std::shared_ptr<CTransferItem> Pop();
    // Closes the front and puts n stop items before all other work.
    void PushTerminateTransferThread(int n);
    void StopFromPushing();
    std::int32_t Count() const { return m_items.Count(); }
    void Clear() { m_items.Clear(); }

private:
    CBlockingQueue<std::shared_ptr<CTransferItem>> m_items;
    // Both under the queue's data lock.
    bool m_stopFromPushing = false;
    bool m_terminating = false;
};

// Wake-up notices of the job thread; no stop state.
class CTransferCompletedQueue {
public:
    void Push(std::shared_ptr<CTransferCompletedItem> item) { m_items.Push(std::move(item)); }
    // count notices of a completed file, queued under one lock with one wake-up.
    void PushCompleted(int count);
    void PushFront(std::shared_ptr<CTransferCompletedItem> item) { m_items.PushFront(std::move(item)); }
    std::shared_ptr<CTransferCompletedItem> Pop() { return m_items.Pop(); }
    std::int32_t Count() const { return m_items.Count(); }
    void Clear() { m_items.Clear(); }

private:
    CBlockingQueue<std::shared_ptr<CTransferCompletedItem>> m_items;
};
