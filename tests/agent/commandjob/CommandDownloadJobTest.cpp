// The command download job run by a real dispatcher against the test
// transfer server's download verbs, its local names and its date folder.
#include "agent/commandjob/ActivateDownloadTransferThread.h"
#include "agent/dispatcher/DispatcherServices.h"
#include "common/json/JsonParse.h"
#include "common/settings/PropertyDataBase.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/util/Clock.h"
#include "common/util/Utility.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/agent/commandjob/CommandJobFixture.h"
#include "tests/agent/support/SecondUser.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/ProcessRights.h"

#include <boost/filesystem.hpp>

#include <optional>
#include <ostream>
#include <sys/stat.h>

using namespace tolv::test;
using namespace tolv::test::commandjobs;

namespace {

class CommandDownloadJobTest : public CommandJobTest {
protected:
    // A file the server serves, with its bytes kept for the comparison.
    std::string Serve(const std::string& name, std::size_t size, unsigned seed)
    {
        const std::string path = MakeSource(name, size, seed);
        WriteWholeFile(server.root().file(name), ReadWholeFile(path));
        return name;
    }

    std::shared_ptr<CTransferDownloadInfo> Request(const std::string& id, const std::string& files,
                                                   const std::string& more = "")
    {
        const std::string json = "{\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/info")) +
                                 ",\"rootpath\":" + JsonQuoted(target.path()) +
                                 ",\"callbackURL\":" + JsonQuoted(WideToUtf8(callbacks.Url())) +
                                 ",\"callbackRequestBody\":" + JsonQuoted("{\"a\":1}") +
                                 ",\"sliceSize\":65536,\"sessionCount\":2,\"retryCount\":1,\"retryDelay\":1" +
                                 ",\"files\":" + files + more + "}";
        auto request = std::make_shared<CTransferDownloadInfo>(id);
        request->SetRequestParams(Utf8ToWide(json));
        EXPECT_TRUE(request->LoadFromParams());
        return request;
    }
    std::string Entry(const std::string& served, const std::string& name, const std::string& more = "")
    {
        return "{\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/" + served)) +
               ",\"printFileName\":" + JsonQuoted(name) + more + "}";
    }

    // Starts the download, pauses it while its start report waits for the
    // stalling receiver, and waits until the paused run stored the request
    // as stop-retry.
    bool PauseInItsStart(const std::shared_ptr<CTransferDownloadInfo>& request, CallbackReceiver& stalling)
    {
        request->SetCallbackUrl(stalling.Url());
        dispatcher->PushStartActivateDownloadTransfer(request);
        if (!stalling.WaitForRequests(1))
            return false;
        dispatcher->PushPauseActivateDownloadTransfer(request);
        stalling.Release();
        return WaitUntil([&] {
            auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo(request->GetTransferId());
            return stored && stored->IsStopRetry();
        });
    }

    TempDir target;
};

TEST_F(CommandDownloadJobTest, CompletesWithEveryFileAndReportsInOrder)
{
    Serve("a.bin", 200000, 1);
    Serve("b.txt", 5000, 2);
    Serve("c.bin", 0, 3);
    // b.txt has no size: it is asked of the server with a HEAD; c.bin's size
    // is null, which reads as 0 without a request.
    const std::string files =
        "[" + Entry("a.bin", "a.bin", ",\"fileSize\":200000,\"fileId\":\"f1\",\"rowID\":\"7\"") + "," +
        Entry("b.txt", "b.txt", ",\"subFolder\":\"x\\\\y\"") + "," +
        Entry("c.bin", "c.bin", ",\"fileSize\":null") + "]";
    auto request = Request("D", files);
    dispatcher->PushStartActivateDownloadTransfer(request);
    ASSERT_TRUE(JobGone("D"));

    EXPECT_TRUE(ReadWholeFile(target.file("a.bin")) == contents["a.bin"]);
    EXPECT_TRUE(ReadWholeFile(target.file("x/y/b.txt")) == contents["b.txt"]);
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "{\"a\":1,\"transferResult\":\"transferStart\",\"transferId\":\"D\"}");
    EXPECT_EQ(bodies[1].rfind(
                  "{\"a\":1,\"transferResult\":\"transferCompleted\",\"transferId\":\"D\",\"files\":[", 0),
              0u)
        << bodies[1];
    EXPECT_NE(bodies[1].find("\"rowID\":\"7\",\"fileId\":\"f1\""), std::string::npos) << bodies[1];
    std::size_t heads = 0;
    for (const RecordedRequest& record : server.Records())
        heads += record.method == "HEAD";
    EXPECT_EQ(heads, 1u);
    EXPECT_TRUE(boost::filesystem::exists(target.file("c.bin")));
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("D"));
    // No partial file is left behind.
    for (boost::filesystem::recursive_directory_iterator it(target.path()), end; it != end; ++it)
        EXPECT_EQ(it->path().string().find(".tlv"), std::string::npos) << it->path();
}

