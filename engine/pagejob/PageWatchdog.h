#pragma once

// The browser watchdog of a page job, in both programs: the page polls the
// job's state; a job whose page has not polled for the browser check time
// is to be cancelled. After a stall of the engine's status ticks (an engine
// restart, a suspended machine, a frozen process) the page gets ten seconds
// more to poll again, never less time than its real last poll gave it. A
// check time of 0 turns the watchdog off. Times are monotonic.

#include "common/util/Clock.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <chrono>
#include <mutex>
#include <string>

class CPageWatchdog {
public:
    using Time = CTolvClock::SteadyTime;

    // graceOnFirstTick: the first tick counts as one after a stall (the
    // tray's rule); otherwise only a long gap between two ticks does.
    CPageWatchdog(std::chrono::seconds period, bool graceOnFirstTick);

    // No poll seen: the watchdog waits for the next.
    void Forget();
    // A poll answered at now (wall: the same moment for the log).
    void Polled(Time now, boost::posix_time::ptime wall);
    // One status tick at now; true when the page stopped polling.
    // lastPoll: the wall time of its last poll then.
    bool Expired(Time now, boost::posix_time::ptime& lastPoll);

    // The log line of an expiry.
    static std::wstring TimeoutLine(const std::wstring& jobName, boost::posix_time::ptime lastPoll);

private:
    const std::chrono::seconds m_period;
    const bool m_graceOnFirstTick;
    std::mutex m_mutex;
    bool m_pollSeen = false;
    Time m_lastPoll{};
    boost::posix_time::ptime m_lastPollWall;
    bool m_ticked = false;
    Time m_lastTick{};
};
