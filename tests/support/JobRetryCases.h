#pragma once

// The retry counting of a command or tray job's error confirmations, one
// table that the jobs of both programs run through (the agent's command
// upload job, the tray's upload and download jobs): each row a fresh job,
// its errors at the given seconds on the monotonic clock, the count after each,
// and whether a stop-retry error marked the request as never retried.

#include "common/util/Clock.h"

#include <chrono>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tolv::test {

struct JobRetryError {
    int secondsBefore; // on the monotonic clock, after the error before
    int retryCount;    // the error's retry count and delay (seconds)
    int retryDelay;
    bool confirm;
    bool stopRetry;
    int counted; // the job's retry count afterwards
};

struct JobRetryCase {
    const char* name;
    std::vector<JobRetryError> errors;
    bool stopsRetrying; // the request: retry count 999999 and stop-retry
};

inline const std::vector<JobRetryCase>& JobRetryCases()
{
    static const std::vector<JobRetryCase> cases = {
        {"counted once per delay",
         {{0, 3, 5, true, false, 1},
          {1, 3, 5, true, false, 1},
          {1, 3, 5, true, false, 1},
          {4, 3, 5, true, false, 2},
          {1, 3, 5, true, false, 2}},
         false},
        {"counted up to the errors' count",
         {{0, 3, 0, true, false, 1},
          {0, 3, 0, true, false, 2},
          {0, 3, 0, true, false, 3},
          {0, 3, 0, true, false, 4},
          {0, 3, 0, true, false, 4}},
         false},
        // 0 is not above 0: the first confirmable error is retried and
        // counted; then the count is spent.
        {"a zero count is retried once, then a stop-retry error marks the request",
         {{0, 0, 0, true, false, 1}, {0, 0, 0, true, true, 1}},
         true},
        {"nothing is counted within the delay of the last counted retry",
         {{0, 3, 3600, true, false, 1}, {0, 3, 3600, true, false, 1}},
         false},
        {"an error that asks no confirmation and forbids retries stops them",
         {{0, 0, 0, false, true, 0}},
         true},
    };
    return cases;
}

// One program's job under the table. Each call of newJob makes the job the
// other calls then act on.
struct JobRetryDriver {
    std::function<void()> newJob;
    // TransferErrorConfirm of an error with these values.
    std::function<bool(const JobRetryError& error)> confirm;
    std::function<int()> counted;
    // SetTransferErrorConfirm: the slot of the confirmation being answered.
    std::function<bool(bool taken)> claim;
    std::function<int()> storedRetryCount;
    std::function<bool()> stopsRetrying;
};

namespace jobretries {
inline CTolvClock::SteadyTime g_now;
inline CTolvClock::SteadyTime Now()
{
    return g_now;
}
} // namespace jobretries

inline void RunJobRetryCases(const JobRetryDriver& driver)
{
    jobretries::g_now = CTolvClock::SteadyTime(std::chrono::hours(1000));
    CTolvClock::SetSteadySource(jobretries::Now);
    for (const JobRetryCase& c : JobRetryCases()) {
        SCOPED_TRACE(c.name);
        driver.newJob();
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            SCOPED_TRACE("error " + std::to_string(i));
            const JobRetryError& error = c.errors[i];
            jobretries::g_now += std::chrono::seconds(error.secondsBefore);
            EXPECT_TRUE(driver.confirm(error));
            EXPECT_EQ(driver.counted(), error.counted);
        }
        EXPECT_EQ(driver.storedRetryCount() == 999999, c.stopsRetrying);
        EXPECT_EQ(driver.stopsRetrying(), c.stopsRetrying);
    }

    // The slot: a claim while another holds it is refused, and so is the
    // confirmation, which leaves the answer to the holder.
    SCOPED_TRACE("the confirmation slot");
    driver.newJob();
    EXPECT_TRUE(driver.claim(true));
    EXPECT_FALSE(driver.claim(true));
    EXPECT_FALSE(driver.confirm({0, 5, 0, true, false, 0}));
    EXPECT_EQ(driver.counted(), 0);
    EXPECT_FALSE(driver.claim(false));
    EXPECT_TRUE(driver.claim(true));
    driver.claim(false);
    CTolvClock::SetSteadySource(nullptr);
}

} // namespace tolv::test