TEST_F(CommandDownloadJobTest, PauseAndResumeOnTheSameJob)
{
    CallbackReceiver stalling{{0, 200}};
    Serve("p.bin", 300000, 6);
    auto request =
        Request("P", "[" + Entry("p.bin", "p.bin", ",\"fileSize\":300000,\"fileId\":\"p1\"") + "]");
    ASSERT_TRUE(PauseInItsStart(request, stalling));
    EXPECT_TRUE(dispatcher->HasActivateDownloadTransferId("P"));
    dispatcher->PushResumeActivateDownloadTransfer(request);
    ASSERT_TRUE(JobGone("P"));
    EXPECT_NE(BodyOf(stalling.Requests().back()).find("transferCompleted"), std::string::npos);
    EXPECT_TRUE(ReadWholeFile(target.file("p.bin")) == contents["p.bin"]);
}

TEST_F(CommandDownloadJobTest, ResumeAfterAgentRestartIsRebuiltFromTheStoredRequest)
{
    CallbackReceiver stalling{{0, 200}};
    Serve("r.bin", 150000, 7);
    auto request =
        Request("R", "[" + Entry("r.bin", "r.bin", ",\"fileSize\":150000,\"fileId\":\"r1\"") + "]");
    // The file's id names its stored row, so the rebuilt job continues the
    // file where the paused run left it.
    ASSERT_TRUE(PauseInItsStart(request, stalling));
    StopDispatcher();
    StartDispatcher();
    dispatcher->PushResumeActivateDownloadTransfer(std::make_shared<CTransferDownloadInfo>("R"));
    ASSERT_TRUE(JobGone("R"));
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find("\"transferResult\":\"transferCompleted\""), std::string::npos);
    EXPECT_TRUE(ReadWholeFile(target.file("r.bin")) == contents["r.bin"]);
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("R"));
    EXPECT_FALSE(boost::filesystem::exists(target.file("r(1).bin")));
}

TEST_F(CommandDownloadJobTest, AStoredRequestThatDoesNotLoadIsNotResumed)
{
    CallbackReceiver stalling{{0, 200}};
    Serve("u.bin", 1000, 10);
    // Its one slice waits before its answer: the pause lands first, not after
    // a file this small was downloaded whole (as in the next test).
    auto request = Request("U", "[" + Entry("u.bin?slice.delay=500", "u.bin") + "]");
    ASSERT_TRUE(PauseInItsStart(request, stalling));
    StopDispatcher();
    CTransferInfoDBManager::FreeInstance();
    {
        const std::string store = database.path() + "/transferInfo/transferInfo";
        std::unique_ptr<SqliteConnection> db =
            SqliteConnection::Open(store, SqliteConnection::kReadWriteCreate);
        ASSERT_TRUE(db) << store;
        std::string error;
        ASSERT_TRUE(db->Execute("UPDATE transferBaseInfo_table SET transferInfoType = 'x';", &error))
            << error;
    }
    CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
    CTransferInfoDBManager::Instance()->CreateTable();
    StartDispatcher();
    dispatcher->PushResumeActivateDownloadTransfer(std::make_shared<CTransferDownloadInfo>("U"));
    // Items are handled in order: once a later job is gone, the resume was
    // handled.
    dispatcher->PushStartActivateDownloadTransfer(Request("Later", "{}"));
    ASSERT_TRUE(JobGone("Later"));
    EXPECT_FALSE(dispatcher->HasActivateDownloadTransferId("U"));
    EXPECT_EQ(stalling.Requests().size(), 1u);
}

