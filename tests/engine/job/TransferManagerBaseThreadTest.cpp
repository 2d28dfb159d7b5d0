#include "engine/job/TransferManagerBaseThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/job/MFTTransferInfo.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"

namespace {

using namespace tolv::test;

class TransferJobTest : public CapturedLogTest {};

std::vector<std::shared_ptr<CFileInfo>> Files(int count)
{
    std::vector<std::shared_ptr<CFileInfo>> files;
    for (int i = 0; i < count; ++i)
        files.push_back(UploadFile("file-" + std::to_string(i), 100));
    return files;
}

bool Contains(const std::vector<std::string>& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

TEST_F(TransferJobTest, AJobRunsItsFilesThroughTheQueuesToCompletion)
{
    TestJob job;
    job.files = Files(3);
    bool completed = false;
    job.SetTransferCompletedCallback([&] { completed = true; });
    ASSERT_TRUE(job.Run(false, false));
    EXPECT_TRUE(job.join());
    EXPECT_FALSE(job.join());
    EXPECT_TRUE(completed);
    EXPECT_EQ(job.Events(), (std::vector<std::string>{"started", "complete", "sent complete"}));
    EXPECT_EQ(job.GetTransferCompletedCount(), 3);
    EXPECT_EQ(job.GetTransferCompletedFileCount(), 3);
    EXPECT_EQ(job.GetTransferTotalBytes(), 300u);
    EXPECT_FALSE(job.IsTransferStart());
    const std::string log = ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_NE(log.find("WaitTransferCompleted : 3 - 3 - true\r\n"), std::string::npos);
}

TEST_F(TransferJobTest, JoinOfAJobNeverStartedFails)
{
    TestJob job;
    EXPECT_FALSE(job.join());
}

TEST_F(TransferJobTest, APauseDuringTheWaitEndsTheJobAsAPauseAfterItsMonitoringState)
{
    auto settings = JobSettings();
    settings->SetMFTServerUrl(L"http://127.0.0.1:9/monitor");
    TestJob job(settings);
    job.files = Files(1);
    job.finishList = false; // the job waits for more files
    job.SetPushMftInfoCallback([&job](std::shared_ptr<CMFTTransferInfo> record) {
        job.Event("report " + std::to_string(record->GetAction()));
        return true;
    });
    job.SetTransferPauseCallback([&job] { job.Event("pause callback"); });
    job.SetTransferCancelCallback([&job] { job.Event("cancel callback"); });
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(WaitForJobLog(job.GetLogPath(), "BASIC", "WaitTransferCompleted : 1 - 1 - false"));
    job.Terminate(true);
    ASSERT_TRUE(job.join());
    EXPECT_TRUE(job.IsPause());
    EXPECT_TRUE(job.IsTerminate());
    EXPECT_EQ(job.Events(), (std::vector<std::string>{"report 0", "started", "report 15", "pause",
                                                      "pause callback", "sent pause"}));
}

TEST_F(TransferJobTest, TerminateWaitsForTheStartUpAndEndsItsFirstFileWait)
{
    TestJob job;
    job.body = [](TestJob& self, bool, bool) {
        std::unique_lock<std::mutex> runLock(self.runMutex);
        self.Event("holding");
        // No producer: only a stop can end this wait.
        self.Files().WaitFirstFileInfo();
        self.Event(self.IsTerminate() ? "terminated during start-up" : "start-up finished");
        runLock.unlock();
        self.Event(self.WaitTransferCompleted() ? "completed" : "stopped");
        self.Event(self.IsPause() ? "pause" : "cancel");
    };
    ASSERT_TRUE(job.Run(false, false));
    ASSERT_TRUE(WaitUntil([&] { return Contains(job.Events(), "holding"); }));
    job.Terminate(false);
    job.Event("terminate returned");
    ASSERT_TRUE(job.join());
    std::vector<std::string> events = job.Events();
    // Terminate returned only after the start-up let go of runMutex; the
    // end of the job may come before or after that return.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "holding");
    EXPECT_EQ(events[1], "start-up finished");
    events.erase(std::remove(events.begin(), events.end(), "terminate returned"), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"holding", "start-up finished", "stopped", "cancel"}));
}

