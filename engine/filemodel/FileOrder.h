#pragma once

// The order of a file list's unique ids: added at the end, each id once,
// found and taken out by id in constant time, so that a job of many files
// pays the same per file whatever their number. An id taken out leaves a
// gap in its slot; the slots are packed again once the gaps outnumber the
// ids. A look-up by position starts from the first id, or goes on from the
// last position looked up, so that a walk through every position costs a
// step per id.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class CFileOrder {
public:
    CFileOrder() = default;
    CFileOrder(const CFileOrder&) = delete;
    CFileOrder& operator=(const CFileOrder&) = delete;

    // False when the id is in the order already.
    bool PushBack(const std::string& id);
    // False when the id is not in the order.
    bool Erase(const std::string& id);
    bool Contains(const std::string& id) const { return m_slots.count(id) != 0; }
    std::size_t Size() const { return m_slots.size(); }
    // The id at the position (0 for the first); position < Size(). Callers
    // that share the order for reading may call it at once.
    const std::string& At(std::size_t position) const;
    std::deque<std::string> Ids() const;
    void Clear();

    // Slots stepped over so far (look-ups by position, packing): a cost
    // that stays flat per id as the order grows.
    std::uint64_t SlotsVisited() const;

private:
    void Pack();

    // By id, its slot; the ids of m_ids point at these keys, which stay in
    // place while the map grows.
    std::unordered_map<std::string, std::size_t> m_slots;
    // Per slot its id, null where an id was taken out.
    std::vector<const std::string*> m_ids;
    // The slot of the first id (m_ids.size() when there is none).
    std::size_t m_first = 0;

    // The last look-up by position, which the next one may go on from;
    // readers share the order, so it has a lock of its own.
    mutable std::mutex m_cursorMutex;
    mutable std::size_t m_cursorPosition = 0;
    mutable std::size_t m_cursorSlot = 0;
    mutable bool m_cursorValid = false;
    mutable std::uint64_t m_visited = 0;
};