TEST_F(CommandDownloadJobTest, ByCommandCancelOfAPausedJobFilesTheCancelReportAndErases)
{
    CallbackReceiver stalling{{0, 200}};
    Serve("c.bin", 1000, 8);
    auto request = Request("C", "[" + Entry("c.bin?slice.delay=500", "c.bin") + "]");
    request->SetMonitorServer(L"http://127.0.0.1:1/mft");
    ASSERT_TRUE(PauseInItsStart(request, stalling));
    dispatcher->PushTerminateActivateDownloadTransfer(request, true, false);
    ASSERT_TRUE(JobGone("C"));
    bool cancelReport = false;
    for (const auto& record : outbox->Records())
        cancelReport |=
            record->GetTransferId() == "C" && record->GetAction() == MFT_ACTION_TRANSFER_STATUS_CANCEL;
    EXPECT_TRUE(cancelReport);
    // A paused job that is cancelled has no run: no end report.
    EXPECT_EQ(stalling.Requests().size(), 1u);
}

TEST_F(CommandDownloadJobTest, NumberingKeepsExistingFiles)
{
    Serve("report.pdf", 3000, 3);
    WriteWholeFile(target.file("report.pdf"), "old");
    WriteWholeFile(target.file("report(1).pdf"), "older");
    dispatcher->PushStartActivateDownloadTransfer(
        Request("N", "[" + Entry("report.pdf", "report.pdf") + "]"));
    ASSERT_TRUE(JobGone("N"));
    EXPECT_EQ(ReadWholeFile(target.file("report.pdf")), "old");
    EXPECT_EQ(ReadWholeFile(target.file("report(1).pdf")), "older");
    EXPECT_TRUE(ReadWholeFile(target.file("report(2).pdf")) == contents["report.pdf"]);
}

TEST_F(CommandDownloadJobTest, NosendLeavesAnExistingTargetAlone)
{
    Serve("keep.txt", 100, 4);
    WriteWholeFile(target.file("keep.txt"), "mine");
    auto request = Request("S", "[" + Entry("keep.txt", "keep.txt") + "]", ",\"duplicationFile\":\"nosend\"");
    request->SetDuplicationFile(DUPLICATION_FILE_NOSEND);
    dispatcher->PushStartActivateDownloadTransfer(request);
    ASSERT_TRUE(JobGone("S"));
    EXPECT_EQ(ReadWholeFile(target.file("keep.txt")), "mine");
    EXPECT_FALSE(boost::filesystem::exists(target.file("keep(1).txt")));
}

// With every partial name of a file taken there is nothing to write it
// under: the file fails with its file-access code, and the job reports an
// error, never a completion without the file; numbering, to which a name
// whose partial names are all taken counts as taken, writes it under the
// next free name.
TEST_F(CommandDownloadJobTest, AFileWithoutAFreePartialNameFailsOrTakesTheNextName)
{
    Serve("full.bin", 3000, 6);
    for (int n = 0; n < 1000; ++n)
        WriteWholeFile(target.file("full.bin.tlv" + std::to_string(n)), "");
    struct Row {
        const char* word;
        eDuplicationFile policy;
        const char* landed; // nullptr: the file fails
    } rows[] = {
        {"overwrite", DUPLICATION_FILE_OVERWRITE, nullptr},
        {"relay", DUPLICATION_FILE_RELAY, nullptr},
        {"numbering", DUPLICATION_FILE_NUMBERING, "full(1).bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.word);
        const std::string id = std::string("P-") + row.word;
        auto request = Request(id, "[" + Entry("full.bin", "full.bin") + "]");
        request->SetDuplicationFile(row.policy);
        const std::size_t before = CallbackBodies().size();
        dispatcher->PushStartActivateDownloadTransfer(request);
        ASSERT_TRUE(JobGone(id));
        const std::vector<std::string> bodies = CallbackBodies();
        ASSERT_GT(bodies.size(), before);
        EXPECT_FALSE(boost::filesystem::exists(target.file("full.bin")));
        for (int n = 0; n < 1000; ++n)
            ASSERT_TRUE(boost::filesystem::is_empty(target.file("full.bin.tlv" + std::to_string(n)))) << n;
        if (row.landed) {
            EXPECT_NE(bodies.back().find("\"transferCompleted\""), std::string::npos) << bodies.back();
            EXPECT_TRUE(ReadWholeFile(target.file(row.landed)) == contents["full.bin"]);
            continue;
        }
        EXPECT_NE(bodies.back().find("\"transferError\""), std::string::npos) << bodies.back();
        EXPECT_NE(bodies.back().find("20001"), std::string::npos) << bodies.back();
    }
}

// A request's date folder is the job's own, below the folder the request
// named: it is made and reached beneath that folder, so a link "nobody"
// planted under the date's name, in a named folder open to every user,
// leads nowhere; the file lands in the date folder when nothing is in the
// way.
TEST_F(CommandDownloadJobTest, TheDateFolderIsMadeBeneathTheNamedFolder)
{
    Serve("dated.txt", 100, 5);
    MakeReachableForOthers(target.path());
    ASSERT_EQ(::chmod(target.path().c_str(), 0777), 0);
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", static_cast<int>(today.year()),
                  static_cast<int>(today.month()), static_cast<int>(today.day()));
    for (const bool planted : {true, false}) {
        SCOPED_TRACE(planted ? "a link at the date's name" : "nothing in the way");
        if (planted && !RunningAsRoot("\"nobody\" plants the link"))
            continue;
        TempDir outside;
        ASSERT_EQ(::chmod(outside.path().c_str(), 0700), 0);
        boost::filesystem::remove_all(target.file(date));
        if (planted) {
            ASSERT_EQ(RunAsNobody({"ln", "-s", outside.path(), target.file(date)}).exitCode, 0);
        }
        const std::string id = planted ? "DL" : "DF";
        dispatcher->PushStartActivateDownloadTransfer(
            Request(id, "[" + Entry("dated.txt", "dated.txt") + "]", ",\"target-submode\":\"datefolder\""));
        ASSERT_TRUE(JobGone(id));
        EXPECT_TRUE(boost::filesystem::is_empty(outside.path())) << "written behind the link";
        EXPECT_EQ(ReadWholeFile(target.file(std::string(date) + "/dated.txt")) == contents["dated.txt"],
                  !planted);
    }
}

