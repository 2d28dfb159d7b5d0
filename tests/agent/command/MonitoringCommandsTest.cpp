// The activity report from snapshot files of the kernel's counters, and the
// commands of the cloud's directory monitors and schedules against the real
// stores.
#include "tests/agent/command/CommandTestSupport.h"

#include "agent/command/MonitoringReport.h"
#include "agent/monitor/DirectoryMonitorManager.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"

using namespace tolv::test;

namespace {

const char* const kStat1 = "cpu  100 0 50 1000 7 0 0 0 0 0\ncpu0 90 0 40 900 0 0 0 0 0 0\nintr 5\n";
const char* const kStat2 = "cpu  150 0 100 1100 9 0 0 0 0 0\ncpu0 140 0 90 950 0 0 0 0 0 0\nintr 9\n";
const char* const kDisks1 = "   7       0 loop0 10 0 4000 0 10 0 4000 0 0 0 0 0 0 0 0 0 0\n"
                            "   8       0 sda 100 0 2000 0 50 0 1000 0 0 0 0 0 0 0 0 0 0\n"
                            "   8       1 sda1 10 3 20 7\n"
                            "   8      32 sdc 1 0 10 0 1 0 100 0 0\n" // 12 fields: counted 0
                            "   8      48 sdd 1 0 10 0 1 0 100 0 0 0 0 0 0 0\n";
const char* const kDisks2 = "   7       0 loop0 10 0 8000 0 10 0 8000 0 0 0 0 0 0 0 0 0 0\n"
                            "   8       0 sda 100 0 2000 0 50 0 3048 0 0 0 0 0 0 0 0 0 0\n"
                            "   8       1 sda1 10 5 20 9\n"
                            "   8      16 sdb 1 0 4 0 1 0 x 0 0 0 0 0 0 0\n"
                            "   8      32 sdc 1 0 10 0 1 0 900 0 0\n"
                            "   8      48 sdd 1 0 10 0 1 0 50 0 0 0 0 0 0 0\n";

class MonitoringCommandsTest : public CommandTest {
protected:
    void SetUp() override
    {
        CommandTest::SetUp();
        SetIds("U-1", "");
        CFileDBManager::Instance()->SetSqlitePath(agent.path());
        CDirectoryMonitorManager::Instance()->SetSqlitePath(agent.path());
        ASSERT_TRUE(CDirectoryMonitorManager::Instance()->CreateDirectoryMonitorTable());
        CRealTimeScheduleManager::Instance()->SetSqlitePath(agent.path());
        ASSERT_TRUE(CRealTimeScheduleManager::Instance()->CreateRealTimeScheduleTable());
    }
    void TearDown() override
    {
        InstallMonitoringSources(MonitoringSources());
        CRealTimeScheduleManager::FreeInstance();
        CDirectoryMonitorManager::FreeInstance();
        CFileDBManager::FreeInstance();
        CommandTest::TearDown();
    }
    // Sources that read the first snapshots, then the second ones.
    MonitoringSources Snapshots(const std::string& disks1, const std::string& disks2)
    {
        WriteWholeFile(proc.file("stat"), kStat1);
        if (!disks1.empty())
            WriteWholeFile(proc.file("diskstats"), disks1);
        MonitoringSources sources;
        sources.statPath = proc.file("stat");
        sources.diskstatsPath = proc.file("diskstats");
        const std::string folder = proc.path();
        sources.pause = [folder, disks2]() {
            WriteWholeFile(folder + "/stat", kStat2);
            if (!disks2.empty())
                WriteWholeFile(folder + "/diskstats", disks2);
        };
        return sources;
    }
    std::string Socket(const std::string& action, const std::string& param)
    {
        const std::size_t before = cloud->Writes().size();
        EXPECT_TRUE(RunCommand(Command(action, "U-1", param)));
        return cloud->Writes().size() == before ? "(none)" : cloud->Results().back();
    }

