// The tray's command upload job: its settings and file list on their own,
// and whole runs under the tray's transfer manager against the test
// transfer server (which also plays the agent's "/trayTransferResult"),
// with callback and response receivers on 127.0.0.1 and the real stores in
// a temporary folder.

#include "tests/support/JobRetryCases.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/WaitUntil.h"
#include "tray/jobs/TrayUploadJobs.h"
#include "tray/jobs/UploadThread.h"

#include "common/json/JsonValue.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/TransferInfoType.h"
#include "engine/relay/RelayFileList.h"
#include "engine/relay/RelayFileListManagerThread.h"
#include "tray/app/TrayProcess.h"
#include "tray/transfer/TransferManager.h"

#include "tests/support/CallbackReceiver.h"
#include "tests/support/QueueStopHold.h"
#include "tests/support/QueuedFolderChecks.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WalkGated.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace {

using namespace tolv::test;
namespace fs = boost::filesystem;

// The server's script: the verify key it expects.
const std::string kScript = "?verifyKey=k-right";

std::shared_ptr<CTransferInfo> LoadedRequest(const std::string& id, const std::string& json)
{
    auto request = std::make_shared<CTransferInfo>(id);
    request->SetRequestParams(Utf8ToWide(json));
    EXPECT_TRUE(request->LoadFromParams()) << json;
    return request;
}

// ---- settings and file list, on the job alone ----

class TrayUploadJobAloneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
        CTransferInfoDBManager::Instance()->CreateTable();
    }
    void TearDown() override
    {
        CRelayFileListManagerThread::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
    }

    std::shared_ptr<CUploadThread> Job(const std::shared_ptr<CTransferInfo>& request)
    {
        return std::make_shared<CUploadThread>(request, agent.wpath(), database.wpath());
    }

    TempDir agent;
    TempDir database;
    TempDir source;
};

TEST_F(TrayUploadJobAloneTest, SettingsAreTheRequestOverThePropertyFile)
{
    WriteWholeFile(agent.file("property.conf"), "{\"uss\":1000,\"usc\":3,\"useProxy\":true}");
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    char day[16];
    std::snprintf(day, sizeof day, "%04d%02d%02d", static_cast<int>(today.year()),
                  static_cast<int>(today.month()), static_cast<int>(today.day()));
    struct Case {
        const char* what;
        std::string json;
        std::int64_t sliceSize;
        std::int32_t sessions;
        std::string subDir; // the settings' save folder
        bool verifyKey;
    };
    const Case cases[] = {
        {"zero sizes keep the file's",
         "{\"sessionCount\":5,\"savePath\":\"/srv\",\"targetSubMode\":\"datefolder\"}", 1000, 5,
         std::string("/srv/") + day, true},
        {"date mode adds the input folder",
         "{\"sliceSize\":4096,\"savePath\":\"/srv\",\"targetSubMode\":\"date\",\"inputDir\":\"in\"}", 4096, 3,
         std::string("/srv/") + day + "in", true},
        {"the mode is exact", "{\"savePath\":\"/srv\",\"targetSubMode\":\"Date\"}", 1000, 3, "/srv", true},
        {"slice transfers get no folder and no key exchange",
         "{\"savePath\":\"/srv\",\"targetSubMode\":\"datefolder\",\"isSliceTransfer\":true}", 1000, 3, "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = LoadedRequest("S", c.json);
        // The request's own folder fields, as the request table keeps them.
        const WValue& params = request->GetJsonRequestParams();
        request->SetSavePath(JsonValueToWideString(JsonMember(params, L"savePath"), L""));
        request->SetTargetSubMode(JsonValueToWideString(JsonMember(params, L"targetSubMode"), L""));
        request->SetInputDir(JsonValueToWideString(JsonMember(params, L"inputDir"), L""));
        auto job = Job(request);
        job->MakePropertyData();
        const std::shared_ptr<CPropertyDataBase> settings = job->GetPropertyData();
        EXPECT_EQ(settings->GetUploadSliceSize(), c.sliceSize);
        EXPECT_EQ(settings->GetUploadSessionCount(), c.sessions);
        EXPECT_EQ(WideToUtf8(settings->GetSubDir()), c.subDir);
        EXPECT_EQ(settings->IsVerifyKey(), c.verifyKey);
        // A proxy switched on by the file stays on; these two are fixed.
        EXPECT_TRUE(settings->GetUseProxy());
        EXPECT_TRUE(settings->IsEncryptMetaDataV2());
        EXPECT_FALSE(settings->UseYelTransferServerInfoAction());
        EXPECT_EQ(settings->GetResumeInfoPath(), database.wpath());
        // A second run keeps the folder the first one chose.
        const std::wstring chosen = request->GetDataSubDir();
        job->MakePropertyData();
        EXPECT_EQ(request->GetDataSubDir(), chosen);
        EXPECT_EQ(job->GetPropertyData(), settings);
    }
}

TEST_F(TrayUploadJobAloneTest, RequestMapsAreCopiedAfterTheFixedValues)
{
    auto request = LoadedRequest("M", "{\"customHeader\":{\"X-A\":\"1\",\"X-B\":2},\"postData\":{\"p\":true},"
                                      "\"custom\":{\"UserPart\":\"mine\"},"
                                      "\"whiteList\":[\"a.example\",\"\",\"a.example\",7]}");
    request->SetUserPart(L"request's");
    auto job = Job(request);
    job->MakePropertyData();
    const std::shared_ptr<CPropertyDataBase> settings = job->GetPropertyData();
    EXPECT_EQ(settings->GetMFTExtraData(L"UserPart"), L"mine");
    EXPECT_EQ(settings->GetPostData(), (std::map<std::wstring, std::wstring>{{L"p", L"true"}}));
    const auto headers = settings->GetCustomHader();
    EXPECT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.at("X-B"), "2");
    const auto domains = settings->GetNoProxyDomain();
    EXPECT_EQ(domains.size(), 2u); // "a.example" once, and "7"
}

