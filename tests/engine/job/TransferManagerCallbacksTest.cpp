#include "engine/job/TransferManagerBaseThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
        ASSERT_TRUE(WaitUntil([&] { return job.Files().GetFileInfo("a") != nullptr; }));
        bool retried = true;
        std::thread worker([&] {
            auto file = std::static_pointer_cast<CTransferFileInfo>(job.Files().GetFileInfo("a"));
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
        EXPECT_EQ(file->GetFileSliceCount(), disabled ? 2 : 1); // merged after storing
        EXPECT_EQ(job.CallbackInsertFileSliceDB(file, slices[0]), !disabled);
        EXPECT_EQ(job.CallbackInsertCompletedFileSliceDB(file, slices[0]), !disabled);
        EXPECT_EQ(job.CallbackDeleteFileSliceDB("a"), !disabled);
        EXPECT_EQ(job.CallbackLoadFileSliceDB(file, 0) != nullptr, !disabled);
        EXPECT_EQ(calls, disabled ? 0 : 6);
    }
}

// What reaches the slice-row slots, in order: "row a:10" for one row,
// "batch a:0 a:10" for a batch.
struct SliceRowLog {
    std::vector<std::string> writes;

    static std::string Name(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice)
    {
        return file->GetUniqueId() + ":" + std::to_string(slice->GetTransferStartOffset());
    }
    void Install(TestJob& job, bool batchSlot)
    {
        job.SetInsertFileSliceDBCallback(
            [this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
                writes.push_back("row " + Name(file, slice));
                return true;
            });
        if (batchSlot)
            job.SetInsertSliceRowBatchDBCallback(
                [this](const CTransferManagerBaseThread::SliceRowBatch& batch) {
                    std::string line = "batch";
                    for (const auto& entry : batch)
                        line += " " + Name(entry.first, entry.second);
                    writes.push_back(line);
                    return true;
                });
        job.SetInsertFileInfoDBCallback([this](std::shared_ptr<CFileInfo> file) {
            writes.push_back("file " + file->GetUniqueId());
            return true;
        });
        job.SetInsertFileSlicesDBCallback([this](std::shared_ptr<CFileInfo> file) {
            writes.push_back("slices " + file->GetUniqueId());
            return true;
        });
        job.SetDeleteFileSliceDBCallback([this](const std::string& uniqueId) {
            writes.push_back("remove " + uniqueId);
            return true;
        });
    }
};

std::shared_ptr<CFileSlice> CutSlice(const std::shared_ptr<CFileInfo>& file, std::uint64_t start)
{
    auto slice = std::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(start);
    slice->SetTransferEndOffset(start + 9);
    std::static_pointer_cast<CTransferFileInfo>(file)->InsertFileSlices(slice);
    return slice;
}

