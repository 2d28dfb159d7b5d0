/*
 * Tests that the clock's steady, universal and local sources can be replaced by plain functions
 * and put back with nullptr, and which source local time follows. The sources are static state
 * that outlives a test, so the fixture resets all three after each one.
 */
#include "common/util/Clock.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "tests/support/TempDir.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

ptime FixedUniversal()
{
    return time_from_string("2024-03-07 14:03:22.125093");
}

ptime FixedLocal()
{
    return time_from_string("2001-01-01 00:00:00");
}

CTolvClock::SteadyTime FixedSteady()
{
    return CTolvClock::SteadyTime(std::chrono::seconds(42));
}

class ClockTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a fixed time does not leak into the next test.
    void TearDown() override
    {
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetUniversalSource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
    }
};

TEST_F(ClockTest, SourcesReplaceTheSystemClocksUntilReset)
{
    CTolvClock::SetSteadySource(&FixedSteady);
    CTolvClock::SetUniversalSource(&FixedUniversal);
    EXPECT_EQ(CTolvClock::SteadyNow(), FixedSteady());
    EXPECT_EQ(CTolvClock::UniversalNow(), FixedUniversal());

    CTolvClock::SetSteadySource(nullptr);
    CTolvClock::SetUniversalSource(nullptr);
    EXPECT_GT(CTolvClock::SteadyNow(), FixedSteady());
    // The fixed time lies in the past, so a later reading shows the real clock answering again.
    EXPECT_GT(CTolvClock::UniversalNow(), FixedUniversal());
}

TEST_F(ClockTest, LocalTimeFollowsTheUniversalSourceThroughTheTimeZone)
{
    CTolvClock::SetUniversalSource(&FixedUniversal);
    {
        // EST5 is five hours behind UTC without daylight saving: 14:03:22 becomes 09:03:22 and the
        // microseconds stay.
        tolv::test::ScopedEnv zone("TZ", "EST5");
        EXPECT_EQ(CTolvClock::LocalNow(), time_from_string("2024-03-07 09:03:22.125093"));
    }
    {
        tolv::test::ScopedEnv zone("TZ", "UTC0");
        EXPECT_EQ(CTolvClock::LocalNow(), FixedUniversal());
    }
}

TEST_F(ClockTest, LocalSourceWinsOverTheUniversalOne)
{
    CTolvClock::SetUniversalSource(&FixedUniversal);
    CTolvClock::SetLocalSource(&FixedLocal);
    EXPECT_EQ(CTolvClock::LocalNow(), FixedLocal());
}

} // namespace