TEST_F(TrayUploadJobAloneTest, FileListOfItemsAndTheBaseFolder)
{
    const std::string full = source.file("full");
    fs::create_directories(full + "/sub");
    WriteWholeFile(full + "/a.txt", "a");
    WriteWholeFile(full + "/sub/b.txt", "b");
    fs::create_directories(source.file("empty"));
    WriteWholeFile(source.file("x.txt"), "xx");
    const std::string files = "[" + JsonQuoted(full) + ",{\"filePath\":" + JsonQuoted(source.file("x.txt")) +
                              ",\"rowID\":\"r1\",\"boxId\":\"b1\"}," + JsonQuoted(source.file("empty")) + "]";
    auto request =
        LoadedRequest("L", "{\"transferServer\":\"http://127.0.0.1:9/up\",\"files\":" + files + "}");
    auto job = Job(request);
    job->MakePropertyData();
    ASSERT_TRUE(job->MakeFileList(*request->GetFiles(), true));

    // The folder with content and the closing marker are announced; the
    // file and the empty folder are listed at once.
    std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->FileInfoListCount(), 2);
    const auto listed = list->GetFileInfo(0, 10);
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(WideToUtf8(listed[0]->GetFilePath()), source.file("x.txt"));
    EXPECT_EQ(listed[0]->GetRowId(), "r1");
    EXPECT_EQ(listed[0]->GetControlId(), "b1");
    // "full" first, then the shorter parent of "x.txt".
    EXPECT_EQ(WideToUtf8(job->GetBaseFolderPath()), source.path());

    // A later run finds its list and adds nothing.
    ASSERT_TRUE(job->MakeFileList(*request->GetFiles(), true));
    EXPECT_EQ(job->GetFileInfoList()->FileInfoListCount(), 2);
}

