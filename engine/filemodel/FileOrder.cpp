#include "engine/filemodel/FileOrder.h"

namespace {

// Packed again once the gaps pass the ids by this many: a list whose files
// leave one by one packs seldom, each packing paid for by the erases before it.
constexpr std::size_t kGapSlack = 64;

} // namespace

bool CFileOrder::PushBack(const std::string& id)
{
    const auto inserted = m_slots.emplace(id, m_ids.size());
    if (!inserted.second)
        return false;
    m_ids.push_back(&inserted.first->first);
    return true;
}

bool CFileOrder::Erase(const std::string& id)
{
    const auto found = m_slots.find(id);
    if (found == m_slots.end())
        return false;
    const std::size_t slot = found->second;
    m_ids[slot] = nullptr;
    m_slots.erase(found);
    {
        std::lock_guard<std::mutex> lock(m_cursorMutex);
        // The positions after the slot moved down by one.
        if (m_cursorValid && m_cursorSlot == slot)
            m_cursorValid = false;
        else if (m_cursorValid && m_cursorSlot > slot)
            --m_cursorPosition;
        if (slot == m_first) {
            while (m_first < m_ids.size() && !m_ids[m_first]) {
                ++m_first;
                ++m_visited;
            }
        }
    }
    if (m_ids.size() > 2 * m_slots.size() + kGapSlack)
        Pack();
    return true;
}

const std::string& CFileOrder::At(std::size_t position) const
{
    std::lock_guard<std::mutex> lock(m_cursorMutex);
    std::size_t slot = m_first;
    std::size_t at = 0;
    if (m_cursorValid && m_cursorPosition <= position) {
        slot = m_cursorSlot;
        at = m_cursorPosition;
    }
    for (;;) {
        while (!m_ids[slot]) {
            ++slot;
            ++m_visited;
        }
        if (at == position)
            break;
        ++slot;
        ++at;
        ++m_visited;
    }
    m_cursorPosition = position;
    m_cursorSlot = slot;
    m_cursorValid = true;
    return *m_ids[slot];
}

std::deque<std::string> CFileOrder::Ids() const
{
    std::deque<std::string> ids;
    for (std::size_t slot = m_first; slot < m_ids.size(); ++slot) {
        if (m_ids[slot])
            ids.push_back(*m_ids[slot]);
    }
    return ids;
}

void CFileOrder::Clear()
{
    m_slots.clear();
    m_ids.clear();
    std::lock_guard<std::mutex> lock(m_cursorMutex);
    m_first = 0;
    m_cursorValid = false;
}

std::uint64_t CFileOrder::SlotsVisited() const
{
    std::lock_guard<std::mutex> lock(m_cursorMutex);
    return m_visited;
}

void CFileOrder::Pack()
{
    std::size_t kept = 0;
    for (std::size_t slot = m_first; slot < m_ids.size(); ++slot) {
        const std::string* id = m_ids[slot];
        if (!id)
            continue;
        m_slots[*id] = kept;
        m_ids[kept++] = id;
    }
    std::lock_guard<std::mutex> lock(m_cursorMutex);
    m_visited += m_ids.size() - m_first;
    m_ids.resize(kept);
    m_first = 0;
    m_cursorValid = false;
}
