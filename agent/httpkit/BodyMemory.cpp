#include "agent/httpkit/BodyMemory.h"

bool CBodyMemoryBudget::Take(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (bytes > m_bound - m_held)
        return false;
    m_held += bytes;
    return true;
}

void CBodyMemoryBudget::Give(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held -= bytes < m_held ? bytes : m_held;
}

void CBodyMemoryShare::Use(std::shared_ptr<CBodyMemoryBudget> budget)
{
    Return();
    m_budget = std::move(budget);
}

bool CBodyMemoryShare::Cover(std::uint64_t bytes)
{
    if (bytes <= m_taken)
        return true;
    if (m_budget && !m_budget->Take(bytes - m_taken))
        return false;
    m_taken = bytes;
    return true;
}

void CBodyMemoryShare::Return()
{
    if (m_budget)
        m_budget->Give(m_taken);
    m_taken = 0;
}