TEST_F(TrayUploadJobAloneTest, FileListFailuresAndStops)
{
    WriteWholeFile(source.file("x.txt"), "x");
    struct Case {
        const char* what;
        std::string json;
        bool stopFirst;
        bool result;
        int listed;
    };
    const Case cases[] = {
        {"no transfer server", "{\"files\":[" + JsonQuoted(source.file("x.txt")) + "]}", false, false, -1},
        {"files not a list", "{\"transferServer\":\"http://127.0.0.1:9/up\",\"files\":{}}", false, false, 0},
        {"an empty list", "{\"transferServer\":\"http://127.0.0.1:9/up\",\"files\":[]}", false, true, 0},
        {"stopped before the first item",
         "{\"transferServer\":\"http://127.0.0.1:9/up\",\"files\":[" + JsonQuoted(source.file("x.txt")) +
             "]}",
         true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = LoadedRequest("F", c.json);
        auto job = Job(request);
        job->MakePropertyData();
        if (c.stopFirst)
            job->Terminate(false, false, false);
        static const WValue kNull;
        const WValue* files = request->GetFiles();
        EXPECT_EQ(job->MakeFileList(files ? *files : kNull, true), c.result);
        if (c.listed >= 0) {
            ASSERT_TRUE(job->GetFileInfoList());
            EXPECT_EQ(job->GetFileInfoList()->FileInfoListCount(), c.listed);
        } else {
            EXPECT_FALSE(job->GetFileInfoList());
        }
    }
}

TEST_F(TrayUploadJobAloneTest, ErrorConfirmationsCountRetriesAsBothProgramsDo)
{
    std::shared_ptr<CTransferInfo> request;
    std::shared_ptr<CUploadThread> job;
    int made = 0;
    JobRetryDriver driver;
    driver.newJob = [&] {
        request = LoadedRequest("E" + std::to_string(made++), "{\"useDb\":true}");
        request->UseDb(true);
        job = Job(request);
        job->MakePropertyData();
    };
    driver.confirm = [&](const JobRetryError& row) {
        CTransferError error(row.retryCount, row.retryDelay);
        error.SetConfirm(row.confirm);
        error.IsStopRetryTransfer(row.stopRetry);
        return job->TransferErrorConfirm(error);
    };
    driver.counted = [&] { return job->GetRetryCount(); };
    driver.claim = [&](bool taken) { return job->SetTransferErrorConfirm(taken); };
    driver.storedRetryCount = [&] { return request->GetRetryTransferCount(); };
    driver.stopsRetrying = [&] { return request->IsStopRetry(); };
    RunJobRetryCases(driver);
}

TEST_F(TrayUploadJobAloneTest, CallbackAddressJoin)
{
    auto request = LoadedRequest("U", "{\"callbackURL\":\"cb/done\"}");
    auto job = Job(request);
    EXPECT_EQ(job->GetCallbackUrl(), L"cb/done"); // no origin base configured
    request->SetCallbackUrl(L"https://h/cb");
    EXPECT_EQ(job->GetCallbackUrl(), L"https://h/cb");
}

TEST_F(TrayUploadJobAloneTest, RelayStartNoticeIsSentOnceOrTriedFiveTimes)
{
    struct Case {
        const char* what;
        int status;
        std::string more;
        std::size_t posts;
        bool sent;
    };
    const Case cases[] = {
        {"delivered", 200, "", 1, true},
        {"refused five times", 500, "", 5, false},
        {"a safe relay waits for the end", 200, ",\"safeRelayTransfer\":true", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CallbackReceiver relay{{c.status}};
        auto request = LoadedRequest("R1", "{\"fileListUrl\":" + JsonQuoted(WideToUtf8(relay.Url("/relay"))) +
                                               ",\"targetDeviceId\":\"D1\"" + c.more + "}");
        auto job = Job(request);
        job->MakePropertyData();
        job->SendStartRelayDownload();
        const std::vector<std::string> posts = relay.Requests();
        ASSERT_EQ(posts.size(), c.posts);
        for (const std::string& post : posts) {
            EXPECT_NE(post.find("name=\"_param\""), std::string::npos);
            EXPECT_NE(post.find("{\"transferId\":\"R1\",\"targetDeviceId\":\"D1\"}"), std::string::npos);
        }
        EXPECT_EQ(request->IsSentFileInfoList(), c.sent);
        if (!c.sent && c.posts > 0) {
            // Kept and handed to the relay notice sender, which tries again later.
            std::shared_ptr<CRelayFileList> kept = CTransferInfoDBManager::Instance()->GetRelayFileList("R1");
            ASSERT_TRUE(kept);
            EXPECT_EQ(kept->GetFileInfo(), L"{\"transferId\":\"R1\",\"targetDeviceId\":\"D1\"}");
            EXPECT_EQ(CRelayFileListManagerThread::Instance()->Count(), 1u);
        }
        // A delivered notice is not sent again.
        job->SendStartRelayDownload();
        EXPECT_EQ(relay.Requests().size(), c.posts + (c.sent || c.posts == 0 ? 0 : 5));
    }
}

TEST_F(TrayUploadJobAloneTest, RelayFileListNamesEveryFileOrIsKeptWhenRefused)
{
    WriteWholeFile(source.file("a.txt"), "abc");
    CallbackReceiver relay{{500}};
    auto request =
        LoadedRequest("R2", "{\"transferServer\":\"http://127.0.0.1:9/up\",\"fileListUrl\":" +
                                JsonQuoted(WideToUtf8(relay.Url("/relay"))) +
                                ",\"targetDeviceId\":\"D2\",\"safeRelayTransfer\":true,\"files\":[" +
                                JsonQuoted(source.file("a.txt")) + "]}");
    auto job = Job(request);
    job->MakePropertyData();
    ASSERT_TRUE(job->MakeFileList(*request->GetFiles(), true));
    std::wstring text;
    EXPECT_FALSE(job->SendDownloadFileList(job->GetFileInfoList(), text));
    EXPECT_EQ(relay.Requests().size(), 5u);
    const std::string notice = WideToUtf8(text);
    EXPECT_EQ(notice.rfind("{\"transferId\":\"R2\",\"targetDeviceId\":\"D2\",\"files\":[{\"fullPath\":" +
                               JsonQuoted(source.file("a.txt")) + ",\"fileName\":\"a.txt\"",
                           0),
              0u)
        << notice;
    EXPECT_NE(notice.find("\"fileSize\":3"), std::string::npos);
    EXPECT_EQ(notice.find("encryptFileSize"), std::string::npos);

    // Without a file-list URL, or for a new relay transfer, nothing is sent.
    for (const char* more : {"", ",\"newRelayTransfer\":true,\"fileListUrl\":\"http://127.0.0.1:9/r\""}) {
        auto quiet = Job(
            LoadedRequest("R3", std::string("{\"transferServer\":\"http://127.0.0.1:9/up\"") + more + "}"));
        quiet->MakePropertyData();
        std::wstring untouched;
        EXPECT_TRUE(quiet->SendDownloadFileList(nullptr, untouched));
        EXPECT_TRUE(untouched.empty());
    }
}

TEST_F(TrayUploadJobAloneTest, AStopRetryCancelIsStoredBeforeAnyEngineExists)
{
    auto request = LoadedRequest("SR", "{\"retryCount\":3}");
    auto job = Job(request);
    job->Terminate(false, true, true);
    EXPECT_TRUE(job->IsTerminate());
    EXPECT_EQ(request->GetRetryTransferCount(), 999999);
    EXPECT_TRUE(request->IsStopRetry());
    const auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo("SR");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRetryTransferCount(), 999999);
    EXPECT_TRUE(stored->IsStopRetry());
}

TEST_F(TrayUploadJobAloneTest, EachJobObjectSeesOnlyTheRowsItStored)
{
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteWholeFile(source.file(name), name);
    const std::string json = "{\"transferServer\":\"http://127.0.0.1:9/up\",\"files\":[" +
                             JsonQuoted(source.file("a.txt")) + "," + JsonQuoted(source.file("b.txt")) + "," +
                             JsonQuoted(source.file("c.txt")) + "]}";
    auto request = LoadedRequest("W", json);
    CTransferInfoDBManager::Instance()->CreateUploadFileInfoTable("W");
    auto first = Job(request);
    first->MakePropertyData();
    ASSERT_TRUE(first->MakeFileList(*request->GetFiles(), true));
    EXPECT_EQ(first->GetUploadFileInfoCount(), 3);
    const auto rows = first->LoadFileInfoByIndex(0, 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(WideToUtf8(rows[2]->GetFileName()), "c.txt");
    EXPECT_TRUE(first->LoadFileInfoByIndex(1));
    EXPECT_FALSE(first->LoadFileInfoByIndex(3));
    EXPECT_TRUE(first->LoadFileInfoByIndex(5, 10).empty());

    // Another job object of the same transfer has rows of its own only.
    auto second = Job(request);
    second->MakePropertyData();
    EXPECT_EQ(second->GetUploadFileInfoCount(), 0);
    std::vector<std::string> walked;
    second->WalkUploadRecords(first->GetFileInfoList(), [&](const std::shared_ptr<CFileInfo>& file) {
        walked.push_back(WideToUtf8(file->GetFileName()));
    });
    EXPECT_EQ(walked, (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
}

// ---- whole runs under the transfer manager ----

class TrayUploadJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        TrayLaunchValues launch;
        launch.agentFolder = agent.wpath();
        launch.databaseFolder = database.wpath();
        launch.httpPort = server.port();
        CTrayProcess::Instance()->SetLaunchValues(launch);
        CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
        CTransferInfoDBManager::Instance()->CreateTable();
        // Uploads that are not slice transfers exchange the agent's verify key.
        CTolvagentConfig::Instance()->SetVerifyKey("k-right");
        CTransferManager::SetJobFactory(MakeTrayUploadJob);
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferManager::SetJobFactory(nullptr);
        CTransferInfoDBManager::FreeInstance();
        CTolvagentConfig::FreeInstance();
        CTrayProcess::FreeInstance();
    }

    std::string MakeSource(const std::string& name, std::size_t size, unsigned seed)
    {
        std::string content(size, '\0');
        unsigned value = seed;
        for (char& c : content) {
            value = value * 1103515245u + 12345u;
            c = static_cast<char>(value >> 16);
        }
        WriteWholeFile(source.file(name), content);
        contents[name] = content;
        return source.file(name);
    }

    std::string Params(const std::vector<std::string>& paths, const std::wstring& callbackUrl,
                       const std::string& more = "")
    {
        std::string files;
        for (const std::string& path : paths)
            files += (files.empty() ? "" : ",") + JsonQuoted(path);
        return "{\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files" + kScript)) +
               ",\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/up/info" + kScript)) +
               ",\"transferCompletedEvent\":{\"use\":true,\"url\":" +
               JsonQuoted(server.NarrowUrl("/up/done" + kScript)) + "}" +
               ",\"callbackURL\":" + JsonQuoted(WideToUtf8(callbackUrl)) +
               ",\"callbackRequestBody\":" + JsonQuoted("{\"a\":1}") +
               ",\"responseServer\":" + JsonQuoted(WideToUtf8(responses.Url("/response"))) +
               ",\"sliceSize\":65536,\"sessionCount\":2,\"retryCount\":1,\"retryDelay\":1,\"files\":[" +
               files + "]" + more + "}";
    }

    bool Start(const std::string& id, const std::string& params)
    {
        return manager->StartTransfer(1, id, Utf8ToWide(params), false, 0, "", "", false);
    }

    // The "_action" of each post to the agent's result route for the id.
    std::vector<std::string> AgentActions(const std::string& id)
    {
        std::vector<std::string> actions;
        for (const RecordedRequest& request : server.Records())
            if (request.path == "/trayTransferResult" && request.form.count("_transferId") &&
                request.form.at("_transferId") == id)
                actions.push_back(request.form.count("_action") ? request.form.at("_action") : "");
        return actions;
    }
    // The job left the manager after telling the agent.
    bool JobGone(const std::string& id)
    {
        return WaitUntil([&] {
            const std::vector<std::string> actions = AgentActions(id);
            return !actions.empty() && actions.back() == "eraseTransferThread" && !manager->FindJob(1, id);
        });
    }
    // Stops the job while its engine waits in the stalled start report: the
    // manager's call returns once the engine has taken the stop, which it
    // can only after the report, so the stall ends when the stop is asked.
    void StopInItsStart(const std::string& id, CallbackReceiver& stalling, const std::function<void()>& stop)
    {
        ASSERT_TRUE(stalling.WaitForRequests(1));
        const auto job = std::dynamic_pointer_cast<CUploadThread>(manager->FindJob(1, id));
        ASSERT_TRUE(job);
        std::thread stopper(stop);
        const bool asked = WaitUntil([&] {
            const auto engine = job->GetEngine();
            return engine && engine->IsStopRequested();
        });
        stalling.Release();
        stopper.join();
        ASSERT_TRUE(asked);
    }
    std::vector<std::string> Bodies(CallbackReceiver& receiver)
    {
        std::vector<std::string> bodies;
        for (const std::string& request : receiver.Requests())
            bodies.push_back(BodyOf(request));
        return bodies;
    }
    void ExpectFilesArrived(const std::string& transferId)
    {
        std::map<std::string, std::string> ids;
        for (const UploadEvent& event : server.UploadEvents())
            if (event.transferId == transferId && event.verb == "getFileInfo" && !event.Value("name").empty())
                ids[event.Value("name")] = event.fileId;
        for (const auto& entry : contents) {
            ASSERT_TRUE(ids.count(entry.first)) << entry.first;
            EXPECT_TRUE(ReadWholeFile(server.UploadOutput(transferId, ids[entry.first])) == entry.second)
                << entry.first;
        }
        for (const UploadViolation& violation : server.UploadViolations())
            ADD_FAILURE() << violation.fileId << ": " << violation.rule;
    }

    TransferTestServer server;
    TempDir agent;
    TempDir database;
    TempDir source;
    CallbackReceiver callbacks{{200}};
    CallbackReceiver responses{{200}};
    std::map<std::string, std::string> contents;
    std::shared_ptr<CTransferManager> manager;
};