TEST_F(CommandDownloadJobTest, FilesThatAreNotAListEndTheJobWithoutReport)
{
    dispatcher->PushStartActivateDownloadTransfer(Request("L", "{}"));
    ASSERT_TRUE(JobGone("L"));
    EXPECT_TRUE(callbacks.Requests().empty());
}

TEST_F(CommandDownloadJobTest, SizesAskedOfTheServer)
{
    Serve("sized.bin", 1234, 5);
    CActivateDownloadTransferThread job(Request("H", "[]"), environment);
    job.MakePropertyData();
    EXPECT_EQ(job.GetFileSizeFromUrl(server.Url("/sized.bin")), 1234u);
    EXPECT_EQ(job.GetFileSizeFromUrl(server.Url("/missing.bin")), 0u);
    EXPECT_EQ(job.GetFileSizeFromUrl(L""), 0u);
    // Before any engine exists, added files are refused.
    WDocument none;
    none.SetArray();
    EXPECT_FALSE(job.AddDownloadFiles(none, true, L""));
}

// A relayed download has no list of its own: its files are announced to the
// running job, each handed to the engine, and the end mark completes it.
TEST_F(CommandDownloadJobTest, FilesAnnouncedToARunningRelayedDownloadArrive)
{
    Serve("late.bin", 150000, 9);
    const std::size_t size = contents["late.bin"].size();
    std::string record = "{\"fileId\":\"l1\",\"printFileName\":\"late.bin\",\"downloadUrl\":" +
                         JsonQuoted(server.NarrowUrl("/late.bin")) + ",\"fileSize\":" + std::to_string(size) +
                         ",\"slice\":[";
    for (std::size_t start = 0; start < size; start += 65536)
        record += std::string(start ? "," : "") + "{\"startOffset\":" + std::to_string(start) +
                  ",\"sliceSize\":" + std::to_string(std::min<std::size_t>(65536, size - start)) + "}";
    record += "]}";
    WDocument files;
    ASSERT_TRUE(ParseJson(files, Utf8ToWide("[" + record + "]")));

    dispatcher->PushStartActivateDownloadTransfer(Request("A", "[]", ",\"newRelayTransfer\":true"));
    // Refused until the job's engine exists.
    ASSERT_TRUE(WaitUntil([&] { return dispatcher->AddDownloadFiles("A", files, true, L""); }));
    ASSERT_TRUE(JobGone("A"));
    EXPECT_TRUE(ReadWholeFile(target.file("late.bin")) == contents["late.bin"]);
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].find("\"fileId\":\"l1\""), std::string::npos) << bodies[1];
    EXPECT_EQ(bodies[1].find("\"fileState\":\"wait\""), std::string::npos) << bodies[1];
}

