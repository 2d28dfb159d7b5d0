// The stores the tray shares with the agent: its own real-time schedules run
// from the launch database folder and post their new-file notices to the
// agent; the schedule and last-folder commands act on those stores.

#include "tray/app/TrayStores.h"
#include "common/constants/ConfigNames.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "tests/support/WaitUntil.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

// Checks that stored schedules and transfers lead to the right folder watches, and that commands
// change only what belongs to the tray. A test writes rows through the store managers' singletons,
// opens the stores with OpenTrayStores and sends commands through this helper, which calls the
// command module directly without a websocket. The outcome is read back from the managers, from
// the files on disk, from the requests the test server recorded and from the command's reply.
// Launch values are set before the stores are opened and freed after they are closed.
std::string Command(const std::string& message)
{
    // A new module for each command means that nothing kept inside a module can link two calls;
    // what lasts between them has to live in the stores.
    CTolvTrayWebsocketModule module;
    bool isFile = false;
    return module.Run(message, nullptr, isFile);
}

class TrayStoresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with the
        // port of a server that did not start.
        ASSERT_TRUE(server.started());
        TrayLaunchValues launch;
        launch.agentFolder = agent.wpath();
        launch.databaseFolder = database.wpath();
        launch.httpPort = server.port();
        launch.userName = L"alice";
        CTrayProcess::Instance()->SetLaunchValues(launch);
        fs::create_directories(watched);
    }
    void TearDown() override
    {
        // The stores close first, while the launch values, the test server and the folders still
        // exist. The fixture's members are destroyed only after TearDown.
        CloseTrayStores();
        CTrayProcess::FreeInstance();
    }

    // What the agent leaves for the tray: schedule rows of both programs, and
    // the files an upload of each schedule recorded.
    void StoreSchedule(const std::string& scheduleId, bool tray)
    {
        std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
        // The path has to be set before the table is created, since it decides which folder the
        // database goes to.
        schedules->SetSqlitePath(database.path());
        ASSERT_TRUE(schedules->CreateRealTimeScheduleTable());
        // The last argument marks whose schedule the row is. The two schedules stored by the test
        // differ only in this flag and their id.
        ASSERT_TRUE(schedules->InsertRealTimeFolderInfo(scheduleId, Utf8ToWide(watched), tray));
        std::shared_ptr<CFileDBManager> files = CFileDBManager::Instance();
        files->SetSqlitePath(database.path());
        ASSERT_TRUE(files->CreateFileTable(scheduleId));
        ASSERT_TRUE(files->InsertFileData(scheduleId, Utf8ToWide(watched), Utf8ToWide(watched), 0, L""));
    }

    std::string FileStore(const std::string& scheduleId) const
    {
        // Each schedule has a folder of its own named after its id, so removing one store can
        // leave the other's file untouched.
        return database.file(std::string(LASTFOLDER_DATA_DB_FOLDER_NAME) + "/" + scheduleId + "/" +
                             FILEDATA_DB_FILE_NAME);
    }

    bool NoticeSentFor(const std::string& scheduleId) const
    {
        for (const RecordedRequest& request : server.Records()) {
            // The complete list of parts is compared, so a notice counts only with exactly two
            // fields in this order: _action "newfile", then _scheduleId. An additional field would
            // make it no match.
            std::vector<std::pair<std::string, std::string>> fields;
            for (const RecordedPart& part : request.parts)
                fields.emplace_back(part.name, part.value);
            if (request.path == "/response" &&
                fields == std::vector<std::pair<std::string, std::string>>{{"_action", "newfile"},
                                                                           {"_scheduleId", scheduleId}})
                return true;
        }
        return false;
    }

    TempDir agent;
    TempDir database;
    // Must stay below database, because members are initialised in the order of their declaration
    // and this one uses it.
    std::string watched = database.file("watched");
    TransferTestServer server;
};

