#include "engine/job/CutSliceRows.h"

#include <algorithm>
#include <cstdint>
#include <map>

#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileSlice.h"

void CCutSliceRows::Forget(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.erase(
        std::remove_if(m_rows.begin(), m_rows.end(),
                       [&](const Rows::value_type& row) { return row.first->GetUniqueId() == uniqueId; }),
        m_rows.end());
}

CCutSliceRows::Rows CCutSliceRows::TakeThrough(const Rows& write)
{
    std::map<const CFileInfo*, std::uint64_t> highest;
    for (const auto& entry : write) {
        const std::uint64_t start = entry.second->GetTransferStartOffset();
        const auto found = highest.emplace(entry.first.get(), start).first;
        found->second = std::max(found->second, start);
    }
    Rows taken;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto takenFrom =
        std::stable_partition(m_rows.begin(), m_rows.end(), [&](const Rows::value_type& row) {
            const auto found = highest.find(row.first.get());
            return found == highest.end() || row.second->GetTransferStartOffset() > found->second;
        });
    taken.assign(std::make_move_iterator(takenFrom), std::make_move_iterator(m_rows.end()));
    m_rows.erase(takenFrom, m_rows.end());
    return taken;
}
