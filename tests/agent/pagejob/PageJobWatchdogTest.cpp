/*
 * Drives a page download's watchdog by hand, on a clock that moves only when a test moves it. A
 * job is built directly and held by the test. A state request stands for the page's poll, and a
 * call to CheckTimeout stands for one tick of the engine. Both clock sources read one shared time,
 * and PushTerminateSelf is overridden to count, so a test steps the time, ticks, and compares the
 * running number of cancels. The last two tests use the same jobs for the erase handshake and for
 * the reply given before the engine runs.
 */
#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "common/util/Clock.h"
#include "tests/agent/pagejob/PageJobTestSupport.h"
#include "tests/support/PageWatchdogCases.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace tolv::test;
using boost::posix_time::seconds;

// Shared by the tests and not reset between them, so each test must count from wherever the time
// stands. The silent-page test alone moves it by 22, 92 and 62 seconds, 176 in all.
boost::posix_time::ptime g_watchdogNow(boost::gregorian::date(2026, 1, 5), boost::posix_time::hours(9));

boost::posix_time::ptime WatchdogNow()
{
    return g_watchdogNow;
}

// The watchdog's own clock is the monotonic one; it moves with the wall
// clock the log lines read.
CTolvClock::SteadyTime WatchdogSteadyNow()
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return CTolvClock::SteadyTime(std::chrono::microseconds((g_watchdogNow - epoch).total_microseconds()));
}

// Counts the cancels the watchdog asks for instead of queueing them.
class WatchedDownload : public CWebpageDownloadTransferThread {
public:
    using CWebpageDownloadTransferThread::CWebpageDownloadTransferThread;
    int Cancels() const { return m_cancels.load(); }

protected:
    // Nothing is stopped here, so the job stays usable and each further overdue tick adds one
    // more.
    void PushTerminateSelf() override { ++m_cancels; }

private:
    std::atomic<int> m_cancels{0};
};

class PageJobWatchdogTest : public PageJobFixture {
protected:
    PageJobWatchdogTest()
    {
        CTolvClock::SetLocalSource(WatchdogNow);
        CTolvClock::SetSteadySource(WatchdogSteadyNow);
    }
    ~PageJobWatchdogTest() override
    {
        // This body runs before the base destructor, so the sources are taken out while the
        // dispatcher still exists.
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
    }

    // The check time also makes the transfer id, so Job(20) is "watch-20" with control id
    // "box-watch-20". The job keeps a pointer to the fixture's dispatcher and so must be gone
    // before the fixture is.
    std::unique_ptr<WatchedDownload> Job(std::uint32_t checkTime)
    {
        auto request =
            DownloadRequest("watch-" + std::to_string(checkTime),
                            L"{\"files\":[],\"browserCheckTime\":" + std::to_wstring(checkTime) + L"}");
        return std::make_unique<WatchedDownload>(request, dispatcher_.get(), outbox_);
    }
    void Poll(WatchedDownload& job)
    {
        // The reply is dropped: asking for the state is what counts as the poll.
        std::wstring state;
        job.GetWebpageTransferState(state);
    }
    // One status tick after moving the clock on by the seconds.
    int TickAfter(WatchedDownload& job, long secondsLater)
    {
        // The result is the job's total so far, not whether this tick cancelled. Zero seconds
        // ticks without moving the time.
        g_watchdogNow += seconds(secondsLater);
        job.CheckTimeout();
        return job.Cancels();
    }
};

TEST_F(PageJobWatchdogTest, ASilentPageIsCancelledWhenItsCheckTimeHasPassed)
{
    for (std::uint32_t checkTime : {20u, 90u, 60u}) {
        SCOPED_TRACE(checkTime);
        auto job = Job(checkTime);
        job->CheckTimeout();
        Poll(*job);
        // With a check time of 90 the tick comes 89 seconds after the one before, yet the page is
        // not overdue and gains no extra time: the cancel is still due at 90.
        EXPECT_EQ(TickAfter(*job, static_cast<long>(checkTime) - 1), 0);
        EXPECT_EQ(TickAfter(*job, 1), 1);
        // Again on every later tick until the job stops.
        EXPECT_EQ(TickAfter(*job, 1), 2);
        // A poll gives the page its time again.
        Poll(*job);
        EXPECT_EQ(TickAfter(*job, 1), 2);
    }
}

TEST_F(PageJobWatchdogTest, NoCheckTimeOrNoPollNeverCancels)
{
    auto off = Job(0);
    Poll(*off);
    EXPECT_EQ(TickAfter(*off, 100000), 0);
    auto unpolled = Job(20);
    // The second tick is 101 seconds after the job was made, far past its 20, but without a first
    // poll there is no silence to measure.
    EXPECT_EQ(TickAfter(*unpolled, 1), 0);
    EXPECT_EQ(TickAfter(*unpolled, 100), 0);
}

