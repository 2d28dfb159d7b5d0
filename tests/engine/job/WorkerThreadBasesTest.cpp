#include "engine/job/WorkerThreadBases.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileSlice.h"
#include "tests/engine/job/JobTestSupport.h"

namespace {

using namespace tolv::test;

TEST(ScheduleBaseThreadTest, ThreadCountsThroughRunIncDecAndStop)
{
    TestJob job;
    job.CreateScheduleThread();
    std::shared_ptr<TestSchedule> schedule = job.Schedule();
    std::int32_t sessions = 4;
    schedule->Run(1048576, &sessions);
    EXPECT_EQ(schedule->ThreadCount(), 4);
    EXPECT_TRUE(schedule->IncScheduleThread());
    EXPECT_EQ(schedule->ThreadCount(), 5);
    schedule->startGate.Open();

    EXPECT_TRUE(schedule->DecScheduleThread());
    EXPECT_EQ(schedule->ThreadCount(), 5);
    ASSERT_TRUE(WaitUntil([&] { return schedule->ended == 1; }));

    // One stop item per thread ever started: one more than still run.
    schedule->PushTerminate();
    schedule->join();
    EXPECT_EQ(schedule->ended, 5);
    EXPECT_EQ(schedule->QueuedItems(), 1);
}

TEST(ScheduleBaseThreadTest, WorkAndCompletedLists)
{
    TestJob job;
    job.CreateScheduleThread();
    std::shared_ptr<TestSchedule> schedule = job.Schedule();
    schedule->PushFrontWorkFileInfo("b");
    schedule->PushFrontWorkFileInfo("a");
    EXPECT_EQ(schedule->GetWorkFileInfoCount(), 2);
    EXPECT_EQ(schedule->GetWorkFileInfoItem(0), "a");
    EXPECT_EQ(schedule->GetWorkFileInfoItem(-1), "");
    EXPECT_EQ(schedule->GetWorkFileInfoItem(2), "");
    schedule->EraseWorkFileInfo(2);
    EXPECT_EQ(schedule->GetWorkFileInfoCount(), 2);
    schedule->EraseWorkFileInfo("a");
    EXPECT_TRUE(schedule->HasWorkFileInfo("b"));
    EXPECT_FALSE(schedule->HasWorkFileInfo("a"));

    EXPECT_EQ(schedule->GetCreationSliceCompletedFileInfoCount(), 0);
    schedule->InsertCreationSliceCompletedFileInfo(std::make_shared<CEncryptFileInfo>());
    schedule->InsertCreationSliceCompletedFileInfo(std::make_shared<CEncryptFileInfo>());
    EXPECT_EQ(schedule->GetCreationSliceCompletedFileInfoCount(), 2);
}

// The producer's wait for room ends on the event it waits for, not on its
// clock: the wait here is an hour long.
TEST(ScheduleBaseThreadTest, AWaitForRoomEndsWhenFilesLeaveTheListOrTheWaiterIsStopped)
{
    constexpr std::chrono::hours kLong{1};
    TestJob job;
    job.CreateScheduleThread();
    std::shared_ptr<TestSchedule> schedule = job.Schedule();
    for (const char* id : {"c", "b", "a"})
        schedule->PushFrontWorkFileInfo(id);

    std::atomic<bool> stopped{false};
    std::atomic<bool> returned{false};
    const auto wait = [&](std::size_t limit) {
        returned = false;
        return std::thread([&, limit] {
            schedule->WaitForWorkListRoom(limit, kLong, [&] { return stopped.load(); });
            returned = true;
        });
    };
    // Ends the wait whatever the test found, so that the thread can be joined.
    const auto release = [&](std::thread& waiter) {
        stopped = true;
        schedule->WakeWorkListWaiters();
        waiter.join();
        stopped = false;
    };

    std::thread waiter = wait(2);
    ASSERT_TRUE(WaitUntil([&] { return schedule->WorkListRoomWaiters() == 1; }));
    schedule->EraseWorkFileInfo("a");
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); })) << "a file left the list";
    release(waiter);

    waiter = wait(0);
    ASSERT_TRUE(WaitUntil([&] { return schedule->WorkListRoomWaiters() == 1; }));
    stopped = true;
    schedule->WakeWorkListWaiters();
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); })) << "the waiter was stopped";
    release(waiter);
}

