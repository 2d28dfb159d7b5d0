#include "engine/job/JobFileRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/filemodel/FileSlice.h"
#include "engine/job/JobCounters.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"

namespace {

using namespace tolv::test;

class JobFileRegistryTest : public CapturedLogTest {};

// A registry on its own, with the job's parts it is made with.
struct LoneRegistry {
    std::shared_ptr<CFileInfoList> list = std::make_shared<CFileInfoList>();
    CJobCounter fileCount;
    std::atomic<bool> stopRequested{false};
    CJobFileRegistry files{list, fileCount, stopRequested};
};

TEST_F(JobFileRegistryTest, PushesBeforeTheScheduleObjectExistsAreRefused)
{
    TestJob job;
    auto slice = std::make_shared<CFileSlice>();
    EXPECT_FALSE(job.Files().PushCreateFileSlice());
    EXPECT_FALSE(job.Files().PushCreateFileSlice("a", slice));
    EXPECT_FALSE(job.Files().PushAttachFileCompleted("a"));
    EXPECT_EQ(job.GetScheduleThread(), nullptr);
    EXPECT_EQ(job.Files().GetCreateFileSliceCount(), 0);
    EXPECT_EQ(job.Files().GetWorkFileInfoCount(), 0);

    job.CreateScheduleThread();
    slice->SetTransferStartOffset(10);
    slice->SetTransferEndOffset(19);
    EXPECT_TRUE(job.Files().PushCreateFileSlice());
    EXPECT_TRUE(job.Files().PushCreateFileSlice("a", slice));
    EXPECT_TRUE(job.Files().PushAttachFileCompleted("a"));
    EXPECT_EQ(job.Files().GetCreateFileSliceCount(), 2);
    EXPECT_EQ(job.Schedule()->QueuedItems(), 3);
}

TEST_F(JobFileRegistryTest, InsertedFilesAreCountedOnceAndAlwaysNoticed)
{
    TestJob job;
    const std::uint64_t before = job.Files().GetFirstFileInfoNoticeCount();
    job.Files().InsertFileInfo(UploadFile("a"));
    job.Files().InsertFileInfo(UploadFile("a")); // refused: the id is there
    EXPECT_EQ(job.GetTotalFileCount(), 1);
    EXPECT_EQ(job.Files().GetFirstFileInfoNoticeCount(), before + 2);
    EXPECT_NE(job.Files().GetFileInfo("a"), nullptr);

    // Without the database the record stays in the list.
    job.Files().EraseFileInfo(job.Files().GetFileInfo("a"));
    EXPECT_NE(job.Files().GetFileInfo("a"), nullptr);
    job.Files().List()->UseDb(true);
    job.Files().EraseFileInfo(job.Files().GetFileInfo("a"));
    EXPECT_EQ(job.Files().GetFileInfo("a"), nullptr);
}

TEST_F(JobFileRegistryTest, RelaySlicesGoToTheFileAndToTheSchedule)
{
    TestJob job;
    auto file = UploadFile("a", 100);
    job.Files().InsertFileInfo(file);
    job.CreateScheduleThread();
    auto slice = std::make_shared<CFileSlice>();
    slice->SetTransferStartOffset(50);
    slice->SetTransferEndOffset(99);
    job.Files().InsertFileSlice("a", slice);
    EXPECT_EQ(file->GetFileSliceCount(), 1);
    EXPECT_EQ(job.Files().GetCreateFileSliceCount(), 1);
}

TEST_F(JobFileRegistryTest, AFirstFileNoticeBetweenTheCheckAndTheWaitIsNotLost)
{
    TestJob job;
    // A notice given after the count was read ends the wait at once.
    std::uint64_t seen = job.Files().GetFirstFileInfoNoticeCount();
    job.Files().NotifyFirstFileInfo();
    job.Files().WaitFirstFileInfo(seen);

    // A file that arrived after the check ends it as well.
    job.Files().List()->InsertFileInfo(UploadFile("late"));
    job.Files().WaitFirstFileInfo();

    // A refused insert (same id) still gives the notice, without counting.
    seen = job.Files().GetFirstFileInfoNoticeCount();
    job.Files().InsertFileInfo(UploadFile("late"));
    job.Files().WaitFirstFileInfo(seen);
    EXPECT_EQ(job.GetTotalFileCount(), 0);
}

TEST_F(JobFileRegistryTest, AFileAddedOnceTheScheduleIsThereGoesToTheSchedule)
{
    TestJob job;
    job.CreateScheduleThread();
    job.Files().InsertFileInfo(UploadFile("a"));
    EXPECT_EQ(job.GetTotalFileCount(), 1);
    // The test schedule asks for a slice of each file it takes.
    EXPECT_EQ(job.Files().GetCreateFileSliceCount(), 1);
    EXPECT_NE(job.Files().GetFileInfo("a"), nullptr);
}

TEST_F(JobFileRegistryTest, TheFirstFileWaitDoesNotBeginWhenThereIsNothingToWaitFor)
{
    const struct {
        const char* name;
        std::function<void(LoneRegistry&)> given;
    } cases[] = {
        {"a stop was requested", [](LoneRegistry& r) { r.stopRequested = true; }},
        {"the list is finished", [](LoneRegistry& r) { r.list->IsFinishAdditionFile(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoneRegistry registry;
        c.given(registry);
        registry.files.WaitFirstFileInfo();
        EXPECT_EQ(registry.files.GetFirstFileInfoNoticeCount(), 0u);
    }
}

TEST_F(JobFileRegistryTest, AStopEndsTheFirstFileWait)
{
    LoneRegistry registry;
    // No notice comes and no file: only the stop can end the wait, whether
    // it has begun or not when the stop is given.
    std::thread waiter([&] { registry.files.WaitFirstFileInfo(); });
    registry.stopRequested = true;
    registry.files.WakeForStop();
    waiter.join();
    EXPECT_EQ(registry.files.GetFirstFileInfoNoticeCount(), 0u);
}

TEST_F(JobFileRegistryTest, FailedAndPassedOverFilesStayWhenTheirListIsErased)
{
    const struct {
        const char* id;
        std::function<void(CUploadFileInfo&)> mark;
        bool stays;
    } cases[] = {
        {"plain", [](CUploadFileInfo&) {}, false},
        {"failed", [](CUploadFileInfo& file) { file.SetTransferError(true); }, true},
        {"passed over", [](CUploadFileInfo& file) { file.IsTransferPass(true); }, true},
    };
    LoneRegistry registry;
    registry.list->UseDb(true);
    std::vector<std::shared_ptr<CFileInfo>> files{nullptr};
    for (const auto& c : cases) {
        auto file = UploadFile(c.id);
        c.mark(*file);
        ASSERT_TRUE(registry.list->InsertFileInfo(file));
        files.push_back(file);
    }
    registry.files.EraseFileInfos(files);
    for (const auto& c : cases)
        EXPECT_EQ(registry.files.GetFileInfo(c.id) != nullptr, c.stays) << c.id;
}

// What a later run counts for a completed file let go of is tallied by the
// rule, once, however often the file is let go of; other files add nothing.
TEST_F(JobFileRegistryTest, LetGoCompletedFilesAreTalliedOnceByTheRule)
{
    LoneRegistry registry;
    registry.list->UseDb(true);
    registry.files.CountReleasedFilesBy([](const CFileInfoList&, const CTransferFileInfo& file) {
        return ReleasedFiles{1, file.GetFileSize(), 2 * file.GetFileSize()};
    });
    auto completed = UploadFile("done");
    completed->SetFileSize(100);
    completed->SetTransferCompleted(true);
    auto unfinished = UploadFile("open");
    unfinished->SetFileSize(7);
    ASSERT_TRUE(registry.list->InsertFileInfo(completed));
    ASSERT_TRUE(registry.list->InsertFileInfo(unfinished));
    registry.files.EraseFileInfos({completed, unfinished});
    registry.files.EraseFileInfo(completed);
    registry.files.CountListedFiles();
    const ReleasedFiles released = registry.list->GetReleasedFiles();
    EXPECT_EQ(released.count, 1);
    EXPECT_EQ(released.totalBytes, 100u);
    EXPECT_EQ(released.creditedBytes, 200u);
    EXPECT_EQ(registry.list->FileInfoListCount(), 0);
    EXPECT_EQ(registry.fileCount.Get(), 1);
}

} // namespace