TEST_F(PageJobWatchdogTest, StalledTicksGiveThePageTenSecondsButNeverMoreThanItsRealPoll)
{
    auto job = Job(20);
    // This tick gives the next one something to measure its gap from.
    job->CheckTimeout();
    Poll(*job);
    // Ticks stalled 25 s (the machine slept): the page gets 10 s more.
    EXPECT_EQ(TickAfter(*job, 25), 0);
    EXPECT_EQ(TickAfter(*job, 9), 0);
    EXPECT_EQ(TickAfter(*job, 1), 1);

    // A short check time is over at once after a stall.
    auto shortCheck = Job(8);
    shortCheck->CheckTimeout();
    Poll(*shortCheck);
    EXPECT_EQ(TickAfter(*shortCheck, 25), 1);

    // A poll made just before the tick counts over the grace.
    auto recent = Job(20);
    recent->CheckTimeout();
    g_watchdogNow += seconds(25);
    Poll(*recent);
    // The poll at 25 seconds sets the limit at 45. Ten seconds of grace in its place would have
    // cancelled at 35, before the tick at 44 that expects none.
    EXPECT_EQ(TickAfter(*recent, 0), 0);
    EXPECT_EQ(TickAfter(*recent, 19), 0);
    EXPECT_EQ(TickAfter(*recent, 1), 1);
}

TEST_F(PageJobWatchdogTest, AStallBeforeTheEnginesFirstTickGivesThePageTenSeconds)
{
    // The page polled once, then the machine slept before the engine ticked.
    auto job = Job(30);
    Poll(*job);
    EXPECT_EQ(TickAfter(*job, 41), 0);
    EXPECT_EQ(TickAfter(*job, 9), 0);
    EXPECT_EQ(TickAfter(*job, 1), 0);
    Poll(*job);
    EXPECT_EQ(TickAfter(*job, 29), 0);
    EXPECT_EQ(TickAfter(*job, 1), 1);
    // Without the stall the first tick still counts the page's time.
    auto steady = Job(30);
    // The first tick comes 29 seconds after the poll, within the 30, and the next reaches the
    // limit exactly.
    Poll(*steady);
    EXPECT_EQ(TickAfter(*steady, 29), 0);
    EXPECT_EQ(TickAfter(*steady, 1), 1);
}

TEST_F(PageJobWatchdogTest, TheWatchdogCancelsWhenThePageStopsPolling)
{
    // The cases give times as seconds from the start, not as steps, so each is added to this fixed
    // base.
    const boost::posix_time::ptime base = g_watchdogNow;
    std::unique_ptr<WatchedDownload> job;
    RunPageWatchdogCases(PageWatchdogDriver{[&](std::uint32_t period) { job = Job(period); },
                                            [&](std::int64_t at) {
                                                g_watchdogNow = base + seconds(at);
                                                Poll(*job);
                                            },
                                            [&](std::int64_t at) {
                                                g_watchdogNow = base + seconds(at);
                                                job->CheckTimeout();
                                            },
                                            [&] { return job->Cancels() > 0; }});
}

TEST_F(PageJobWatchdogTest, TheEraseHandshakeCompletesOnTheSecondSideInEitherOrder)
{
    // Each setter answers whether both sides are now set, so only the later of the two gets true.
    // Clearing one side, as the third job does, leaves the other waiting again.
    auto first = Job(1);
    EXPECT_FALSE(first->SetEnableEraseTransferThread(true));
    EXPECT_TRUE(first->SetCheckEraseThreadEvent(true));
    auto second = Job(2);
    EXPECT_FALSE(second->SetCheckEraseThreadEvent(true));
    EXPECT_TRUE(second->CheckEraseThreadEvent());
    EXPECT_TRUE(second->SetEnableEraseTransferThread(true));
    auto cleared = Job(3);
    EXPECT_FALSE(cleared->SetCheckEraseThreadEvent(true));
    EXPECT_FALSE(cleared->SetCheckEraseThreadEvent(false));
    EXPECT_FALSE(cleared->SetEnableEraseTransferThread(true));
}

TEST_F(PageJobWatchdogTest, AReplyBeforeTheEngineShowsTheListPhase)
{
    auto job = Job(5);
    job->SetStatusId(L"makeTransferList", L"", L"");
    std::wstring state;
    EXPECT_EQ(job->GetWebpageTransferState(state), WEBPAGE_TRANSFER_READY);
    const std::wstring expected =
        L"{\"controlID\":\"box-watch-5\",\"transferID\":\"watch-5\",\"transferBytes\":0,"
        L"\"totalBytes\":0,\"transferSpeed\":0,\"totalFileCount\":0,"
        L"\"transferCompletedFileCount\":0,\"transferState\":\"Ready\",\"client_ip\":\"";
    // Compared only up to the opening quote of client_ip, whose value is left open. The fields
    // after it are searched for separately.
    EXPECT_EQ(state.substr(0, expected.size()), expected);
    EXPECT_NE(state.find(L"\"resourceID\":\"makeTransferList\",\"resourceCode\":\"\",\"customError\":null,"
                         L"\"stopRetrying\":false}"),
              std::wstring::npos);
}

} // namespace
