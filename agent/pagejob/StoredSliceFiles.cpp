#include "agent/pagejob/StoredSliceFiles.h"

void CStoredSliceFiles::Begin(bool storeHeldRows)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_every = storeHeldRows;
}

void CStoredSliceFiles::Writing(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_every)
        m_files.insert(uniqueId);
}

void CStoredSliceFiles::RemovedForGood(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.erase(uniqueId);
}

bool CStoredSliceFiles::MayHoldRows(const std::string& uniqueId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_every || m_files.count(uniqueId) != 0;
}

void CStoredSliceFiles::RemovedAtCompletion(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files.erase(uniqueId);
    m_removedAtCompletion.insert(uniqueId);
}

bool CStoredSliceFiles::TakeRemovedAtCompletion(const std::string& uniqueId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_removedAtCompletion.erase(uniqueId) != 0;
}
