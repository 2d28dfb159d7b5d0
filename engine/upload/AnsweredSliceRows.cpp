#include "engine/upload/AnsweredSliceRows.h"

CAnsweredSliceRows::CAnsweredSliceRows(Store store) : m_store(std::move(store)) {}

void CAnsweredSliceRows::Add(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice,
                             std::size_t limit)
{
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        m_pending.emplace_back(file, slice);
        full = m_pending.size() >= limit;
    }
    if (full)
        Flush();
}

void CAnsweredSliceRows::Flush()
{
    std::lock_guard<std::mutex> storing(m_storeMutex);
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(m_pendingMutex);
        batch.swap(m_pending);
    }
    if (!batch.empty() && m_store)
        m_store(batch);
}