    TempDir proc;
};

TEST_F(MonitoringCommandsTest, ReportFromTwoSamples)
{
    const std::string disks = R"([{"name":"sda","readBytesPerSec":0,"writtenBytesPerSec":4194304},)"
                              R"({"name":"sda1","readBytesPerSec":4096,"writtenBytesPerSec":4096},)"
                              R"({"name":"sdb","readBytesPerSec":8192,"writtenBytesPerSec":0},)"
                              R"({"name":"sdc","readBytesPerSec":0,"writtenBytesPerSec":0},)"
                              R"({"name":"sdd","readBytesPerSec":0,"writtenBytesPerSec":0}])";
    EXPECT_EQ(BuildMonitoringReport(Snapshots(kDisks1, kDisks2), true),
              R"({"cpuUsage":50,"disk":)" + disks + R"(,"value":true})");
    EXPECT_EQ(BuildMonitoringReport(Snapshots(kDisks1, kDisks2), false),
              R"({"cpuUsage":50,"disk":)" + disks + "}");
    // No disk file: no "disk"; unreadable processor times: 0.
    MonitoringSources missing = Snapshots(std::string(), std::string());
    missing.diskstatsPath = proc.file("absent");
    EXPECT_EQ(BuildMonitoringReport(missing, true), R"({"cpuUsage":50,"value":true})");
    missing.statPath = proc.file("absent-too");
    EXPECT_EQ(BuildMonitoringReport(missing, false), R"({"cpuUsage":0})");
}

TEST_F(MonitoringCommandsTest, GetMonitoringInfoInBothForms)
{
    InstallMonitoringSources(Snapshots(kDisks1, kDisks1));
    rapidjson::Document socket;
    ASSERT_TRUE(ParseJson(socket, Socket("getMonitoringInfo", "{}")));
    EXPECT_TRUE(socket["value"].GetBool());
    EXPECT_EQ(socket["disk"].Size(), 4u);
    InstallMonitoringSources(Snapshots(kDisks1, kDisks1));
    rapidjson::Document http;
    ASSERT_TRUE(ParseJson(http, HttpCommand("getMonitoringInfo", R"({"action":"getMonitoringInfo"})")));
    EXPECT_EQ(http["cpuUsage"].GetInt(), 50);
    EXPECT_FALSE(http.HasMember("value"));
    EXPECT_EQ(HttpCommand("getMonitoringInfo", "{}"), "500");
    EXPECT_EQ(HttpCommand("getMonitoringInfo", "nope"), "500");
}

TEST_F(MonitoringCommandsTest, DirectoryMonitorsComeAndGoWithoutAnswers)
{
    TempDir second;
    std::shared_ptr<CDirectoryMonitorManager> monitors = CDirectoryMonitorManager::Instance();
    const auto insert = [](const std::string& folder) {
        return R"({"monitorId":"m-1","monitoringPath":")" + folder + R"(","isSendFileInfo":true})";
    };
    EXPECT_EQ(Socket("insertDirectoryMonitor", insert(dest.path())), "(none)");
    EXPECT_TRUE(monitors->IsRunning(L"m-1"));
    EXPECT_EQ(Socket("insertDirectoryMonitor", insert(second.path())), "(none)");
    std::map<std::string, std::wstring> saved = monitors->SelectAllDirectoryMonitorInfo();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved["m-1"], second.wpath());
    EXPECT_EQ(Socket("removeDirectoryMonitor", R"({"monitorId":"unknown"})"), "(none)");
    EXPECT_TRUE(monitors->IsRunning(L"m-1"));
    EXPECT_EQ(Socket("removeDirectoryMonitor", R"({"monitorId":"m-1"})"), "(none)");
    EXPECT_FALSE(monitors->IsRunning(L"m-1"));
    EXPECT_TRUE(monitors->SelectAllDirectoryMonitorInfo().empty());
}

TEST_F(MonitoringCommandsTest, RemoveScheduleByWhoRunsIt)
{
    std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
    ASSERT_TRUE(schedules->InsertRealTimeFolderInfo("agent-1", dest.wpath(), false));
    ASSERT_TRUE(schedules->InsertRealTimeFolderInfo("tray-1", dest.wpath(), true));
    struct Case {
        const char* scheduleId;
        const char* trayReply;
        const char* answer;
        bool rowLeft;
        const char* trayCommand; // "" when the tray is not asked
    };
    const Case cases[] = {
        {"none", "", R"({"value":true})", false, ""},
        {"tray-1", R"({"value":false})", R"({"value":false})", true,
         R"({"action":"removeRealTimeSchedule","scheduleId":"tray-1"})"},
        {"tray-1", R"({"value":true})", R"({"value":true})", true,
         R"({"action":"removeRealTimeSchedule","scheduleId":"tray-1"})"},
        {"agent-1", "", R"({"value":true})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scheduleId);
        tray->reply = c.trayReply;
        const std::size_t asked = tray->Commands().size();
        EXPECT_EQ(Socket("removeSchedule", R"({"scheduleId":")" + std::string(c.scheduleId) + "\"}"),
                  c.answer);
        EXPECT_EQ(!schedules->GetMonitoringInfo(c.scheduleId).GetScheduleId().empty(), c.rowLeft);
        if (*c.trayCommand == '\0') {
            EXPECT_EQ(tray->Commands().size(), asked);
        } else {
            ASSERT_EQ(tray->Commands().size(), asked + 1);
            EXPECT_EQ(tray->Commands().back(), c.trayCommand);
        }
    }
    // No tray to ask: false, and the agent's store keeps the row.
    tray->answers = false;
    EXPECT_EQ(Socket("removeSchedule", R"({"scheduleId":"tray-1"})"), R"({"value":false})");
}

} // namespace