// What a command download leaves under a file's final name when it ends
// without the file: the engine holds that name with an empty file while the
// partial file fills, and that empty file goes with the job; the user's own
// file at the name stays.
struct LeftoverRow {
    const char* name;
    // The served path (with its query) and the size the request announces.
    std::string served;
    std::size_t announced;
    // The owner cancels once the names are held; else the download fails.
    bool cancel;
    // The user's own file at the final name before the start, if any.
    std::optional<std::string> usersFile;
};

void PrintTo(const LeftoverRow& row, std::ostream* out)
{
    *out << row.name;
}

const LeftoverRow kLeftoverRows[] = {
    {"ACancelledDownloadLeavesNoEmptyFileUnderItsName", "held.bin?throttle=65536", 2000000, true,
     std::nullopt},
    {"AFailedDownloadLeavesNoEmptyFileUnderItsName", "status/500", 100000, false, std::nullopt},
    {"TheUsersEmptyFileOutlivesACancelledDownload", "held.bin?throttle=65536", 2000000, true, std::string()},
    {"TheUsersOwnFileOutlivesAFailedDownload", "status/500", 100000, false, std::string("mine")},
};

class CommandDownloadLeftoverTest : public CommandDownloadJobTest,
                                    public ::testing::WithParamInterface<LeftoverRow> {};

TEST_P(CommandDownloadLeftoverTest, TheFinalNameHoldsNothingOfTheEndedJob)
{
    const LeftoverRow& row = GetParam();
    Serve("held.bin", 2000000, 11);
    if (row.usersFile)
        WriteWholeFile(target.file("held.bin"), *row.usersFile);
    auto request = Request(
        "E", "[" + Entry(row.served, "held.bin", ",\"fileSize\":" + std::to_string(row.announced)) + "]");
    request->SetDuplicationFile(DUPLICATION_FILE_OVERWRITE);
    dispatcher->PushStartActivateDownloadTransfer(request);
    if (row.cancel) {
        // Both names are held: the final one and the partial file beside it.
        ASSERT_TRUE(WaitUntil([&] {
            bool partial = false;
            for (boost::filesystem::directory_iterator it(target.path()), end; it != end; ++it)
                partial |= it->path().filename().string().find("held.bin.tlv") == 0;
            return partial && boost::filesystem::exists(target.file("held.bin"));
        }));
        dispatcher->PushTerminateActivateDownloadTransfer(request, true, false);
    }
    ASSERT_TRUE(JobGone("E"));
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find(row.cancel ? "\"transferCancel\"" : "\"transferError\""), std::string::npos)
        << bodies.back();
    if (row.usersFile)
        EXPECT_EQ(ReadWholeFile(target.file("held.bin")), *row.usersFile);
    else
        EXPECT_FALSE(boost::filesystem::exists(target.file("held.bin")));
}

INSTANTIATE_TEST_SUITE_P(Rows, CommandDownloadLeftoverTest, ::testing::ValuesIn(kLeftoverRows),
                         [](const ::testing::TestParamInfo<LeftoverRow>& info) {
                             return std::string(info.param.name);
                         });

// The user's tray program as a download in tray mode reaches it: every call
// recorded, the answers scripted.
class RecordingTransferTray : public CTrayTransferControl, public RecordedEvents {
public:
    void TrayTransferAllCancel(eTransferInfoType type) override
    {
        Record("allCancel " + std::to_string(type));
    }
    bool IsExistProcess(const std::wstring&) override { return running_.load(); }
    bool TrayTransferStart(const std::wstring& user, eTransferInfoType type, const std::string& id,
                           const std::wstring& params, const std::string& origin, const std::string&,
                           bool retry, std::int32_t retryCount, bool execute) override
    {
        Record("start " + WideToUtf8(user) + " " + std::to_string(type) + " " + id + " " +
               (params.empty() ? "-" : "params") + " " + origin + " " + std::to_string(retry) + " " +
               std::to_string(retryCount) + " " + std::to_string(execute));
        return accept_.load();
    }
    void TrayTransferPause(const std::wstring& user, eTransferInfoType type, const std::string& id) override
    {
        Record("pause " + WideToUtf8(user) + " " + std::to_string(type) + " " + id);
    }
    void TrayTransferCancel(const std::wstring& user, eTransferInfoType type, const std::string& id,
                            bool byCommand, bool stopRetry) override
    {
        Record("cancel " + WideToUtf8(user) + " " + std::to_string(type) + " " + id + " " +
               std::to_string(byCommand) + std::to_string(stopRetry));
    }
    bool AddDownloadFiles(const std::wstring& user, const std::string& id, const std::wstring& text) override
    {
        Record("add " + WideToUtf8(user) + " " + id + " " + WideToUtf8(text));
        return true;
    }
    std::vector<std::wstring> SendGetProxyUrlList(const std::wstring& user, const std::wstring& url) override
    {
        Record("proxies " + WideToUtf8(user) + " " + WideToUtf8(url));
        return {L"http://127.0.0.1:3128"};
    }

