#include "engine/job/TransferManagerBaseThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/filemodel/FileSlice.h"
#include "engine/job/MFTTransferInfo.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"

namespace {

using namespace tolv::test;

class JobCallbacksTest : public CapturedLogTest {};

CTransferError CustomError()
{
    CTransferError error;
    error.SetErrorType(L"Custom");
    error.SetStatusCode(42);
    error.SetErrorMessage(L"disk full");
    error.SetTitle(L"Server says no");
    return error;
}

TEST_F(JobCallbacksTest, WithoutAConfirmationSlotTheFileIsStoredAndNotRetried)
{
    TestJob job;
    std::vector<std::wstring> stored;
    job.SetInsertFileInfoDBCallback([&stored](std::shared_ptr<CFileInfo> file) {
        auto transferFile = std::static_pointer_cast<CTransferFileInfo>(file);
        stored.push_back(transferFile->GetErrorCode() + L" " + transferFile->GetErrorMessage() + L" " +
                         transferFile->GetErrorTitle());
        return true;
    });
    auto file = UploadFile("a");
    CTransferError error = CustomError();
    EXPECT_FALSE(job.CallbackTransferErrorConfirm(file, error));
    EXPECT_FALSE(job.CallbackTransferErrorConfirm(error));
    EXPECT_TRUE(file->IsTransferError());
    EXPECT_EQ(stored, (std::vector<std::wstring>{L"0042 disk full Server says no"}));
}

TEST_F(JobCallbacksTest, TheOwnersAnswerDecidesRetrySkipOrStore)
{
    struct Row {
        const char* name;
        bool retry;
        bool skip;
        bool expected;
        bool failedAfterwards;
        int stores;
    };
    const Row rows[] = {
        {"retry", true, false, true, false, 0},
        {"retry and skip", true, true, true, true, 0},
        {"no retry", false, false, false, true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestJob job;
        int stores = 0;
        job.SetInsertFileInfoDBCallback([&stores](std::shared_ptr<CFileInfo>) { return ++stores > 0; });
        // Answered at once, during the call.
        job.SetTransferErrorConfirmCallback([&job, &row](CTransferError& error) {
            error.IsSkip(row.skip);
            job.SetRetryTransfer(row.retry);
            return true;
        });
        auto file = UploadFile("a");
        CTransferError error = CustomError();
        EXPECT_EQ(job.CallbackTransferErrorConfirm(file, error), row.expected);
        EXPECT_EQ(file->IsTransferError(), row.failedAfterwards);
        EXPECT_FALSE(file->IsConfirmError());
        EXPECT_EQ(stores, row.stores);
    }
}

TEST_F(JobCallbacksTest, AnAnswerGivenBeforeTheWaitBeganIsNotLost)
{
    TestJob job;
    // The owner returns false ("later") but its other thread answers before
    // the asking thread reaches its wait.
    job.SetTransferErrorConfirmCallback([&job](CTransferError&) {
        std::thread answer([&job] { job.SetRetryTransfer(true); });
        answer.join();
        return false;
    });
    CTransferError error = CustomError();
    EXPECT_TRUE(job.CallbackTransferErrorConfirm(error));
    auto file = UploadFile("a");
    EXPECT_TRUE(job.CallbackTransferErrorConfirm(file, error));
}

TEST_F(JobCallbacksTest, TwoThreadsFailingOnOneFileAskOnceAndTakeTheSameAnswer)
{
    TestJob job;
    auto file = UploadFile("shared");
    std::atomic<int> questions{0};
    std::atomic<bool> secondResult{false};
    Gate asked;
    job.SetTransferErrorConfirmCallback([&](CTransferError&) {
        ++questions;
        // While this question is open a second thread fails on the same file.
        std::thread second([&] {
            CTransferError error = CustomError();
            secondResult = job.CallbackTransferErrorConfirm(file, error);
        });
        asked.Open();
        second.join();
        return false;
    });
    std::thread answer([&] {
        asked.Wait();
        job.SetRetryTransfer(true);
    });
    CTransferError error = CustomError();
    EXPECT_TRUE(job.CallbackTransferErrorConfirm(file, error));
    answer.join();
    EXPECT_TRUE(secondResult);
    EXPECT_EQ(questions, 1);
}

TEST_F(JobCallbacksTest, OneAnswerWakesEveryWaitingThread)
{
    TestJob job;
    std::atomic<int> questions{0};
    job.SetTransferErrorConfirmCallback([&questions](CTransferError&) {
        ++questions;
        return false;
    });
    std::vector<std::thread> workers;
    std::atomic<int> retried{0};
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&job, &retried, i] {
            auto file = UploadFile("file-" + std::to_string(i));
            CTransferError error = CustomError();
            if (job.CallbackTransferErrorConfirm(file, error))
                ++retried;
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return questions == 3; }));
    job.SetRetryTransfer(true);
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(retried, 3);
    EXPECT_TRUE(job.IsRetryTransfer());
}

