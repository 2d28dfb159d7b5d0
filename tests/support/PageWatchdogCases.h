#pragma once

// The browser watchdog's cases, one table that the page jobs of both
// programs run through (the agent's and the tray's upload and download
// jobs): a job's page answers once, the engine's status ticks follow at the
// given seconds after that answer, and the job is cancelled or not.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace tolv::test {

struct PageWatchdogCase {
    std::uint32_t period;   // the page's "browserCheckTime"
    std::vector<int> ticks; // seconds after the page's answer
    bool cancelled;
};

inline const std::vector<PageWatchdogCase>& PageWatchdogCases()
{
    static const std::vector<PageWatchdogCase> cases = {
        {0, {1, 100, 500}, false},
        {30, {1, 10, 29}, false},
        {30, {1, 10, 20, 30}, true},
        // A 40 s pause of the ticks: the last answer counts as 10 s ago.
        {30, {1, 41, 60}, false},
        {30, {1, 41, 61}, true},
        {8, {1, 9}, true},
        {90, {1, 30, 60, 89}, false},
        {90, {1, 30, 60, 90}, true},
    };
    return cases;
}

// One program's page job under the watchdog's clock. Times are seconds on
// a clock of the driver's own.
struct PageWatchdogDriver {
    // A fresh job whose page gives the check time.
    std::function<void(std::uint32_t period)> newJob;
    // The page polls the job's state at the time.
    std::function<void(std::int64_t at)> poll;
    // One status tick of the engine at the time.
    std::function<void(std::int64_t at)> tick;
    // Whether the watchdog has cancelled the job.
    std::function<bool()> cancelled;
};

inline void RunPageWatchdogCases(const PageWatchdogDriver& job)
{
    std::int64_t answered = 1000;
    for (const PageWatchdogCase& c : PageWatchdogCases()) {
        SCOPED_TRACE(c.period);
        job.newJob(c.period);
        answered += 1000;
        // The page never asked: nothing is cancelled.
        job.tick(answered + 500);
        EXPECT_FALSE(job.cancelled());
        job.poll(answered);
        job.tick(answered);
        for (int tick : c.ticks)
            job.tick(answered + tick);
        EXPECT_EQ(job.cancelled(), c.cancelled);
    }
    // An answer during a pause of the ticks keeps the job.
    job.newJob(30);
    const std::int64_t start = answered + 1000;
    job.poll(start);
    job.tick(start);
    job.poll(start + 35);
    job.tick(start + 40);
    job.tick(start + 60);
    EXPECT_FALSE(job.cancelled());
}

} // namespace tolv::test