TEST_F(TrayUploadJobTest, CompletesWithReportsInOrderAndLeavesNothingStored)
{
    const std::vector<std::string> paths = {MakeSource("empty.bin", 0, 1), MakeSource("one.bin", 1, 2),
                                            MakeSource("several.bin", 3 * 65536 + 10, 3)};
    ASSERT_TRUE(Start("T", Params(paths, callbacks.Url(), ",\"callbackExecute\":\"/run me\"")));
    ASSERT_TRUE(JobGone("T"));

    EXPECT_EQ(AgentActions("T"),
              (std::vector<std::string>{"resultStart", "resultCompleted", "eraseTransferThread"}));
    const std::vector<std::string> bodies = Bodies(callbacks);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "{\"a\":1,\"transferResult\":\"transferStart\",\"transferId\":\"T\"}");
    EXPECT_EQ(bodies[1].rfind(
                  "{\"a\":1,\"transferResult\":\"transferCompleted\",\"transferId\":\"T\",\"files\":[", 0),
              0u)
        << bodies[1];
    for (const std::string& path : paths)
        EXPECT_NE(bodies[1].find(path), std::string::npos) << path;
    EXPECT_TRUE(HasHeader(callbacks.Requests()[0], "Content-Type: application/json"));

    std::size_t fileReports = 0;
    for (const std::string& request : responses.Requests()) {
        const std::string body = BodyOf(request);
        const std::string action = body.substr(0, body.find('&'));
        EXPECT_TRUE(action == "_action=transferStatus" || action == "_action=fileTransferCompleted")
            << action;
        fileReports += action == "_action=fileTransferCompleted";
    }
    EXPECT_EQ(fileReports, paths.size());
    std::size_t executes = 0;
    for (const RecordedRequest& record : server.Records())
        if (record.Decoded("_action") == "execute") {
            ++executes;
            EXPECT_EQ(record.Decoded("_filepath"), "/run me");
        }
    EXPECT_EQ(executes, 1u);
    ExpectFilesArrived("T");
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("T"));
}