TEST_F(JobCallbacksTest, AStopEndsAnUnansweredConfirmationAsNoRetryAndTheJobEndsAsGiven)
{
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "cancel");
        TestJob job;
        job.files = {UploadFile("a")};
        job.finishList = false;
        Gate asked;
        int stores = 0;
        job.SetInsertFileInfoDBCallback([&stores](std::shared_ptr<CFileInfo>) { return ++stores > 0; });
        // An owner that never answers.
        job.SetTransferErrorConfirmCallback([&asked](CTransferError&) {
            asked.Open();
            return false;
        });
        ASSERT_TRUE(job.Run(false, false));
        ASSERT_TRUE(WaitUntil([&] { return job.GetFileInfo("a") != nullptr; }));
        bool retried = true;
        std::thread worker([&] {
            auto file = std::static_pointer_cast<CTransferFileInfo>(job.GetFileInfo("a"));
            CTransferError error = CustomError();
            retried = job.CallbackTransferErrorConfirm(file, error);
            if (!retried)
                job.SetTransferError(true, error);
        });
        asked.Wait();
        job.Terminate(pause);
        worker.join();
        ASSERT_TRUE(job.join());
        EXPECT_FALSE(retried);
        EXPECT_EQ(stores, 1);
        EXPECT_EQ(job.sentEndStates, (std::vector<std::wstring>{pause ? L"pause" : L"cancel"}));
    }
}

TEST_F(JobCallbacksTest, AStopThatEndsAConfirmationDuringTheStartStillEndsTheJobAsGiven)
{
    for (bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "cancel");
        TestJob job;
        Gate asked;
        job.SetTransferErrorConfirmCallback([&asked](CTransferError&) {
            asked.Open();
            return false;
        });
        // The start-up holds runMutex, so the stop cannot set its flags
        // until the start-up has met the error its confirmation left.
        job.body = [](TestJob& self, bool, bool) {
            std::unique_lock<std::mutex> runLock(self.runMutex);
            std::thread worker([&self] {
                CTransferError error = CustomError();
                if (!self.CallbackTransferErrorConfirm(UploadFile("a"), error))
                    self.SetTransferError(true, error);
            });
            worker.join();
            if (!self.IsTransferError())
                return;
            runLock.unlock();
            self.PushChildThreadsTerminate();
            self.WaitChildThreads();
            self.Event(self.IsPause() ? "pause" : self.IsTerminate() ? "cancel" : "error");
        };
        ASSERT_TRUE(job.Run(false, false));
        asked.Wait();
        job.Terminate(pause);
        ASSERT_TRUE(job.join());
        EXPECT_EQ(job.Events(), (std::vector<std::string>{pause ? "pause" : "cancel"}));
    }
}

TEST_F(JobCallbacksTest, DatabaseCallbacksAreSkippedWhenTheTransferKeepsNoState)
{
    for (bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "database disabled" : "database used");
        auto settings = JobSettings();
        settings->IsDisableDB(disabled);
        TestJob job(settings);
        int calls = 0;
        const auto count = [&calls](auto&&...) { return ++calls > 0; };
        job.SetInsertFileInfoDBCallback(count);
        job.SetInsertFileSlicesDBCallback(count);
        job.SetInsertFileSliceDBCallback(count);
        job.SetInsertCompletedFileSliceDBCallback(count);
        job.SetDeleteFileSliceDBCallback(count);
        job.SetLoadFileSliceDBCallback([&calls](std::shared_ptr<CFileInfo>, std::uint64_t) {
            ++calls;
            return std::make_shared<CFileSlice>();
        });

        auto file = UploadFile("a", 20);
        std::vector<std::shared_ptr<CFileSlice>> slices;
        for (std::uint64_t start : {0u, 10u}) {
            auto slice = std::make_shared<CFileSlice>();
            slice->SetTransferStartOffset(start);
            slice->SetTransferEndOffset(start + 9);
            slice->IsEnableMerge(true);
            file->InsertFileSlices(slice);
            slices.push_back(slice);
        }
        for (const auto& slice : slices)
            slice->SetTransferCompleted(true);

        EXPECT_EQ(job.CallbackInsertFileInfoDB(file), !disabled);
        EXPECT_EQ(job.CallbackInsertFileSlicesDB(file), !disabled);
        EXPECT_EQ(file->GetFileSliceCount(), disabled ? 2 : 1);  // merged after storing
        EXPECT_EQ(job.CallbackInsertFileSliceDB(file, slices[0]), !disabled);
        EXPECT_EQ(job.CallbackInsertCompletedFileSliceDB(file, slices[0]), !disabled);
        EXPECT_EQ(job.CallbackDeleteFileSliceDB("a"), !disabled);
        EXPECT_EQ(job.CallbackLoadFileSliceDB(file, 0) != nullptr, !disabled);
        EXPECT_EQ(calls, disabled ? 0 : 6);
    }
}

TEST_F(JobCallbacksTest, EmptySlotsGiveTheirDefaults)
{
    TestJob job;
    EXPECT_TRUE(job.CallbackTransferStart());
    EXPECT_EQ(job.CallbackTransferCompletedFileInfoCallback(), L"[]");
    EXPECT_TRUE(job.CallbackPushMftInfo(std::make_shared<CMFTTransferInfo>()));
    EXPECT_FALSE(job.CallbackTransferSkip(UploadFile("a")));
    bool first = false;
    bool second = true;
    EXPECT_TRUE(job.CallbackDuplicateFile(UploadFile("a"), first, second));
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    EXPECT_FALSE(job.GetProxyUrlListCallback());
    job.CallTransferStatus();
    job.CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFERRING);

    job.SetTransferCompletedFileInfoCallback([] { return std::wstring(L"[{\"id\":1}]"); });
    EXPECT_EQ(job.CallbackTransferCompletedFileInfoCallback(), L"[{\"id\":1}]");
    job.SetDuplicateFileCallback([&job](std::shared_ptr<CFileInfoList> list, std::shared_ptr<CFileInfo>,
                                        bool& a, bool&) {
        a = list == job.fileInfoList;
        return false;
    });
    EXPECT_FALSE(job.CallbackDuplicateFile(UploadFile("a"), first, second));
    EXPECT_TRUE(first);
}

} // namespace
