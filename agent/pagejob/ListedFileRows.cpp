#include "agent/pagejob/ListedFileRows.h"

#include <utility>

namespace {

// Held rows are written at this many as well: a page that polls while a long
// list is made sees its files come, and the memory held stays small.
constexpr std::size_t kHeldRowLimit = 256;

} // namespace

CListedFileRows::CListedFileRows(WriteMany writeMany, WriteOne writeOne)
    : m_writeMany(std::move(writeMany)), m_writeOne(std::move(writeOne))
{
}

void CListedFileRows::Hold()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_holding = true;
}

void CListedFileRows::Store(const std::shared_ptr<CFileInfo>& file)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_holding) {
        m_writeOne(file);
        return;
    }
    m_held.push_back(file);
    if (m_held.size() >= kHeldRowLimit)
        WriteLocked();
}

void CListedFileRows::Flush(bool keepHolding)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    WriteLocked();
    m_holding = keepHolding;
}

void CListedFileRows::WriteLocked()
{
    if (m_held.empty())
        return;
    std::vector<std::shared_ptr<CFileInfo>> rows;
    rows.swap(m_held);
    // One transaction for all, all or none: where it fails, each row is
    // written by itself as it would have been, so a row that cannot be
    // written is logged alone and the others are stored.
    if (!m_writeMany(rows)) {
        for (const std::shared_ptr<CFileInfo>& file : rows)
            m_writeOne(file);
    }
}
