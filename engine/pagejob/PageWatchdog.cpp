#include "engine/pagejob/PageWatchdog.h"

#include "common/util/TextConversion.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

namespace {

constexpr std::chrono::seconds kStallGrace(10);

} // namespace

CPageWatchdog::CPageWatchdog(std::chrono::seconds period, bool graceOnFirstTick)
    : m_period(period), m_graceOnFirstTick(graceOnFirstTick)
{
}

void CPageWatchdog::Forget()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pollSeen = false;
}

void CPageWatchdog::Polled(Time now, boost::posix_time::ptime wall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastPoll = now;
    m_lastPollWall = wall;
    m_pollSeen = true;
    // Until the engine's first tick the first poll stands for it, so that a
    // freeze before that tick (a job that has just started) is a stall too.
    if (!m_ticked && !m_graceOnFirstTick) {
        m_lastTick = now;
        m_ticked = true;
    }
}

bool CPageWatchdog::Expired(Time now, boost::posix_time::ptime& lastPoll)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool stalled = m_ticked ? now - m_lastTick >= m_period : m_graceOnFirstTick;
    m_lastTick = now;
    m_ticked = true;
    if (!m_pollSeen || m_period.count() == 0)
        return false;
    if (stalled)
        m_lastPoll = std::max(m_lastPoll, now - kStallGrace);
    if (now - m_lastPoll < m_period)
        return false;
    lastPoll = m_lastPollWall;
    return true;
}

std::wstring CPageWatchdog::TimeoutLine(const std::wstring& jobName, boost::posix_time::ptime lastPoll)
{
    return Utf8ToWide(WideToUtf8(jobName) + " CheckTimeout " + boost::posix_time::to_simple_string(lastPoll) +
                      "\t" + boost::posix_time::to_simple_string(CTolvClock::LocalNow()) + "\r\n");
}