TEST_F(TransferJobTest, ASecondFatalErrorIsNeitherKeptNorLogged)
{
    TestJob job;
    CTransferError first;
    first.SetErrorFunction(L"RunScheduleThread");
    CTransferError second;
    second.SetUrl(L"http://127.0.0.1/x");
    second.SetErrorFunction(L"getFileInfo");
    job.transferQueue.Push(std::make_shared<CTransferItem>());
    job.SetTransferError(true, first);
    job.SetTransferError(true, second);
    EXPECT_TRUE(job.IsTransferError());
    EXPECT_EQ(job.GetJobError().GetErrorFunction(), L"RunScheduleThread");
    const std::string log = ReadJobLog(job.GetLogPath(), "TRANSFERERROR");
    EXPECT_NE(log.find("\tRunScheduleThread Failed\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("getFileInfo"), std::string::npos);
    // The slice queue is emptied and closed; the wait ends with false.
    EXPECT_EQ(job.transferQueue.Count(), 0);
    job.transferQueue.Push(std::make_shared<CTransferItem>());
    EXPECT_EQ(job.transferQueue.Count(), 0);
    EXPECT_FALSE(job.WaitTransferCompleted());

    job.SetTransferError(false, first);
    EXPECT_FALSE(job.IsTransferError());
}

TEST_F(TransferJobTest, AnEmptyErrorWritesNoLineButStillStopsTheJob)
{
    TestJob job;
    job.SetTransferError(true, CTransferError());
    EXPECT_EQ(ReadJobLog(job.GetLogPath(), "TRANSFERERROR"), "");
    EXPECT_FALSE(job.WaitTransferCompleted());
}

TEST_F(TransferJobTest, TheWaitEndsAtOnceForAnEmptyFinishedList)
{
    TestJob job;
    job.Files().List()->IsFinishAdditionFile(true);
    EXPECT_TRUE(job.WaitTransferCompleted());
}

TEST_F(TransferJobTest, ACompletionPoppedAfterAStopIsNotCounted)
{
    TestJob job;
    job.SetTotalFileCount(1);
    job.Files().List()->IsFinishAdditionFile(true);
    job.Terminate(false);
    job.PostTransferCompleted(true);
    EXPECT_FALSE(job.WaitTransferCompleted());
    EXPECT_EQ(job.GetTransferCompletedCount(), 0);
}

TEST_F(TransferJobTest, AnAnnouncedQueueThatStillHoldsItemsKeepsTheJobWaiting)
{
    auto announced = std::make_shared<CAdditionFileInfoQueue>();
    announced->Push(std::make_shared<CAdditionFileInfo>());
    TestJob job(JobSettings(), announced);
    job.Files().List()->IsFinishAdditionFile(true);
    bool result = false;
    std::thread waiter([&] { result = job.WaitTransferCompleted(); });
    ASSERT_TRUE(WaitForJobLog(job.GetLogPath(), "BASIC", "WaitTransferCompleted : 1 - true\r\n"));
    announced->Clear();
    job.PostTransferCompleted(false);
    waiter.join();
    EXPECT_TRUE(result);
    EXPECT_NE(ReadJobLog(job.GetLogPath(), "BASIC").find("WaitTransferCompleted : 0 - false\r\n"),
              std::string::npos);
}

TEST_F(TransferJobTest, RunScheduleThreadPrimesTwoSlicesPerSession)
{
    TestJob job;
    ASSERT_TRUE(job.CreateScheduleThread());
    ASSERT_TRUE(job.CreateTransferThread(3));
    job.Schedule()->PushCreateFileSlice(std::string());
    ASSERT_TRUE(job.RunScheduleThread());
    EXPECT_EQ(job.Files().GetCreateFileSliceCount(), 6);
    EXPECT_EQ(job.Schedule()->ThreadCount(), 3);
    job.PushChildThreadsTerminate();
    job.Schedule()->startGate.Open();
    job.WaitChildThreads();
    EXPECT_EQ(job.Schedule()->ended, 3);
}

TEST_F(TransferJobTest, StartFailuresAreReportedAsFalse)
{
    TestJob job;
    EXPECT_FALSE(job.RunScheduleThread());       // no schedule object
    EXPECT_FALSE(job.RunTransferStatusThread()); // no status thread
    EXPECT_TRUE(job.CreateTransferStatusThread());
    EXPECT_FALSE(job.CreateTransferStatusThread());
    EXPECT_TRUE(job.RunSessionManagerThread()); // optimisation off: nothing to start
    job.Terminate(true);
    EXPECT_FALSE(job.RunTransferStatusThread());
    EXPECT_FALSE(job.RunSessionManagerThread());
    job.WaitChildThreads();
}

} // namespace

namespace {

TEST_F(TransferJobTest, AnErrorAfterAStopKeepsTheStopItems)
{
    TestJob job;
    ASSERT_TRUE(job.CreateScheduleThread());
    ASSERT_TRUE(job.CreateTransferThread(2));
    ASSERT_TRUE(job.RunScheduleThread());
    job.Terminate(false);
    CTransferError error;
    error.SetErrorFunction(L"attachFile");
    job.SetTransferError(true, error);
    job.Schedule()->startGate.Open();
    job.WaitChildThreads();
    EXPECT_EQ(job.Schedule()->ended, 2);
}

} // namespace