struct SliceSizeCase {
    const char* name;
    std::int64_t configured;
    std::uint64_t fileSize;
    bool crypt;
    bool preSigned;
    std::int64_t already;       // the file's own slice size before the call
    std::int64_t firstSliceEnd; // > 0: the file holds a slice 0..end
    std::int64_t expected;
};

TEST(ScheduleBaseThreadTest, SliceSizeRule)
{
    constexpr std::int64_t MiB = 1048576;
    const SliceSizeCase cases[] = {
        {"smaller file than the slice", 5 * MiB, 3 * MiB, false, false, 0, 0, 3 * MiB},
        {"encrypted, already a multiple of 16", 100001, 100000, true, false, 0, 0, 100000},
        {"encrypted, rounded up to 16", 999, 1000, true, false, 0, 0, 1008},
        {"a file with its own slice size keeps it", 5 * MiB, 100 * MiB, false, false, 2 * MiB, 0, 2 * MiB},
        {"a file with slices takes their length", 5 * MiB, 100 * MiB, false, false, 0, 3 * MiB - 1, 3 * MiB},
        {"pre-signed: at most 10000 parts", 5 * MiB, 100ull * 1024 * MiB, false, true, 0, 0, 10737419},
        {"pre-signed and encrypted", 5 * MiB, 100ull * 1024 * MiB, true, true, 0, 0, 10737424},
        {"pre-signed, small file keeps the configured size", 5 * MiB, 20 * MiB, false, true, 0, 0, 5 * MiB},
        {"empty file", 5 * MiB, 0, false, false, 0, 0, 0},
    };
    for (const SliceSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = JobSettings();
        settings->IsPreSignedUrl(c.preSigned);
        TestJob job(settings);
        job.CreateScheduleThread();
        std::int32_t noSessions = 0;
        job.Schedule()->Run(c.configured, &noSessions);
        auto file = std::make_shared<CEncryptFileInfo>();
        file->SetFileSize(c.fileSize);
        file->SetCrypt(c.crypt);
        file->SetSliceSize(c.already);
        if (c.firstSliceEnd > 0) {
            auto slice = std::make_shared<CFileSlice>();
            slice->SetTransferEndOffset(static_cast<std::uint64_t>(c.firstSliceEnd));
            file->InsertFileSlices(slice);
        }
        job.Schedule()->SetSliceSize(file);
        EXPECT_EQ(file->GetSliceSize(), c.expected);
    }
}

TEST(WorkerBaseTest, ProducerRunsAgainAndWorkersJoinWithoutAThread)
{
    TestJob job;
    job.files = {UploadFile("a")};
    ASSERT_TRUE(job.CreateFileInfoThread());
    ASSERT_TRUE(WaitUntil([&] { return job.GetTotalFileCount() == 1; }));
    // A second run starts a new thread with its flags cleared.
    job.files = {UploadFile("b")};
    ASSERT_TRUE(job.CreateFileInfoThread());
    ASSERT_TRUE(WaitUntil([&] { return job.GetTotalFileCount() == 2; }));
    job.WaitChildThreads();

    class Idle : public CTransferBaseThread {
    public:
        explicit Idle(TestJob& job)
            : CTransferBaseThread(0, &job, job.GetSettingsForTest(), job.Files().List(), &job.transferQueue)
        {
        }
        void Entry() override {}
    };
    Idle idle(job);
    idle.Terminate();
    idle.join(); // never started: returns at once
}

} // namespace