    std::atomic<bool> running_{true};
    std::atomic<bool> accept_{true};
};

// A download whose transfer the user's tray program runs.
class TrayDownloadJob : public CActivateDownloadTransferThread {
public:
    using CActivateDownloadTransferThread::CActivateDownloadTransferThread;
    ~TrayDownloadJob() override { StopCheckExistTrayThread(); }
    bool CheckUserPermission() override { return true; }
};

class TrayJobFactory : public CCommandJobFactory {
public:
    using CCommandJobFactory::CCommandJobFactory;
    std::shared_ptr<CCommandTransferJob>
    MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override
    {
        auto job = std::make_shared<TrayDownloadJob>(std::move(request), environment_);
        std::lock_guard<std::mutex> lock(mutex_);
        made_ = job;
        return job;
    }
    std::shared_ptr<TrayDownloadJob> Made()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return made_.lock();
    }
    CommandJobEnvironment environment_;

private:
    std::mutex mutex_;
    std::weak_ptr<TrayDownloadJob> made_;
};

class TrayModeDownloadTest : public CommandDownloadJobTest {
protected:
    void SetUp() override
    {
        trayControl = tray;
        CommandDownloadJobTest::SetUp();
    }
    std::shared_ptr<CTransferJobFactory> MakeFactory() override
    {
        factory = std::make_shared<TrayJobFactory>(environment);
        factory->environment_ = environment;
        return factory;
    }
    std::shared_ptr<CTransferDownloadInfo> TrayRequest(const std::string& id)
    {
        Serve("t.bin", 1000, 9);
        auto request = Request(id, "[" + Entry("t.bin", "t.bin") + "]");
        request->SetTrayUserName(L"alice");
        request->SetOrigin("https://127.0.0.1");
        request->SetMonitorServer(L"http://127.0.0.1:1/mft");
        return request;
    }
    ::testing::AssertionResult TrayHas(const std::string& event)
    {
        if (WaitUntil([&] { return tray->Has(event); }))
            return ::testing::AssertionSuccess();
        std::string seen;
        for (const std::string& one : tray->Events())
            seen += "\n  " + one;
        return ::testing::AssertionFailure() << "tray calls:" << seen;
    }
    // Nothing was downloaded and nothing reported by the agent itself.
    void ExpectNothingRanHere()
    {
        EXPECT_TRUE(callbacks.Requests().empty());
        for (const RecordedRequest& record : server.Records())
            EXPECT_NE(record.method, "GET") << record.target;
        EXPECT_FALSE(boost::filesystem::exists(target.file("t.bin")));
    }

    std::shared_ptr<RecordingTransferTray> tray = std::make_shared<RecordingTransferTray>();
    std::shared_ptr<TrayJobFactory> factory;
};

