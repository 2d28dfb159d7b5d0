#pragma once

// The program's clocks. Code that measures intervals or stamps times reads
// them here rather than from the system, so that tests can set the time
// instead of waiting for it. Condition-variable waits keep using the real
// monotonic clock: only measurements go through this seam.

#include <chrono>

#include <boost/date_time/posix_time/ptime.hpp>

class CTolvClock {
public:
    using SteadyTime = std::chrono::steady_clock::time_point;
    using SteadySource = SteadyTime (*)();
    using WallSource = boost::posix_time::ptime (*)();

    // Monotonic time, for intervals and periods.
    static SteadyTime SteadyNow();
    // Wall-clock time in UTC, microsecond resolution.
    static boost::posix_time::ptime UniversalNow();
    // Wall-clock local time, microsecond resolution: the local source when
    // one is set, else the UTC time above converted by the time zone (TZ is
    // read again at every call).
    static boost::posix_time::ptime LocalNow();

    // Test seam: a source replaces the system's clock; null puts the system's
    // clock back.
    static void SetSteadySource(SteadySource source);
    static void SetUniversalSource(WallSource source);
    static void SetLocalSource(WallSource source);
};