TEST_F(TrayUploadJobTest, AFailedStartReportsTheErrorAndKeepsTheRequest)
{
    std::string params = Params({MakeSource("e.bin", 1000, 7)}, callbacks.Url(), ",\"retryCount\":0");
    // Nothing answers there: the server information cannot be read.
    const std::string refused = "http://127.0.0.1:1/up";
    const std::string info = server.NarrowUrl("/up/info" + kScript);
    params.replace(params.find(info), info.size(), refused + "/info");
    ASSERT_TRUE(Start("E", params));
    ASSERT_TRUE(JobGone("E"));
    const std::vector<std::string> actions = AgentActions("E");
    ASSERT_GE(actions.size(), 2u);
    EXPECT_EQ(actions[actions.size() - 2], "resultError");
    const std::vector<std::string> bodies = Bodies(callbacks);
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find("\"transferResult\":\"transferError\""), std::string::npos) << bodies.back();
    auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo("E");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->GetLastTransferTime().is_not_a_date_time());
}

TEST_F(TrayUploadJobTest, CancelsReportToTheCallbackOnlyAndKeepOrRemoveTheStoredState)
{
    struct Case {
        const char* id;
        bool byCommand;
        bool stored;
    };
    for (const Case& c : {Case{"C", true, false}, Case{"K", false, true}}) {
        SCOPED_TRACE(c.id);
        CallbackReceiver stalling{{0, 200}};
        ASSERT_TRUE(Start(c.id, Params({MakeSource(std::string(c.id) + ".bin", 200000, 5)}, stalling.Url())));
        StopInItsStart(c.id, stalling,
                       [&] { EXPECT_TRUE(manager->CancelTransfer(1, c.id, c.byCommand, false)); });
        ASSERT_TRUE(JobGone(c.id));
        const std::vector<std::string> bodies = Bodies(stalling);
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_NE(bodies[1].find("\"transferResult\":\"transferCancel\""), std::string::npos);
        EXPECT_EQ(AgentActions(c.id), (std::vector<std::string>{"resultStart", "eraseTransferThread"}));
        EXPECT_EQ(CTransferInfoDBManager::Instance()->HasTransferId(c.id), c.stored);
    }
}

