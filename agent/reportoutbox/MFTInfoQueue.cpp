#include "agent/reportoutbox/MFTInfoQueue.h"

#include "engine/reportoutbox/MFTInfo.h"

std::size_t CMFTInfoQueue::Count()
{
    return static_cast<std::size_t>(m_items.Count());
}

std::size_t CMFTInfoQueue::GetIdxCount()
{
    std::lock_guard<std::mutex> lock(m_idxMutex);
    return m_idx.size();
}

void CMFTInfoQueue::Clear()
{
    m_items.Clear();
}

void CMFTInfoQueue::Add(const std::shared_ptr<CMFTInfo>& item, bool front)
{
    if (!item)
        return;
    // The row number is in the set before a taker can see its item.
    m_items.Update([&](auto& items) {
        {
            std::lock_guard<std::mutex> idxLock(m_idxMutex);
            m_idx.insert(item->GetIndex());
        }
        if (front)
            items.push_front(item);
        else
            items.push_back(item);
        return true;
    });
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
    m_items.Update([count](auto& items) {
        for (int i = 0; i < count; ++i)
            items.push_back(nullptr);
        return count > 0;
    });
}

std::shared_ptr<CMFTInfo> CMFTInfoQueue::Pop()
{
    return m_items.Pop();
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
