#include "engine/job/CutSliceRows.h"

#include <algorithm>

#include "engine/filemodel/FileInfo.h"

void CCutSliceRows::Forget(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&](const Rows::value_type& row) { return row.first->GetUniqueId() == uniqueId; }),
                 m_rows.end());
}