TEST_F(TrayUploadJobTest, APausedJobStaysAndItsResumeDeliversEveryFile)
{
    CallbackReceiver stalling{{0, 200}};
    const std::string params =
        Params({MakeSource("p1.bin", 300000, 8), MakeSource("p2.bin", 70000, 9)}, stalling.Url());
    ASSERT_TRUE(Start("P", params));
    StopInItsStart("P", stalling, [&] { EXPECT_TRUE(manager->PauseTransfer(1, "P")); });
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<std::string> actions = AgentActions("P");
        return !actions.empty() && actions.back() == "resultPause";
    }));
    const std::shared_ptr<CTrayTransferJob> job = manager->FindJob(1, "P");
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitUntil([&] { return !job->IsRunning(); }));
    EXPECT_TRUE(job->IsPause());

    ASSERT_TRUE(Start("P", params));
    ASSERT_TRUE(JobGone("P"));
    EXPECT_NE(BodyOf(stalling.Requests().back()).find("transferCompleted"), std::string::npos);
    ExpectFilesArrived("P");
}

// The gated walk, showing the job's queue of announced folders.
class WalkGatedTrayUpload : public tolv::test::WalkGated<CUploadThread> {
public:
    using WalkGated::WalkGated;
    std::shared_ptr<CAdditionFileInfoQueue> AnnouncedFolders() const { return m_additionFileInfoQueue; }
};

