#include "engine/upload/AnsweredSliceRows.h"

#include <exception>
#include <string>

#include "common/log/TolvLog.h"

CAnsweredSliceRows::CAnsweredSliceRows(Store store) : m_store(std::move(store)) {}

void CAnsweredSliceRows::Add(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice,
                             std::size_t limit)
{
    bool full = false;
    std::uint64_t added = 0;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pending.emplace_back(file, slice);
        added = ++m_added;
        full = m_pending.size() >= limit;
    }
    if (full)
        FlushUpTo(added);
}

std::uint64_t CAnsweredSliceRows::AddedSoFar()
{
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_added;
}

void CAnsweredSliceRows::Flush()
{
    FlushUpTo(AddedSoFar());
}

bool CAnsweredSliceRows::AddCompleting(const std::shared_ptr<CFileInfo>& file,
                                       const std::shared_ptr<CFileSlice>& slice)
{
    std::uint64_t added = 0;
    std::uint64_t failed = 0;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        // Read before the row can be taken into any batch.
        failed = m_failedStores;
        m_pending.emplace_back(file, slice);
        added = ++m_added;
    }
    FlushUpTo(added);
    std::lock_guard<std::mutex> lock(m_pendingMutex);
    return m_failedStores == failed;
}

void CAnsweredSliceRows::AddCompletingThen(const std::shared_ptr<CFileInfo>& file,
                                           const std::shared_ptr<CFileSlice>& slice, Completed then)
{
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    m_pending.emplace_back(file, slice);
    ++m_added;
    m_steps.push_back(Step{std::move(then), m_failedStores});
    StoreWaiting(lock);
}

void CAnsweredSliceRows::FlushUpTo(std::uint64_t target)
{
    std::unique_lock<std::mutex> lock(m_pendingMutex);
    while (m_stored < target) {
        if (m_storing)
            m_storedSignal.wait(lock);
        else
            StoreWaiting(lock);
    }
}

void CAnsweredSliceRows::StoreWaiting(std::unique_lock<std::mutex>& lock)
{
    bool again = !m_pending.empty();
    while (again && !m_storing) {
        m_storing = true;
        Batch batch;
        batch.swap(m_pending);
        std::vector<Step> steps;
        steps.swap(m_steps);
        const std::uint64_t taken = m_added;
        lock.unlock();
        bool stored = false;
        try {
            stored = m_store && m_store(batch);
        } catch (const std::exception& failure) {
            // The store must end whatever it does, or every later flush
            // would wait for it; its rows count as not stored.
            LogErrorLine(std::string("AnsweredSliceRows\tstore failed: ") + failure.what());
        }
        lock.lock();
        if (!stored)
            ++m_failedStores;
        m_stored = taken;
        m_storing = false;
        m_storedSignal.notify_all();
        const std::uint64_t failed = m_failedStores;
        lock.unlock();
        for (Step& step : steps) {
            try {
                step.then(failed == step.failedBefore);
            } catch (const std::exception& failure) {
                LogErrorLine(std::string("AnsweredSliceRows\ta step after a store failed: ") +
                             failure.what());
            }
        }
        lock.lock();
        // Rows without a step may wait for the next flush as before; a row
        // with one is stored by whoever stores now.
        again = !m_steps.empty();
    }
}
