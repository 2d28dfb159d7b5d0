#include "engine/job/WorkQueues.h"

#include <deque>

namespace {

bool IsCreateSlice(const std::shared_ptr<CScheduleItem>& item)
{
    return item && item->GetScheduleType() == SCHEDULE_TYPE_CREATE_FILE_SLICE;
}

} // namespace

void CScheduleQueue::Push(std::shared_ptr<CScheduleItem> item)
{
    const bool urgent = !IsCreateSlice(item);
    m_items.UpdateOne([&](std::deque<std::shared_ptr<CScheduleItem>>& items) {
        if (!urgent)
            IncCreateFileSliceCount();
        items.push_back(std::move(item));
        return true;
    });
    if (urgent)
        SignalUrgentItem();
}

void CScheduleQueue::PushFront(std::shared_ptr<CScheduleItem> item)
{
    const bool urgent = !IsCreateSlice(item);
    bool pushed = false;
    m_items.UpdateOne([&](std::deque<std::shared_ptr<CScheduleItem>>& items) {
        if (m_stop)
            return false;
        if (!urgent)
            IncCreateFileSliceCount();
        items.push_front(std::move(item));
        pushed = true;
        return true;
    });
    if (pushed && urgent)
        SignalUrgentItem();
}

std::shared_ptr<CScheduleItem> CScheduleQueue::Pop()
{
    std::shared_ptr<CScheduleItem> item = m_items.Pop();
    if (IsCreateSlice(item))
        DecCreateFileSliceCount();
    return item;
}

void CScheduleQueue::PushTerminate(int n)
{
    m_items.Update([&](std::deque<std::shared_ptr<CScheduleItem>>& items) {
        m_stop = true;
        for (int i = 0; i < n; ++i)
            items.push_front(std::make_shared<CScheduleItem>(SCHEDULE_TYPE_TERMINATE));
        // One wake-up is enough: the one waiting taker takes a stop item and
        // every later taker finds the next one without waiting.
        return true;
    });
    SignalUrgentItem();
}

bool CScheduleQueue::HasUrgentItem()
{
    bool urgent = false;
    m_items.Update([&](std::deque<std::shared_ptr<CScheduleItem>>& items) {
        for (const auto& item : items) {
            if (!IsCreateSlice(item)) {
                urgent = true;
                break;
            }
        }
        return false;
    });
    return urgent;
}

void CScheduleQueue::SignalUrgentItem()
{
    // Taken so that a worker between its look at the queue and its wait
    // cannot miss the signal.
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    m_pauseCondition.notify_all();
    m_fileCondition.notify_all();
}

void CScheduleQueue::WaitForUrgentItem(std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    while (!HasUrgentItem()) {
        if (m_pauseCondition.wait_until(lock, until) == std::cv_status::timeout)
            return;
    }
}

std::uint64_t CScheduleQueue::PauseTicket()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    return m_wakes;
}

void CScheduleQueue::WaitForUrgentItem(std::chrono::milliseconds wait, std::uint64_t ticket)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    ++m_ticketWaiters;
    while (m_wakes == ticket && !HasUrgentItem()) {
        if (m_pauseCondition.wait_until(lock, until) == std::cv_status::timeout)
            break;
    }
    --m_ticketWaiters;
}

void CScheduleQueue::WakePaused()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    ++m_wakes;
    // Only a pause with a ticket ends on this; the others would wake to sleep
    // again, once for every slice a transfer finishes.
    if (m_ticketWaiters > 0)
        m_pauseCondition.notify_all();
}

std::uint64_t CScheduleQueue::FileTicket()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    return m_fileWakes;
}

void CScheduleQueue::WaitForFile(std::chrono::milliseconds wait, std::uint64_t ticket)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    while (m_fileWakes == ticket && !HasUrgentItem()) {
        if (m_fileCondition.wait_until(lock, until) == std::cv_status::timeout)
            break;
    }
}

void CScheduleQueue::WakeForFile()
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    ++m_fileWakes;
    m_fileCondition.notify_one();
}

std::int32_t CScheduleQueue::GetCreateFileSliceCount() const
{
    std::lock_guard<std::mutex> lock(m_counterMutex);
    return m_createFileSliceCount;
}

void CScheduleQueue::SetCreateFileSliceCount(std::int32_t count)
{
    std::lock_guard<std::mutex> lock(m_counterMutex);
    m_createFileSliceCount = count;
}

void CScheduleQueue::IncCreateFileSliceCount()
{
    std::lock_guard<std::mutex> lock(m_counterMutex);
    ++m_createFileSliceCount;
}

void CScheduleQueue::DecCreateFileSliceCount()
{
    std::lock_guard<std::mutex> lock(m_counterMutex);
    --m_createFileSliceCount;
}

void CTransferQueue::Push(std::shared_ptr<CTransferItem> item)
{
    m_items.UpdateOne([&](std::deque<std::shared_ptr<CTransferItem>>& items) {
        if (m_stopFromPushing)
            return false;
        items.push_back(std::move(item));
        return true;
    });
}

void CTransferQueue::PushFront(std::shared_ptr<CTransferItem> item)
{
    m_items.UpdateOne([&](std::deque<std::shared_ptr<CTransferItem>>& items) {
        if (m_terminating)
            return false;
        items.push_front(std::move(item));
        return true;
    });
}

std::shared_ptr<CTransferItem> CTransferQueue::Pop()
{
    return m_items.Pop();
}

void CTransferQueue::PushTerminateTransferThread(int n)
{
    m_items.Update([&](std::deque<std::shared_ptr<CTransferItem>>& items) {
        m_terminating = true;
        for (int i = 0; i < n; ++i)
            items.push_front(std::make_shared<CTransferItem>(TRANSFER_ITEM_TYPE_TERMINATE));
        return true;
    });
}

void CTransferQueue::StopFromPushing()
{
    m_items.Update([&](std::deque<std::shared_ptr<CTransferItem>>&) {
        m_stopFromPushing = true;
        return false;
    });
}

void CTransferCompletedQueue::PushCompleted(int count)
{
    if (count <= 0)
        return;
    // One notice stands for each of the files: the job thread only reads
    // it, and a job of many small files made and freed one per file.
    const auto notice = std::make_shared<CTransferCompletedItem>(true);
    m_items.Update([&](std::deque<std::shared_ptr<CTransferCompletedItem>>& items) {
        items.insert(items.end(), static_cast<std::size_t>(count), notice);
        return true;
    });
}
