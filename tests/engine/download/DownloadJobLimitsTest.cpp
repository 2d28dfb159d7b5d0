// Download jobs at their limits, run in this process against the test
// transfer server: the write-buffer limit, the open-file limit, two jobs
// with one final path, and a cancel while the job asks for the server
// information.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/engine/download/DownloadTestSupport.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/SlotJobOwner.h"

namespace {

using namespace tolv::test;

constexpr std::int64_t kLimitsSlice = 65536;

// Samples a value of a running job on a thread of its own and keeps the
// largest seen, until destroyed.
class PeakWatch {
public:
    explicit PeakWatch(std::function<std::int64_t()> read)
        : thread_([this, read] {
              while (!done_) {
                  const std::int64_t value = read();
                  std::int64_t seen = peak_.load();
                  while (value > seen && !peak_.compare_exchange_weak(seen, value)) {
                  }
                  std::this_thread::yield();
              }
          })
    {
    }
    ~PeakWatch() { Stop(); }
    std::int64_t Stop()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<std::int64_t> peak_{0};
    std::thread thread_;
};

class DownloadJobLimitsTest : public ::testing::Test {
protected:
    std::shared_ptr<CDownloadFileInfo> Serve(const std::string& name, const std::string& content)
    {
        WriteWholeFile(server.root().file(name), content);
        return DownloadRecord(server, name, name, content.size(), target.path());
    }

    std::shared_ptr<CFileInfoList> ListOf(const std::vector<std::shared_ptr<CDownloadFileInfo>>& files)
    {
        auto list = std::make_shared<CFileInfoList>();
        list->SetDownloadPath(Utf8ToWide(target.path()));
        for (const auto& file : files)
            EXPECT_TRUE(list->InsertFileInfo(file));
        list->IsFinishAdditionFile(true);
        return list;
    }

