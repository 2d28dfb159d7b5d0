#include "engine/job/PeriodicThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/job/MFTTransferInfo.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"

namespace {

using namespace tolv::test;

class PeriodicThreadsTest : public CapturedLogTest {};

TEST_F(PeriodicThreadsTest, NoStatusCallbackAfterTheStopIsSeenEvenBackToBack)
{
    auto settings = JobSettings();
    settings->SetTransferStatusDelay(0);
    settings->SetMFTSendingInterval(0);
    settings->SetMFTServerUrl(L"http://127.0.0.1:9/monitor");
    TestJob job(settings);
    std::atomic<int> callbacks{0};
    std::atomic<int> reports{0};
    std::atomic<bool> stopped{false};
    std::atomic<int> afterStop{0};
    job.SetTransferStatusCallback([&](CTransferStatus* status) {
        if (status != job.GetTransferStatus() || stopped)
            ++afterStop;
        ++callbacks;
    });
    job.SetPushMftInfoCallback([&](std::shared_ptr<CMFTTransferInfo> record) {
        if (stopped)
            ++afterStop;
        if (record->GetAction() == MFT_ACTION_TRANSFER_STATUS)
            ++reports;
        return true;
    });
    job.PushMFTStartTransfer(true, true); // a resumed run: the interval starts now
    CTransferStatusThread timers(&job, settings);
    ASSERT_TRUE(timers.RunTransferStatus());
    ASSERT_TRUE(timers.RunMftStatus());
    ASSERT_TRUE(WaitUntil([&] { return callbacks >= 3 && reports >= 2; }));
    timers.Terminate();
    stopped = true;
    timers.join();
    EXPECT_EQ(afterStop, 0);
    timers.Terminate(); // twice is harmless
}

TEST_F(PeriodicThreadsTest, AStopDuringTheWaitEndsTheTimersWithoutACallback)
{
    auto settings = JobSettings();
    settings->SetTransferStatusDelay(3600000);
    settings->SetMFTSendingInterval(3600000);
    TestJob job(settings);
    std::atomic<int> callbacks{0};
    job.SetTransferStatusCallback([&](CTransferStatus*) { ++callbacks; });
    CTransferStatusThread timers(&job, settings);
    ASSERT_TRUE(timers.RunTransferStatus());
    ASSERT_TRUE(timers.RunMftStatus());
    timers.Terminate();
    timers.join();
    EXPECT_EQ(callbacks, 0);

    // Stopped before they start: they end at their first check.
    CTransferStatusThread late(&job, settings);
    late.Terminate();
    ASSERT_TRUE(late.RunTransferStatus());
    late.join();
    EXPECT_EQ(callbacks, 0);

    CTransferStatusThread never(&job, settings);
    never.join();
}

TEST_F(PeriodicThreadsTest, AStopReturnsOnlyAfterTheCallbackInProgress)
{
    auto settings = JobSettings();
    settings->SetTransferStatusDelay(0);
    settings->SetMFTSendingInterval(3600000);
    TestJob job(settings);
    Gate release;
    job.SetTransferStatusCallback([&](CTransferStatus*) {
        job.Event("callback");
        release.Wait();
        job.Event("callback done");
    });
    CTransferStatusThread timers(&job, settings);
    ASSERT_TRUE(timers.RunTransferStatus());
    ASSERT_TRUE(timers.RunMftStatus());
    ASSERT_TRUE(WaitUntil([&] { return !job.Events().empty(); }));
    std::thread stopper([&] {
        timers.Terminate();
        job.Event("stopped");
    });
    release.Open();
    stopper.join();
    timers.join();
    std::vector<std::string> events = job.Events();
    // Back-to-back callbacks may have run before the stop; none after it.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.back(), "stopped");
    EXPECT_EQ(events[events.size() - 2], "callback done");
}

class SessionManagerTest : public CapturedLogTest {
protected:
    // One interval sample of the given rate (1 s at that many bytes).
    void AddSample(TestJob& job, std::uint64_t bytesPerSecond)
    {
        clock.AdvanceMs(1000);
        transferred += bytesPerSecond;
        // A limit makes an idle step record a 0 sample.
        job.GetTransferStatus()->GetTransferSpeed(transferred, 1, false, 0);
    }
    void SetSessions(TestJob& job, int count)
    {
        std::lock_guard<std::mutex> lock(job.transferThreadMutex);
        job.transferThreadCount = count;
    }

    ManualSteadyClock clock;
    std::uint64_t transferred = 0;
};

TEST_F(SessionManagerTest, RiseAndDropRuleAtItsBoundaries)
{
    struct Row {
        const char* name;
        std::vector<std::uint64_t> samples;
        std::size_t increases;
    };
    const Row rows[] = {
        {"first check takes the baseline 1000000 with 4 sessions", {1000000}, 0},
        {"1250000 is neither a rise nor a drop", {1250000}, 0},
        {"1250001 is a rise", {1250002}, 1},
        {"a drop adds sessions once", {0, 0}, 2},
        {"a further drop adds none", {0, 0}, 2},
        {"a rise clears that state", {10000000, 10000000, 10000000}, 3},
        {"so a later drop adds sessions again", std::vector<std::uint64_t>(10, 0), 4},
    };
    auto settings = JobSettings();
    settings->SetDeveloperLog(true);
    TestJob job(settings);
    SetSessions(job, 4);
    CSessionManagerThread manager(&job, settings);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (std::uint64_t sample : row.samples)
            AddSample(job, sample);
        manager.Check(1);
        EXPECT_EQ(job.incRunThreadCalls.size(), row.increases);
    }
    EXPECT_EQ(job.GetRunningTransferThreadCount(), 8);
    const std::string log = ReadJobLog(job.GetLogPath(), "BASIC");
    for (const char* line :
         {"Transfer Speed : 1250000\r\n", "Session Count : 5\r\n", "Transfer Speed : 1250001\r\n",
          "Session Count : 6\r\n", "Session Speed : 1166667\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(SessionManagerTest, ARefusedStepStillMovesTheBaselineAndNoSessionsCountsAsOne)
{
    TestJob job;
    job.incRunThreadResult = false;
    CSessionManagerThread manager(&job, JobSettings());
    AddSample(job, 1000);
    manager.Check(2); // baseline 1000 with 0 sessions, taken as 1
    AddSample(job, 2000);
    manager.Check(2); // 2000 = 1000 + 1000 / 1: no rise
    EXPECT_TRUE(job.incRunThreadCalls.empty());
    AddSample(job, 2002);
    manager.Check(2); // 2001: a rise, refused
    EXPECT_EQ(job.incRunThreadCalls, (std::vector<int>{2}));
    AddSample(job, 2001);
    manager.Check(2); // 2001 again: the baseline moved, so no rise
    EXPECT_EQ(job.incRunThreadCalls.size(), 1u);
}

TEST_F(SessionManagerTest, RunsOnlyForHighSpeedJobsWithOptimisationAndStopsDuringItsWait)
{
    auto settings = JobSettings();
    TestJob job(settings);
    CSessionManagerThread off(&job, settings);
    EXPECT_TRUE(off.Run());
    off.Terminate();
    off.join();

    settings->IsOptimizationSession(true);
    settings->SetCheckOptimizationSessionTime(3600000);
    CSessionManagerThread on(&job, settings);
    ASSERT_TRUE(on.Run());
    on.Terminate();
    on.join();
    EXPECT_TRUE(job.incRunThreadCalls.empty());
}

} // namespace
