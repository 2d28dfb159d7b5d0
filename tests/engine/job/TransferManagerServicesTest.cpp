#include "engine/job/TransferManagerBaseThread.h"

#include <gtest/gtest.h>

#include "engine/filemodel/FileSlice.h"
#include "engine/job/MFTTransferInfo.h"
#include "tests/engine/job/JobTestSupport.h"
#include "tests/support/LogFixtures.h"

namespace {

using namespace tolv::test;

class JobServicesTest : public CapturedLogTest {};

TEST_F(JobServicesTest, SettingsLogHoldsNeitherCookieNorSessionId)
{
    auto settings = JobSettings();
    settings->SetCookie("secret-cookie");
    settings->SetJSessionId("secret-session");
    settings->SetMFTServerUrl(L"http://127.0.0.1/monitor");
    TestJob job(settings);
    job.WritePropertyDataLog();
    const std::string log = ReadJobLog(job.GetLogPath(), "BASIC");
    EXPECT_NE(log.find("\"transferId\": \"job-1\""), std::string::npos) << log;
    EXPECT_NE(log.find("\n    \"MFTServerURL\""), std::string::npos) << log;
    for (const char* secret : {"cookie", "JSessionId", "secret-cookie", "secret-session"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.substr(log.size() - 3), "}\r\n");
}

TEST_F(JobServicesTest, AddressesBySessionModulo)
{
    TestJob job;
    EXPECT_EQ(job.GetAddressList(3), L"");
    job.adapter = CAdapter({L"10.0.0.1", L"10.0.0.2"});
    EXPECT_EQ(job.GetAddressList(5), L"10.0.0.2");
    EXPECT_EQ(job.GetAddressList(4), L"10.0.0.1");
    EXPECT_EQ(job.GetAddressList().size(), 2u);
}

TEST_F(JobServicesTest, WithoutAnAnnouncedQueue)
{
    TestJob job;
    EXPECT_TRUE(job.IsRunningCreateFileInfoThread());
    EXPECT_TRUE(job.IsTerminateAdditionFileInfoQueue());
    EXPECT_EQ(job.PopAdditionFileInfo(), nullptr);
    EXPECT_EQ(job.GetAdditionFileInfoQueueCount(), 0);
    job.ClearAdditionFileInfo();
    job.PushFrontAdditionFileInfo(std::make_shared<CAdditionFileInfo>());
}

TEST_F(JobServicesTest, WithAnAnnouncedQueue)
{
    auto announced = std::make_shared<CAdditionFileInfoQueue>();
    TestJob job(JobSettings(), announced);
    EXPECT_FALSE(job.IsRunningCreateFileInfoThread());
    job.PushFrontAdditionFileInfo(std::make_shared<CAdditionFileInfo>());
    EXPECT_TRUE(job.IsRunningCreateFileInfoThread());
    EXPECT_NE(job.PopAdditionFileInfo(), nullptr);
    job.Terminate(false);
    EXPECT_TRUE(job.IsTerminateAdditionFileInfoQueue());
    EXPECT_EQ(job.PopAdditionFileInfo(), nullptr);
}

TEST_F(JobServicesTest, CountersTextsAndSpeed)
{
    ManualSteadyClock clock;
    TestJob job;
    job.IncExcludeTransferBytes(500);
    job.IncTransferTotalBytes(500);
    clock.AdvanceMs(1000);
    EXPECT_EQ(job.GetTransferSpeed(500, false, 0), 0u); // only carried-over bytes
    job.IncTransferItemCount();
    job.IncTransferItemCount();
    job.DecTransferItemCount();
    job.IncTransferringThreadCount();
    EXPECT_EQ(job.GetTransferItemCount(), 1);
    EXPECT_EQ(job.GetTransferringThreadCount(), 1);
    EXPECT_EQ(job.GetString(L"ID_ERRTITLE_SEND_INFO_FAIL"),
              L"Exception has occurred while checking the server.");
    EXPECT_EQ(job.GetString(L"NO_SUCH_ID"), L"");
    EXPECT_FALSE(job.Files().IsMaxFileError());
}

// A sender whose slices sit in the socket's buffers moves in bursts: a
// slice at once, then nothing until the server has read it. The speed of a
// job under way is its bytes over the whole time, waits included; the
// rate of the bursts alone would be six times as high here. A job that
// stopped keeps its idle time out.
TEST_F(JobServicesTest, TheSpeedOfAJobUnderWayCountsTheWaitsBetweenItsBursts)
{
    ManualSteadyClock clock;
    TestJob job;
    const std::uint64_t slice = 65536;
    job.IncTotalBytes(10 * slice);
    std::uint64_t speed = 0;
    for (int burst = 0; burst < 4; ++burst) {
        job.IncTransferTotalBytes(slice);
        clock.AdvanceMs(20);
        speed = job.GetTransferSpeed(job.GetTransferTotalBytes(), false, 0);
        for (int wait = 0; wait < 5; ++wait) {
            clock.AdvanceMs(20);
            speed = job.GetTransferSpeed(job.GetTransferTotalBytes(), false, 0);
        }
    }
    // 4 slices in 480 ms.
    EXPECT_EQ(speed, 4 * slice * 1000 / 480);

    job.Terminate(false);
    clock.AdvanceMs(1000);
    EXPECT_EQ(job.GetTransferSpeed(job.GetTransferTotalBytes(), false, 0), 4 * slice * 1000 / 480);
}

TEST_F(JobServicesTest, StartReportOrOnlyTheStartStamp)
{
    auto settings = JobSettings();
    settings->SetMFTServerUrl(L"http://127.0.0.1:9/monitor");
    settings->SetTransferMode(TRANSFER_MODE_ENCRYPT);
    settings->SetServerId(L"srv");
    TestJob job(settings);
    std::vector<std::shared_ptr<CMFTTransferInfo>> records;
    job.SetPushMftInfoCallback([&records](std::shared_ptr<CMFTTransferInfo> record) {
        records.push_back(record);
        return true;
    });
    job.PushMFTStartTransfer(true, true);
    EXPECT_TRUE(records.empty());
    job.PushMFTStartTransfer(false, false);
    ASSERT_EQ(records.size(), 1u);
    auto start = std::dynamic_pointer_cast<CMFTStartTransferInfo>(records[0]);
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->GetUpload());
    EXPECT_TRUE(start->GetSecurity());
    EXPECT_EQ(start->GetServerId(), L"srv");
    job.PushMFTTransferStatus(TRANSFER_STATE_CANCEL);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]->GetAction(), MFT_ACTION_TRANSFER_STATUS_CANCEL);
}

} // namespace