// A pause while the producer walks the first of two announced folders (its
// one file is left out), the producer seeing its queue stop before its own
// stop flag (the pause is held between the two until the producer, let go,
// has marked the list as having all its files): the paused run completes
// nothing, and the run the manager starts again on the same job still sends
// the second folder, left queued. Each file on its own (every listed file
// sent before the pause), and all merged into one record.
TEST_F(TrayUploadJobTest, ARunStartedAgainSendsTheFolderAPauseLeftQueued)
{
    std::shared_ptr<WalkGatedTrayUpload> job;
    CTransferManager::SetJobFactory([&job](const std::shared_ptr<CTransferBaseInfo>& record,
                                           const std::wstring& agentPath, const std::wstring& sqlitePath) {
        auto request = std::dynamic_pointer_cast<CTransferInfo>(record);
        if (!request || record->GetTransferInfoType() != TRANSFER_INFO_TYPE_UPLOAD || job)
            return MakeTrayUploadJob(record, agentPath, sqlitePath);
        job = std::make_shared<WalkGatedTrayUpload>(L"skipped.bin", request, agentPath, sqlitePath);
        return std::shared_ptr<CTrayTransferJob>(job);
    });
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merged" : "file by file");
        const std::string id = merge ? "QM" : "Q";
        job.reset();
        fs::create_directories(source.file(id + "/first"));
        fs::create_directories(source.file(id + "/second"));
        const std::string x = MakeSource(id + "/x.bin", 1000, 12);
        MakeSource(id + "/first/skipped.bin", 3000, 13);
        const std::string b = MakeSource(id + "/second/b1.bin", 2000, 14);
        const std::string params = Params({x, source.file(id + "/first"), source.file(id + "/second")},
                                          callbacks.Url(), merge ? ",\"isMerge\":true" : "");
        ASSERT_TRUE(Start(id, params));
        ASSERT_TRUE(job);
        ASSERT_TRUE(job->WaitEntered());
        // A merge sends its members' slice only once it is full or the last.
        if (!merge) {
            ASSERT_TRUE(WaitUntil([&] { return server.FileSent(id, "x.bin"); }));
        }
        const std::shared_ptr<CAdditionFileInfoQueue> queue = job->AnnouncedFolders();
        const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
        ASSERT_TRUE(queue && list);
        QueueStopHold hold(queue, list, [job = job.get()] { job->Open(); });
        ASSERT_TRUE(manager->PauseTransfer(1, id));
        // The pause report is the paused run's last step.
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> actions = AgentActions(id);
            return !actions.empty() && actions.back() == "resultPause";
        }));
        ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
        ASSERT_TRUE(hold.Release());
        // The second folder and the end of the announced files are still queued.
        EXPECT_EQ(queue->Count(), 2);
        // A stop is no end of the files: the paused run ended as paused.
        EXPECT_EQ(server.CompleteReports(id), 0u);

        ASSERT_TRUE(Start(id, params));
        const bool gone = JobGone(id);
        if (!gone)
            manager->CancelTransfer(1, id, false, false);
        ASSERT_TRUE(gone) << "the run started again did not end";
        const std::vector<std::string> bodies = Bodies(callbacks);
        ASSERT_FALSE(bodies.empty());
        ExpectTheQueuedFolderArrived(server, id, merge, bodies.back(), x, b);
    }
}

