#include <gtest/gtest.h>

#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/monitor/LastFolderMonitoring.h"
#include "tests/engine/database/DatabaseTestSupport.h"
#include "tests/engine/monitor/MonitorTestSupport.h"
#include "tests/support/TransferTestServer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fstream>
#include <mutex>
#include <thread>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;

namespace {

using tolv::test::MakeFile;
using tolv::test::QueryValue;
using tolv::test::RecordedRequest;
using tolv::test::TempDir;
using tolv::test::TransferTestServer;
using tolv::test::WaitUntil;

using tolv::test::FakeLocalClock;

void Advance(pt::time_duration step)
{
    FakeLocalClock::Advance(step);
}

class LastFolderMonitoringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.started());
        CTolvClock::SetLocalSource(FakeLocalClock::Now);
        CTolvClock::SetSteadySource(FakeLocalClock::Steady);
        m_database->SetSqlitePath(m_dir.path());
        ASSERT_TRUE(m_database->CreateTable());
        m_manager->SetSqlitePath(m_dir.path());
        m_manager->SetDeviceIdSource([] { return std::string("device-1"); });
        fs::create_directories(m_root + "/sub");
    }
    void TearDown() override
    {
        CLastFolderMonitoringManager::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CTolvClock::SetSteadySource(nullptr);
        CTolvClock::SetLocalSource(nullptr);
    }
    // What a completed upload leaves: its own store with the uploaded file,
    // handed over to the watch.
    void HandOver(const std::string& transferId, const std::string& route)
    {
        ASSERT_TRUE(m_database->CreateLastFolderTable(transferId));
        ASSERT_TRUE(m_database->InsertLastFolderInfo(transferId, Utf8ToWide(m_root + "/uploaded"),
                                                     L"uploaded", 3, Utf8ToWide(m_root),
                                                     m_server.Url(route)));
        ASSERT_TRUE(m_database->CopyLastFolderDb(transferId));
        m_database->DeleteLastFolderTable(transferId);
    }
    std::string Files(const RecordedRequest& request) const { return request.form.at("_files"); }

    TempDir m_dir;
    std::string m_root = m_dir.file("watched");
    TransferTestServer m_server;
    std::shared_ptr<CTransferInfoDBManager> m_database = CTransferInfoDBManager::Instance();
    std::shared_ptr<CLastFolderMonitoringManager> m_manager = CLastFolderMonitoringManager::Instance();
};

