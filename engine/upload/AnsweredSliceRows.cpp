#include "engine/upload/AnsweredSliceRows.h"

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
        failed = m_failedStores.load();
        m_pending.emplace_back(file, slice);
        added = ++m_added;
    }
    FlushUpTo(added);
    return m_failedStores.load() == failed;
}

void CAnsweredSliceRows::FlushUpTo(std::uint64_t target)
{
    std::lock_guard<std::mutex> storing(m_storeMutex);
    if (m_taken >= target)
        return;
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        batch.swap(m_pending);
        m_taken = m_added;
    }
    if (!batch.empty() && (!m_store || !m_store(batch)))
        ++m_failedStores;
}