    TransferTestServer server;
    TempDir target;
};

// With a write buffer of 1 MiB every session waits while the buffer is
// full: the bytes held never pass the limit by more than one slice per
// session, and the file arrives whole.
TEST_F(DownloadJobLimitsTest, AFullWriteBufferHoldsEverySessionBack)
{
    ASSERT_TRUE(server.started());
    constexpr int kSessions = 6;
    constexpr std::uint64_t kLimit = 1 << 20;
    const std::string content = PatternBytes(24 << 20);
    auto file = Serve("big.bin", content);
    auto settings = DownloadSettings(server, "limits-buffer", kSessions, 4 * kLimitsSlice);
    settings->SetLimiteWriteBufferSize(kLimit);
    CSlottedJob<CDownloadManagerThread> job(settings, ListOf({file}), CSpeedCheckData(), nullptr);

    PeakWatch buffered([&job] { return static_cast<std::int64_t>(job.GetWriteBufferSize()); });
    const JobOutcome outcome = RunDownloadJob(job);
    const std::int64_t peak = buffered.Stop();

    EXPECT_EQ(outcome.completed, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_TRUE(ReadFileBytes(target.file("big.bin")) == content);
    EXPECT_LE(peak, static_cast<std::int64_t>(kLimit + kSessions * 4 * kLimitsSlice));
    EXPECT_EQ(job.GetWriteBufferSize(), 0u);
}

// More files than may be open at once: every file arrives, the temporary
// files open at one time stay near the limit of 50, and all are closed at
// the end.
TEST_F(DownloadJobLimitsTest, MoreFilesThanMayBeOpenAtOnceAllArrive)
{
    ASSERT_TRUE(server.started());
    constexpr int kSessions = 4;
    std::vector<std::shared_ptr<CDownloadFileInfo>> files;
    std::vector<std::string> contents;
    for (int i = 0; i < 60; ++i) {
        contents.push_back(
            PatternBytes(2 * kLimitsSlice + static_cast<std::size_t>(i), static_cast<unsigned>(i + 1)));
        files.push_back(Serve("m" + std::to_string(i) + ".bin", contents.back()));
    }
    auto settings = DownloadSettings(server, "limits-open", kSessions, kLimitsSlice);
    CSlottedJob<CDownloadManagerThread> job(settings, ListOf(files), CSpeedCheckData(), nullptr);

    PeakWatch open([&job] { return static_cast<std::int64_t>(job.GetOpenFileCount()); });
    const JobOutcome outcome = RunDownloadJob(job);
    const std::int64_t peak = open.Stop();

    EXPECT_EQ(outcome.completed, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
    for (std::size_t i = 0; i < contents.size(); ++i)
        EXPECT_TRUE(ReadFileBytes(target.file("m" + std::to_string(i) + ".bin")) == contents[i]) << i;
    // The check and the opening are not one step: each schedule worker may
    // open one file past the limit.
    EXPECT_LE(peak, 51 + kSessions);
    EXPECT_EQ(job.GetOpenFileCount(), 0);
}

// Two jobs of the process that save to the same final path: the second
// is asked about the name only once the first has taken it, so it can
// choose another.
TEST_F(DownloadJobLimitsTest, TwoJobsWithOneFinalPathAreAskedOneAfterTheOther)
{
    ASSERT_TRUE(server.started());
    const std::string first = PatternBytes(3 * kLimitsSlice + 1, 1);
    const std::string second = PatternBytes(2 * kLimitsSlice + 7, 2);
    auto firstFile = Serve("one.bin", first);
    WriteWholeFile(server.root().file("two.bin"), second);
    auto secondFile = DownloadRecord(server, "two.bin", "one.bin", second.size(), target.path());
    CSlottedJob<CDownloadManagerThread> firstJob(DownloadSettings(server, "limits-path-1", 2, kLimitsSlice),
                                                 ListOf({firstFile}), CSpeedCheckData(), nullptr);
    CSlottedJob<CDownloadManagerThread> secondJob(DownloadSettings(server, "limits-path-2", 2, kLimitsSlice),
                                                  ListOf({secondFile}), CSpeedCheckData(), nullptr);

    std::mutex mutex;
    std::condition_variable changed;
    bool firstAsking = false;
    bool secondAsked = false;
    bool secondAskedWhileFirstAsking = false;
    bool nameTakenWhenSecondAsked = false;
    const std::string finalPath = target.file("one.bin");
    firstJob.SetDuplicateFileCallback(
        [&](std::shared_ptr<CFileInfoList>, std::shared_ptr<CFileInfo>, bool&, bool&) {
            std::unique_lock<std::mutex> lock(mutex);
            firstAsking = true;
            changed.notify_all();
            // The second job gets time to reach the question; it must not.
            changed.wait_for(lock, std::chrono::seconds(1), [&] { return secondAsked; });
            firstAsking = false;
            return true;
        });
    secondJob.SetDuplicateFileCallback(
        [&](std::shared_ptr<CFileInfoList>, std::shared_ptr<CFileInfo> file, bool&, bool&) {
            std::lock_guard<std::mutex> lock(mutex);
            secondAsked = true;
            secondAskedWhileFirstAsking = firstAsking;
            nameTakenWhenSecondAsked = FileExists(finalPath);
            changed.notify_all();
            std::dynamic_pointer_cast<CDownloadFileInfo>(file)->SetNewFileName(L"one-2.bin");
            return true;
        });

    JobOutcome firstOutcome;
    std::thread firstRun([&] { firstOutcome = RunDownloadJob(firstJob); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return firstAsking; });
    }
    const JobOutcome secondOutcome = RunDownloadJob(secondJob);
    firstRun.join();

    EXPECT_EQ(firstOutcome.completed, 1);
    EXPECT_EQ(secondOutcome.completed, 1);
    EXPECT_FALSE(secondAskedWhileFirstAsking);
    EXPECT_TRUE(nameTakenWhenSecondAsked);
    EXPECT_TRUE(ReadFileBytes(finalPath) == first);
    EXPECT_TRUE(ReadFileBytes(target.file("one-2.bin")) == second);
}

// A cancel while the server information request runs waits until the
// start-up is over; the job then ends as cancelled, not failed, and its
// threads are gone.
TEST_F(DownloadJobLimitsTest, ACancelDuringTheServerInformationEndsTheJobAsCancelled)
{
    ASSERT_TRUE(server.started());
    const std::string content = PatternBytes(3 * kLimitsSlice + 5);
    // Each slice waits a second before its answer: the cancel, which lands
    // as the start-up ends, is then there before the last slice could be.
    WriteWholeFile(server.root().file("late.bin"), content);
    auto file =
        DownloadRecord(server, "late.bin?slice.delay=1000", "late.bin", content.size(), target.path());
    auto settings = JobSettings("limits-cancel");
    settings->SetServerInfoUrl(server.Url("/info?getServerInfo.delay=1500"));
    settings->IsHighSpeed(true);
    settings->SetDownloadSessionCount(2);
    settings->SetDownloadSliceSize(kLimitsSlice);
    CSlottedJob<CDownloadManagerThread> job(settings, ListOf({file}), CSpeedCheckData(), nullptr);

    std::thread canceller([&] {
        // Until the request has reached the server (bounded against a hang).
        for (int wait = 0; wait < 3000; ++wait) {
            const auto records = server.Records();
            if (std::any_of(records.begin(), records.end(),
                            [](const RecordedRequest& r) { return r.path == "/info"; }))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        job.Terminate(false);
    });
    const JobOutcome outcome = RunDownloadJob(job);
    canceller.join();

    EXPECT_EQ(outcome.cancels, 1) << ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_EQ(outcome.completed, 0);
    EXPECT_EQ(outcome.errors, 0);
    EXPECT_EQ(outcome.confirmations, 0);
    EXPECT_FALSE(file->IsTransferCompleted());
    EXPECT_FALSE(ReadFileBytes(target.file("late.bin")) == content);
    EXPECT_EQ(job.GetOpenFileCount(), 0);
    EXPECT_EQ(job.GetWriteBufferSize(), 0u);
}

} // namespace
