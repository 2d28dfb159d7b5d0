#include "agent/httpkit/BodyMemory.h"

#include "common/log/TolvLog.h"
#include "common/system/ProcessMemory.h"

namespace {

// A share of this much or more leaves enough free memory in the arenas to
// be worth giving back at its end.
constexpr std::uint64_t kReturnFreeMemoryFrom = 8ull * 1024 * 1024;

std::string MiB(std::uint64_t bytes)
{
    return std::to_string(bytes >> 20) + " MiB";
}

} // namespace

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

CBodyMemoryShare::~CBodyMemoryShare()
{
    if (m_budget && m_taken > 0)
        m_budget->Give(m_taken);
    if (Bytes() >= kReturnFreeMemoryFrom)
        ReturnFreeMemory();
}

void CBodyMemoryShare::Use(std::shared_ptr<CBodyMemoryBudget> budget)
{
    if (m_budget && m_taken > 0)
        m_budget->Give(m_taken);
    m_taken = 0;
    m_budget = std::move(budget);
    if (m_budget && Bytes() > FREE_BYTES && m_budget->Take(Bytes() - FREE_BYTES))
        m_taken = Bytes() - FREE_BYTES;
}

bool CBodyMemoryShare::Grow(std::uint64_t total)
{
    if (m_refused)
        return false;
    if (total > REQUEST_BOUND) {
        m_refused = true;
        LogErrorLine(std::string(m_what) +
                     " refused: what its body makes would pass the bound of one request, " +
                     MiB(REQUEST_BOUND));
        return false;
    }
    const std::uint64_t wanted = total > FREE_BYTES ? total - FREE_BYTES : 0;
    if (m_budget && wanted > m_taken) {
        if (!m_budget->Take(wanted - m_taken)) {
            m_refused = true;
            LogErrorLine(std::string(m_what) +
                         " refused: the request bodies held in memory would pass their bound of " +
                         MiB(m_budget->Bound()));
            return false;
        }
        m_taken = wanted;
    }
    return true;
}

bool CBodyMemoryShare::CoverHeld(std::uint64_t bytes)
{
    if (bytes <= m_held)
        return !m_refused;
    if (!Grow(m_made + bytes))
        return false;
    m_held = bytes;
    return true;
}

bool CBodyMemoryShare::Add(std::uint64_t bytes)
{
    if (!Grow(bytes > REQUEST_BOUND ? REQUEST_BOUND + 1 : Bytes() + bytes))
        return false;
    m_made += bytes;
    return true;
}