TEST_F(TrayUploadJobTest, ACompressedUploadSendsOneArchiveAndDeletesIt)
{
    const std::string folder = source.file("photos");
    fs::create_directories(folder + "/sub/empty");
    WriteWholeFile(folder + "/a.jpg", "first");
    WriteWholeFile(folder + "/sub/b.jpg", std::string(100000, 'b'));
    ASSERT_TRUE(Start("Z", Params({folder}, callbacks.Url(), ",\"isCompress\":true")));
    ASSERT_TRUE(JobGone("Z"));
    std::string archiveId;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "Z" && event.verb == "getFileInfo")
            archiveId = event.fileId;
    ASSERT_FALSE(archiveId.empty());
    const std::string archive = source.file("uploaded.zip");
    WriteWholeFile(archive, ReadWholeFile(server.UploadOutput("Z", archiveId)));
    const std::string listing = source.file("listing.txt");
    ASSERT_EQ(std::system(("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                           "assert z.testzip() is None; print(sorted(z.namelist()))\" " +
                           archive + " > " + listing)
                              .c_str()),
              0);
    EXPECT_EQ(ReadWholeFile(listing), "['a.jpg', 'sub/b.jpg', 'sub/empty/']\n");
    const fs::path compress(database.file("compress"));
    EXPECT_TRUE(!fs::exists(compress) || fs::is_empty(compress));
    EXPECT_NE(Bodies(callbacks).back().find("\"isVirtualFile\":true"), std::string::npos);
    // The chosen files stay.
    EXPECT_EQ(ReadWholeFile(folder + "/a.jpg"), "first");
}

} // namespace
