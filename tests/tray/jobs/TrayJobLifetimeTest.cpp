// A tray job's thread holds its job only while the job's body runs: once
// every run has ended and its owner lets go, the job object goes, whether
// it ran once or was started again.

#include "tests/support/WaitUntil.h"
#include "tray/jobs/TrayDownloadThread.h"
#include "tray/jobs/UploadThread.h"

#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

namespace tolv::test::trayjoblifetime {

// Jobs whose body only counts its runs; the counter outlives the job.
class CountingDownload : public CDownloadThread {
public:
    CountingDownload(std::shared_ptr<std::atomic<int>> runs, const std::wstring& folder)
        : CDownloadThread(std::make_shared<CTransferDownloadInfo>("lifetime-download"), folder, folder),
          m_runs(std::move(runs))
    {
    }

protected:
    void Entry() override { ++*m_runs; }

private:
    std::shared_ptr<std::atomic<int>> m_runs;
};

class CountingUpload : public CUploadThread {
public:
    CountingUpload(std::shared_ptr<std::atomic<int>> runs, const std::wstring& folder)
        : CUploadThread(std::make_shared<CTransferInfo>("lifetime-upload"), folder, folder),
          m_runs(std::move(runs))
    {
    }

protected:
    void Entry() override { ++*m_runs; }

private:
    std::shared_ptr<std::atomic<int>> m_runs;
};

using JobMaker =
    std::function<std::shared_ptr<CTrayTransferJob>(std::shared_ptr<std::atomic<int>>, const std::wstring&)>;

struct LifetimeCase {
    const char* name;
    JobMaker make;
    int runs;
};

void PrintTo(const LifetimeCase& c, std::ostream* out)
{
    *out << c.name;
}

class TrayJobLifetimeTest : public ::testing::TestWithParam<LifetimeCase> {
protected:
    void SetUp() override { CTransferInfoDBManager::Instance()->SetSqlitePath(database.path()); }
    void TearDown() override { CTransferInfoDBManager::FreeInstance(); }

    TempDir database;
};

TEST_P(TrayJobLifetimeTest, TheJobGoesOnceItsRunsEndedAndItsOwnerLetGo)
{
    const LifetimeCase& c = GetParam();
    auto runs = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<CTrayTransferJob> job = c.make(runs, database.wpath());
    const std::weak_ptr<CTrayTransferJob> watch = job;
    for (int run = 1; run <= c.runs; ++run) {
        ASSERT_TRUE(job->Run());
        ASSERT_TRUE(WaitUntil([&] { return runs->load() >= run; }));
    }
    job.reset();
    EXPECT_TRUE(WaitUntil([&] { return watch.expired(); })) << "the job's thread still holds its job";
    EXPECT_EQ(c.runs, runs->load());
}

const JobMaker kDownload = [](std::shared_ptr<std::atomic<int>> runs, const std::wstring& folder) {
    return std::make_shared<CountingDownload>(std::move(runs), folder);
};
const JobMaker kUpload = [](std::shared_ptr<std::atomic<int>> runs, const std::wstring& folder) {
    return std::make_shared<CountingUpload>(std::move(runs), folder);
};

INSTANTIATE_TEST_SUITE_P(Jobs, TrayJobLifetimeTest,
                         ::testing::Values(LifetimeCase{"DownloadOnce", kDownload, 1},
                                           LifetimeCase{"DownloadStartedAgain", kDownload, 2},
                                           LifetimeCase{"UploadOnce", kUpload, 1},
                                           LifetimeCase{"UploadStartedAgain", kUpload, 2}),
                         [](const ::testing::TestParamInfo<LifetimeCase>& info) { return info.param.name; });

} // namespace tolv::test::trayjoblifetime
