#include "agent/reportoutbox/MFTInfoQueue.h"

#include "engine/reportoutbox/MFTInfo.h"

std::size_t CMFTInfoQueue::Count()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    return m_items.size();
}

std::size_t CMFTInfoQueue::GetIdxCount()
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    return m_idx.size();
}

void CMFTInfoQueue::Clear()
{
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_items.clear();
}

void CMFTInfoQueue::Add(const std::shared_ptr<CMFTInfo>& item, bool front)
{
    if (!item)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        {
            std::lock_guard<std::mutex> idxLock(m_idxMutex);
            m_idx.insert(item->GetIndex());
        }
        if (front)
            m_items.push_front(item);
        else
            m_items.push_back(item);
    }
    m_added.notify_one();
}

void CMFTInfoQueue::Push(const std::shared_ptr<CMFTInfo>& item)
{
    Add(item, false);
}

void CMFTInfoQueue::PushFront(const std::shared_ptr<CMFTInfo>& item)
{
    Add(item, true);
}

void CMFTInfoQueue::PushEmptyMftInfo(int count)
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        for (int i = 0; i < count; ++i)
            m_items.push_back(nullptr);
    }
    m_added.notify_all();
}

std::shared_ptr<CMFTInfo> CMFTInfoQueue::Pop()
{
    std::lock_guard<std::mutex> taker(m_popMutex);
    std::unique_lock<std::mutex> lock(m_queueMutex);
    m_added.wait(lock, [this] { return !m_items.empty(); });
    std::shared_ptr<CMFTInfo> item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

void CMFTInfoQueue::RemoveIdx(std::int32_t idx)
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    m_idx.erase(idx);
}

std::string CMFTInfoQueue::GetIdxToString()
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    std::string text;
    for (std::int32_t idx : m_idx)
        text += (text.empty() ? "'" : ",'") + std::to_string(idx) + "'";
    return text;
}