TEST_F(TrayStoresTest, OnlyTheTraysSchedulesRunTheirNoticesReachTheAgentAndARemovalEndsThem)
{
    StoreSchedule("trayOwn", true);
    StoreSchedule("agentOwn", false);
    // Dropping the managers that wrote the rows makes OpenTrayStores work with new ones, which
    // have to find the schedules on disk as a separate program would.
    CRealTimeScheduleManager::FreeInstance();
    CFileDBManager::FreeInstance();

    OpenTrayStores(database.path());
    std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
    ASSERT_TRUE(schedules->ExistThread("trayOwn"));
    EXPECT_FALSE(schedules->ExistThread("agentOwn"));

    WriteWholeFile(watched + "/new.txt", "new");
    ASSERT_TRUE(WaitUntil([&] { return NoticeSentFor("trayOwn"); }));
    // Asked only after the tray's own notice has arrived. Both schedules name the same folder, so
    // a running agent schedule would have had the same new file to report.
    EXPECT_FALSE(NoticeSentFor("agentOwn"));

    // The file has to exist before the removal, or its absence afterwards would prove nothing.
    ASSERT_TRUE(fs::exists(FileStore("trayOwn")));
    EXPECT_EQ(Command(R"({"uuid":"1","action":"removeRealTimeSchedule","scheduleId":"trayOwn"})"),
              R"({"value":true})");
    EXPECT_FALSE(schedules->ExistThread("trayOwn"));
    // A row that is not found comes back as an info with an empty schedule id.
    EXPECT_TRUE(schedules->GetMonitoringInfo("trayOwn").GetScheduleId().empty());
    EXPECT_FALSE(fs::exists(FileStore("trayOwn")));
    // The agent's row and files are another program's: left alone.
    EXPECT_EQ(schedules->GetMonitoringInfo("agentOwn").GetScheduleId(), "agentOwn");
    EXPECT_TRUE(fs::exists(FileStore("agentOwn")));

    // Nothing left to find: the answer stays the same.
    for (const char* message : {R"({"uuid":"2","action":"removeRealTimeSchedule","scheduleId":"trayOwn"})",
                                R"({"uuid":"3","action":"removeRealTimeSchedule"})",
                                R"({"uuid":"4","action":"removeRealTimeSchedule","scheduleId":"../x"})"})
        EXPECT_EQ(Command(message), R"({"value":true})") << message;
}

TEST_F(TrayStoresTest, TheLastFolderWatchTakesOverAStoredTransfer)
{
    OpenTrayStores(database.path());
    std::shared_ptr<CTransferInfoDBManager> transfers = CTransferInfoDBManager::Instance();
    ASSERT_TRUE(transfers->CreateLastFolderTable("withRow"));
    WriteWholeFile(watched + "/sent.txt", "sent");
    ASSERT_TRUE(transfers->InsertLastFolderInfo("withRow", Utf8ToWide(watched + "/sent.txt"), L"sent.txt", 4,
                                                Utf8ToWide(watched), L"http://127.0.0.1:1/lastFolder"));
    // This store gets its table but no row, which sets it apart from "unknown", where not even the
    // store exists.
    ASSERT_TRUE(transfers->CreateLastFolderTable("noRow"));

    struct Case {
        const char* transferId;
        const char* reply;
    } cases[] = {
        // No store, a name outside the transfer folder, or a store without a
        // watched folder: nothing to watch.
        {"unknown", R"({"value":false})"},    {"", R"({"value":false})"},
        {"../withRow", R"({"value":false})"}, {"noRow", R"({"value":false})"},
        {"withRow", R"({"value":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transferId);
        // The id goes into the JSON text as it is, so an id in the table must not contain quotes
        // or backslashes.
        EXPECT_EQ(Command(std::string(R"({"uuid":"1","action":"insertLastFolderMonitor","transferId":")") +
                          c.transferId + "\"}"),
                  c.reply);
    }
}

} // namespace