TEST_F(JobCallbacksTest, HeldRowsOfCutSlicesAreStoredAheadOfTheNextSliceRowWrite)
{
    using Slices = std::vector<std::shared_ptr<CFileSlice>>;
    struct Row {
        const char* name;
        bool batchSlot;
        std::function<void(TestJob&, const std::shared_ptr<CFileInfo>&, const Slices&)> write;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"one row, batches stored",
         true,
         [](TestJob& job, const std::shared_ptr<CFileInfo>& file, const Slices& slices) {
             job.CallbackInsertFileSliceDB(file, slices[2]);
         },
         {"batch a:0 a:10 a:20"}},
        {"one row, rows stored one by one",
         false,
         [](TestJob& job, const std::shared_ptr<CFileInfo>& file, const Slices& slices) {
             job.CallbackInsertFileSliceDB(file, slices[2]);
         },
         {"file a", "row a:0", "row a:10", "row a:20"}},
        {"a batch holding a held slice",
         true,
         [](TestJob& job, const std::shared_ptr<CFileInfo>& file, const Slices& slices) {
             job.CallbackInsertSliceRowBatchDB({{file, slices[1]}, {file, slices[2]}});
         },
         {"batch a:0 a:10 a:20"}},
        {"stored now",
         true,
         [](TestJob& job, const std::shared_ptr<CFileInfo>&, const Slices&) { job.StoreCutSliceRows(); },
         {"batch a:0 a:10"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestJob job;
        SliceRowLog log;
        log.Install(job, row.batchSlot);
        const auto file = UploadFile("a", 30);
        const Slices slices = {CutSlice(file, 0), CutSlice(file, 10), CutSlice(file, 20)};
        job.HoldCutSliceRow(file, slices[0]);
        job.HoldCutSliceRow(file, slices[1]);
        EXPECT_TRUE(log.writes.empty()) << "a held row was written when it was cut";
        row.write(job, file, slices);
        EXPECT_EQ(log.writes, row.expected);
        // Stored once: the next write is its own row alone.
        log.writes.clear();
        job.CallbackInsertFileSliceDB(file, slices[2]);
        EXPECT_EQ(log.writes, std::vector<std::string>{"row a:20"});
        // A batch of one stays a batch: its file's row goes first.
        log.writes.clear();
        job.CallbackInsertSliceRowBatchDB({{file, slices[2]}});
        const std::vector<std::string> oneBatch = row.batchSlot
                                                      ? std::vector<std::string>{"batch a:20"}
                                                      : std::vector<std::string>{"file a", "row a:20"};
        EXPECT_EQ(log.writes, oneBatch);
    }
}

TEST_F(JobCallbacksTest, AWriteTakesOnlyTheHeldRowsOfItsFilesAtOrBelowItsSlices)
{
    // Held a:0 a:10 a:20 b:0 in that order, b:10 cut unheld; each write
    // stores the held rows of its files that start at or below its slices,
    // a held row of one of its slices once, as the write has it; the rest
    // go at the next store.
    struct Cut {
        std::shared_ptr<CFileInfo> a = UploadFile("a", 30);
        std::shared_ptr<CFileInfo> b = UploadFile("b", 20);
        std::vector<std::shared_ptr<CFileSlice>> as = {CutSlice(a, 0), CutSlice(a, 10), CutSlice(a, 20)};
        std::vector<std::shared_ptr<CFileSlice>> bs = {CutSlice(b, 0), CutSlice(b, 10)};
    };
    struct Row {
        const char* name;
        std::function<void(TestJob&, const Cut&)> write;
        std::vector<std::string> expected;
        std::vector<std::string> left;
    };
    const Row rows[] = {
        {"a batch of a middle slice",
         [](TestJob& job, const Cut& cut) {
             job.CallbackInsertSliceRowBatchDB({{cut.a, cut.as[1]}});
         },
         {"batch a:0 a:10"},
         {"batch a:20 b:0"}},
        {"a batch of the first slice",
         [](TestJob& job, const Cut& cut) {
             job.CallbackInsertSliceRowBatchDB({{cut.a, cut.as[0]}});
         },
         {"batch a:0"},
         {"batch a:10 a:20 b:0"}},
        {"one row of the last slice",
         [](TestJob& job, const Cut& cut) { job.CallbackInsertFileSliceDB(cut.a, cut.as[2]); },
         {"batch a:0 a:10 a:20"},
         {"batch b:0"}},
        {"a batch of two files",
         [](TestJob& job, const Cut& cut) {
             job.CallbackInsertSliceRowBatchDB({{cut.b, cut.bs[0]}, {cut.a, cut.as[0]}});
         },
         {"batch b:0 a:0"},
         {"batch a:10 a:20"}},
        {"a batch past every held row of its file",
         [](TestJob& job, const Cut& cut) {
             job.CallbackInsertSliceRowBatchDB({{cut.b, cut.bs[1]}});
         },
         {"batch b:0 b:10"},
         {"batch a:0 a:10 a:20"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestJob job;
        SliceRowLog log;
        log.Install(job, true);
        const Cut cut;
        for (const auto& slice : cut.as)
            job.HoldCutSliceRow(cut.a, slice);
        job.HoldCutSliceRow(cut.b, cut.bs[0]);
        row.write(job, cut);
        EXPECT_EQ(log.writes, row.expected);
        log.writes.clear();
        job.StoreCutSliceRows();
        EXPECT_EQ(log.writes, row.left);
        log.writes.clear();
        job.StoreCutSliceRows();
        EXPECT_TRUE(log.writes.empty()) << "a held row was stored twice";
    }
}

TEST_F(JobCallbacksTest, AFileWrittenWholeOrRemovedTakesItsHeldRowsAlong)
{
    const std::function<void(TestJob&, const std::shared_ptr<CFileInfo>&)> steps[] = {
        [](TestJob& job, const std::shared_ptr<CFileInfo>& file) { job.CallbackInsertFileSlicesDB(file); },
        [](TestJob& job, const std::shared_ptr<CFileInfo>& file) {
            job.CallbackDeleteFileSliceDB(file->GetUniqueId());
        },
    };
    for (const auto& step : steps) {
        TestJob job;
        SliceRowLog log;
        log.Install(job, true);
        const auto a = UploadFile("a", 20);
        const auto b = UploadFile("b", 20);
        job.HoldCutSliceRow(a, CutSlice(a, 0));
        job.HoldCutSliceRow(b, CutSlice(b, 0));
        job.HoldCutSliceRow(a, CutSlice(a, 10));
        step(job, a);
        log.writes.erase(log.writes.begin()); // the step's own write
        job.StoreCutSliceRows();
        EXPECT_EQ(log.writes, std::vector<std::string>{"batch b:0"});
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
    job.SetDuplicateFileCallback(
        [&job](std::shared_ptr<CFileInfoList> list, std::shared_ptr<CFileInfo>, bool& a, bool&) {
            a = list == job.Files().List();
            return false;
        });
    EXPECT_FALSE(job.CallbackDuplicateFile(UploadFile("a"), first, second));
    EXPECT_TRUE(first);
}

} // namespace