TEST_F(LastFolderMonitoringTest, FirstScanReportsWhatTheUploadDidNotSendThenChanges)
{
    MakeFile(m_root + "/uploaded", "abc");
    MakeFile(m_root + "/other", "12345");
    MakeFile(m_root + "/sub/other", "1");
    HandOver("t1", "/status/200");
    ASSERT_TRUE(m_manager->RunThread());

    const std::vector<RecordedRequest> first = m_server.WaitForRecords(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].form.at("_deviceId"), "device-1");
    EXPECT_EQ(first[0].form.at("_transferId"), "t1");
    EXPECT_EQ(first[0].form.at("_folder"), m_root);
    EXPECT_EQ(first[0].Header("Cache-Control"), "no-cache");
    // In path order; the uploaded file with its stored size is no news.
    EXPECT_EQ(Files(first[0]),
              "[{\"fileName\":\"other\",\"fileSize\":5,\"isFolder\":false,\"subFolder\":\"\"},"
              "{\"fileName\":\"sub\",\"fileSize\":0,\"isFolder\":true,\"subFolder\":\"\"},"
              "{\"fileName\":\"other\",\"fileSize\":1,\"isFolder\":false,\"subFolder\":\"sub\"}]");
    // Stored after the 2xx reply, encrypted.
    const std::string store = m_dir.file("fileInfo/lastFolder");
    ASSERT_TRUE(
        WaitUntil([&] { return QueryValue(store, "SELECT COUNT(*) FROM lastFolder_table;") == "4"; }));
    EXPECT_EQ(QueryValue(store, "SELECT COUNT(*) FROM lastFolder_table WHERE filePath LIKE '%watched%' OR "
                                "MonitoringPath LIKE '%watched%';"),
              "0");

    // A file written in steps is reported once, with its last size, after
    // a quiet second; a file moved in goes at the next tick.
    ASSERT_TRUE(
        WaitUntil([&] { return m_manager->IsNewFile("t1", Utf8ToWide(m_root + "/other"), 5) == false; }));
    for (int i = 1; i <= 3; ++i) {
        MakeFile(m_root + "/growing", std::string(static_cast<std::size_t>(i) * 10, 'g'));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    TempDir outside;
    MakeFile(outside.file("moved"), "mm");
    fs::rename(outside.file("moved"), m_root + "/moved");
    const std::vector<RecordedRequest> moved = m_server.WaitForRecords(2);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(Files(moved[1]),
              "[{\"fileName\":\"moved\",\"fileSize\":2,\"isFolder\":false,\"subFolder\":\"\"}]");
    Advance(pt::seconds(2));
    const std::vector<RecordedRequest> grown = m_server.WaitForRecords(3);
    ASSERT_EQ(grown.size(), 3u);
    EXPECT_EQ(Files(grown[2]),
              "[{\"fileName\":\"growing\",\"fileSize\":30,\"isFolder\":false,\"subFolder\":\"\"}]");

    // A restart resumes the saved watch; its scan knows everything.
    m_manager->Terminate();
    ASSERT_TRUE(m_manager->RunThread());
    // A file made before the new reader watches and after the new scan walked
    // is never seen, so it is written again until it is reported. Each write
    // restarts its quiet second, so after a write the clock is moved on with
    // no further write until the sender's tick has had its chance. The file
    // never has a size but 1, wherever a report catches it: it comes in
    // whole, and each later write replaces its one byte in place.
    TempDir staging;
    MakeFile(staging.file("after"), "a");
    fs::rename(staging.file("after"), m_root + "/after");
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::fstream(m_root + "/after", std::ios::in | std::ios::out | std::ios::binary) << "a";
            return WaitUntil(
                [&] {
                    Advance(pt::seconds(2));
                    return m_server.Records().size() >= 4;
                },
                std::chrono::seconds(3));
        },
        std::chrono::seconds(120)));
    // A write racing the report may be reported once more: every report
    // after the restart names that file alone.
    const std::vector<RecordedRequest> after = m_server.WaitForRecords(4);
    ASSERT_GE(after.size(), 4u);
    for (std::size_t i = 3; i < after.size(); ++i)
        EXPECT_EQ(Files(after[i]),
                  "[{\"fileName\":\"after\",\"fileSize\":1,\"isFolder\":false,\"subFolder\":\"\"}]");
}

TEST_F(LastFolderMonitoringTest, RefusedReportIsDroppedAndNotStored)
{
    MakeFile(m_root + "/other", "12345");
    HandOver("t2", "/status/500");
    ASSERT_TRUE(m_manager->RunThread());
    ASSERT_EQ(m_server.WaitForRecords(1).size(), 1u);
    m_manager->Terminate();
    EXPECT_TRUE(m_manager->IsNewFile("t2", Utf8ToWide(m_root + "/other"), 5));
    // The next watch on the same store reports it again.
    ASSERT_TRUE(m_manager->RunThread());
    EXPECT_EQ(m_server.WaitForRecords(2).size(), 2u);
}

TEST_F(LastFolderMonitoringTest, MissingTransferStoreKeepsTheWatchStore)
{
    EXPECT_FALSE(m_manager->RunThread());
    ASSERT_TRUE(m_database->CopyLastFolderDb("never"));
    EXPECT_FALSE(m_manager->RunThread());
    EXPECT_FALSE(m_database->CopyLastFolderDb(".."));
}

} // namespace
