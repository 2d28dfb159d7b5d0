#pragma once

// The program's clocks. Code that measures intervals or stamps times reads
// them here rather than from the system, so that tests can set the time
// instead of waiting for it. Condition-variable waits keep using the real
// monotonic clock: only measurements go through this seam.
//
// An interval (a transfer's time, a time-out, a wait, a quiet period) is
// measured on the monotonic clock, which the wall clock's changes (by hand,
// by time synchronisation) do not move; the wall clock gives dates only
// (time stamps shown or stored, log lines, times of day).

#include <chrono>
#include <optional>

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

    // The time from `from` to now on the monotonic clock, at microsecond
    // resolution; not-a-date-time when there is no `from`.
    static boost::posix_time::time_duration SteadySince(const std::optional<SteadyTime>& from);
    // The monotonic moment at which a wait for the wall-clock moment `due`,
    // seen at the wall-clock time `wallNow`, ends: what was left of it then,
    // never less than nothing nor more than `longest` (a wall clock set back
    // since the due time was taken never makes the wait longer than it was
    // meant to be). A special `due` is due now.
    static SteadyTime SteadyDue(boost::posix_time::ptime due, boost::posix_time::ptime wallNow,
                                std::chrono::milliseconds longest);

    // Test seam: a source replaces the system's clock; null puts the system's
    // clock back.
    static void SetSteadySource(SteadySource source);
    static void SetUniversalSource(WallSource source);
    static void SetLocalSource(WallSource source);
};