TEST_F(TrayModeDownloadTest, TheTrayRunsTheTransferAndIsToldOfFilesPauseAndCancel)
{
    auto request = TrayRequest("T");
    request->SetRetryTransferCount(2); // started again by the retry scheduler
    dispatcher->PushStartActivateDownloadTransfer(request);
    ASSERT_TRUE(TrayHas("start alice 2 T params https://127.0.0.1 0 2 0"));
    std::shared_ptr<TrayDownloadJob> job = factory->Made();
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->IsUserPermission());
    EXPECT_TRUE(job->IsRunning());
    EXPECT_EQ(outbox->started, std::vector<std::string>{"T"});

    // Added files go to the tray as the command's text, also without an
    // engine here; the proxy list is the tray's.
    WDocument files;
    files.SetArray();
    EXPECT_TRUE(dispatcher->AddDownloadFiles("T", files, true, L"{\"files\":[]}"));
    EXPECT_TRUE(tray->Has("add alice T {\"files\":[]}"));
    EXPECT_EQ(job->GetProxyUrlList(L"https://example.test/x"),
              std::vector<std::wstring>{L"http://127.0.0.1:3128"});
    EXPECT_TRUE(tray->Has("proxies alice https://example.test/x"));

    dispatcher->PushPauseActivateDownloadTransfer(request);
    ASSERT_TRUE(TrayHas("pause alice 2 T"));
    // The tray reports the pause; the job waits paused in the table.
    EXPECT_TRUE(dispatcher->DeliveryTransferPause(TRANSFER_INFO_TYPE_DOWNLOAD, "T"));
    EXPECT_FALSE(job->IsRunning());
    EXPECT_TRUE(dispatcher->HasActivateDownloadTransferId("T"));

    dispatcher->PushTerminateActivateDownloadTransfer(request, true, false);
    ASSERT_TRUE(TrayHas("cancel alice 2 T 10"));
    job.reset();
    // The tray's cancel report and the erase it asks for end the job; its
    // watch of the tray ends with it.
    EXPECT_TRUE(dispatcher->DeliveryTransferCancel(TRANSFER_INFO_TYPE_DOWNLOAD, "T", L""));
    dispatcher->PushEraseTransfer(request);
    ASSERT_TRUE(WaitUntil([&] { return !dispatcher->HasActivateDownloadTransferId("T"); }));
    EXPECT_TRUE(retry->pushed.empty());
    ExpectNothingRanHere();
}

TEST_F(TrayModeDownloadTest, AVanishedTrayHandsTheTransferToTheRetryScheduler)
{
    // Whether the tray took the transfer or refused it, a tray that is gone
    // ends the job in error.
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts);
        const std::string id = accepts ? "A" : "R";
        tray->accept_ = accepts;
        tray->running_ = true;
        dispatcher->PushStartActivateDownloadTransfer(TrayRequest(id));
        ASSERT_TRUE(WaitUntil([&] {
            auto job = factory->Made();
            return job && job->IsRunning() == accepts && job->IsUserPermission();
        }));
        EXPECT_TRUE(dispatcher->HasActivateDownloadTransferId(id));
        tray->running_ = false;
        ASSERT_TRUE(JobGone(id));
        std::lock_guard<std::mutex> lock(retry->mutex_);
        EXPECT_EQ(retry->pushed.back(), id);
    }
    ExpectNothingRanHere();
}

TEST(DownloadNamesTest, NumberedNames)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"report.pdf", L"report(2).pdf"}, {L"archive.tar.gz", L"archive.tar(2).gz"},
        {L".profile", L"(2).profile"},     {L"a.", L"a(2)."},
        {L"README", L"README(2)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberedFileName(c.first, 2), c.second) << c.first;
}

TEST(DownloadNamesTest, ATakenOrPartlyDownloadedOrReservedNameIsNotHandedOutAgain)
{
    TempDir folder;
    const std::wstring where = Utf8ToWide(folder.path());
    CDownloadNameRegistry names;
    WriteWholeFile(folder.file("report.pdf"), "x");
    WriteWholeFile(folder.file("report(1).pdf.tlv17"), "partial");
    EXPECT_EQ(names.FreeNumberedName(where, L"report.pdf"), L"report(2).pdf");

    // Two downloads of one name at once: the second sees the first's
    // reservation.
    std::wstring first, firstPartial, second, secondPartial;
    ASSERT_TRUE(names.ReserveNumberedName(where, L"new.bin", first, firstPartial));
    ASSERT_TRUE(names.ReserveNumberedName(where, L"new.bin", second, secondPartial));
    EXPECT_EQ(first, L"new.bin");
    EXPECT_EQ(second, L"new(1).bin");
    EXPECT_EQ(firstPartial.rfind(L"new.bin.tlv", 0), 0u);
    EXPECT_EQ(secondPartial.rfind(L"new(1).bin.tlv", 0), 0u);
    names.Release(AppendPath(where, firstPartial));
    EXPECT_EQ(names.FreeNumberedName(where, L"new.bin"), L"new.bin");

    // All 1000 partial names taken: none is handed out.
    for (int n = 0; n < 1000; ++n)
        WriteWholeFile(folder.file("full.bin.tlv" + std::to_string(n)), "");
    EXPECT_EQ(names.ReservePartialName(where, L"full.bin"), L"");
}

} // namespace
