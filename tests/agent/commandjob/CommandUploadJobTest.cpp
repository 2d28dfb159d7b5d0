// The command upload job run by a real dispatcher against the test transfer
// server, with callback and response receivers on 127.0.0.1, real stores in
// a temporary folder and recording fakes for the later services.
#include "agent/commandjob/ActivateTransferThread.h"
#include "common/json/JsonParse.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "tests/agent/commandjob/CommandJobFixture.h"
#include "tests/support/JobRetryCases.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/QueueStopHold.h"
#include "tests/support/QueuedFolderChecks.h"
#include "tests/support/TestGate.h"
#include "tests/support/WalkGated.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <condition_variable>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tolv::test;
using namespace tolv::test::commandjobs;

namespace {

class CommandUploadJobTest : public CommandJobTest {
protected:
    std::shared_ptr<CTransferInfo> Request(const std::string& id, const std::vector<std::string>& paths,
                                           const std::string& more = "")
    {
        std::string files;
        for (const std::string& path : paths)
            files += (files.empty() ? "" : ",") + JsonQuoted(path);
        return RequestOfElements(id, files, more);
    }

    // The same with the "files" elements as JSON text.
    std::shared_ptr<CTransferInfo> RequestOfElements(const std::string& id, const std::string& files,
                                                     const std::string& more)
    {
        const std::string json =
            "{\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files" + kScript)) +
            ",\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/up/info" + kScript)) +
            ",\"transferCompletedEvent\":{\"use\":true,\"url\":" +
            JsonQuoted(server.NarrowUrl("/up/done" + kScript)) + "}" +
            ",\"callbackURL\":" + JsonQuoted(WideToUtf8(callbacks.Url())) +
            ",\"callbackRequestBody\":" + JsonQuoted("{\"a\":1}") +
            ",\"responseServer\":" + JsonQuoted(WideToUtf8(responses.Url("/response"))) +
            ",\"sliceSize\":65536,\"sessionCount\":2,\"retryCount\":1,\"retryDelay\":1,\"files\":[" + files +
            "]" + more + "}";
        auto request = std::make_shared<CTransferInfo>(id);
        request->SetRequestParams(Utf8ToWide(json));
        EXPECT_TRUE(request->LoadFromParams());
        return request;
    }

    std::vector<std::string> ResponseActions()
    {
        std::vector<std::string> actions;
        for (const std::string& request : responses.Requests()) {
            const std::string body = BodyOf(request);
            actions.push_back(body.substr(0, body.find('&')));
        }
        return actions;
    }

    // Every source file arrived as it is (the server assembled each).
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

    // Starts the transfer, pauses it while its start report waits for the
    // stalling receiver, and waits until the paused run stored the request
    // as stop-retry.
    bool PauseInItsStart(const std::shared_ptr<CTransferInfo>& request, CallbackReceiver& stalling)
    {
        request->SetCallbackUrl(stalling.Url());
        dispatcher->PushStartActivateTransfer(request);
        if (!stalling.WaitForRequests(1))
            return false;
        dispatcher->PushPauseActivateTransfer(request);
        stalling.Release();
        return WaitUntil([&] {
            auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo(request->GetTransferId());
            return stored && stored->IsStopRetry();
        });
    }
};

TEST_F(CommandUploadJobTest, CompletesWithReportsInOrderAndLeavesNothingStored)
{
    const std::vector<std::string> paths = {MakeSource("empty.bin", 0, 1), MakeSource("one.bin", 1, 2),
                                            MakeSource("several.bin", 3 * 65536 + 10, 3)};
    auto request = Request("T", paths, ",\"callbackExecute\":\"/run me\"");
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(callbacks.WaitForRequests(2));
    ASSERT_TRUE(JobGone("T"));

    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The body is the form-escaped document alone, sent as JSON.
    EXPECT_EQ(bodies[0], "{\"a\":1,\"transferResult\":\"transferStart\",\"transferId\":\"T\"}");
    EXPECT_EQ(bodies[1].rfind(
                  "{\"a\":1,\"transferResult\":\"transferCompleted\",\"transferId\":\"T\",\"files\":[", 0),
              0u)
        << bodies[1];
    for (const std::string& path : paths)
        EXPECT_NE(bodies[1].find(path), std::string::npos) << path;
    EXPECT_TRUE(HasHeader(callbacks.Requests()[0], "Content-Type: application/json"));

    // Per-file forms (one per file) and status forms, never a result.
    std::size_t fileReports = 0;
    for (const std::string& action : ResponseActions()) {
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
    EXPECT_TRUE(retry->pushed.empty());
}

TEST_F(CommandUploadJobTest, ResultReportsAreTriedFiveTimesOnRedirectOrServerError)
{
    for (int status : {302, 500}) {
        SCOPED_TRACE(status);
        CallbackReceiver failing{{status}};
        const std::string id = "R" + std::to_string(status);
        auto request = Request(id, {MakeSource("r.bin", 100, 4)});
        request->SetCallbackUrl(failing.Url());
        // No retry delay: the tries follow one another (their pace is
        // CommandReportTest's).
        request->SetRetryDelay(0);
        dispatcher->PushStartActivateTransfer(request);
        ASSERT_TRUE(JobGone(id));
        const std::vector<std::string> received = failing.Requests();
        ASSERT_EQ(received.size(), 10u);
        for (std::size_t i = 0; i < received.size(); ++i)
            EXPECT_NE(BodyOf(received[i]).find(i < 5 ? "transferStart" : "transferCompleted"),
                      std::string::npos)
                << i;
    }
}

TEST_F(CommandUploadJobTest, ByCommandCancelReportsCancelAndRemovesTheStoredState)
{
    CallbackReceiver stalling{{0, 200}};
    auto request = Request("C", {MakeSource("c.bin", 200000, 5)});
    request->SetCallbackUrl(stalling.Url());
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(stalling.WaitForRequests(1)); // the engine waits in its start report
    dispatcher->PushTerminateActivateTransfer(request, true, false);
    stalling.Release();
    ASSERT_TRUE(JobGone("C"));
    const std::vector<std::string> received = stalling.Requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_NE(BodyOf(received[1]).find("\"transferResult\":\"transferCancel\""), std::string::npos);
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("C"));
    EXPECT_TRUE(retry->pushed.empty());
}

TEST_F(CommandUploadJobTest, OtherCancelKeepsTheStoredRequest)
{
    CallbackReceiver stalling{{0, 200}};
    auto request = Request("K", {MakeSource("k.bin", 200000, 6)});
    request->SetCallbackUrl(stalling.Url());
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(stalling.WaitForRequests(1));
    dispatcher->PushTerminateActivateTransfer(request, false, false);
    stalling.Release();
    ASSERT_TRUE(JobGone("K"));
    EXPECT_NE(BodyOf(stalling.Requests().back()).find("transferCancel"), std::string::npos);
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->HasTransferId("K"));
}

TEST_F(CommandUploadJobTest, ErrorStoresTheRequestAndHandsItToTheRetryScheduler)
{
    auto request = Request("E", {MakeSource("e.bin", 1000, 7)});
    // No server answers there: the start fails and is not retried.
    request->SetTransferServer(L"http://127.0.0.1:1/up/files");
    request->SetServerInfoUrl(L"http://127.0.0.1:1/up/info");
    request->SetRetryCount(0);
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(JobGone("E"));
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find("\"transferResult\":\"transferError\""), std::string::npos) << bodies.back();
    EXPECT_TRUE(CTransferInfoDBManager::Instance()->HasTransferId("E"));
    std::lock_guard<std::mutex> lock(retry->mutex_);
    EXPECT_EQ(retry->pushed, std::vector<std::string>{"E"});
}

TEST_F(CommandUploadJobTest, PauseAndResumeOnTheSameJobDeliverEveryFile)
{
    CallbackReceiver stalling{{0, 200}};
    auto request = Request("P", {MakeSource("p1.bin", 300000, 8), MakeSource("p2.bin", 70000, 9)});
    ASSERT_TRUE(PauseInItsStart(request, stalling));
    EXPECT_TRUE(dispatcher->HasActivateTransferId("P"));
    for (const std::string& event : link->Events())
        EXPECT_NE(event, "erase P");

    dispatcher->PushResumeActivateTransfer(request);
    ASSERT_TRUE(JobGone("P"));
    EXPECT_NE(BodyOf(stalling.Requests().back()).find("transferCompleted"), std::string::npos);
    ExpectFilesArrived("P");
}

TEST_F(CommandUploadJobTest, ResumeAfterAgentRestartIsRebuiltFromTheStoredRequest)
{
    CallbackReceiver stalling{{0, 200}};
    auto request = Request("A", {MakeSource("a.bin", 150000, 10)});
    ASSERT_TRUE(PauseInItsStart(request, stalling));
    StopDispatcher();
    StartDispatcher();
    // The resume names only the id; the request comes from the store, as the
    // command gave it (its callback URL among it).
    dispatcher->PushResumeActivateTransfer(std::make_shared<CTransferInfo>("A"));
    ASSERT_TRUE(JobGone("A"));
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find("\"transferResult\":\"transferCompleted\""), std::string::npos);
    ExpectFilesArrived("A");
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("A"));
}

TEST_F(CommandUploadJobTest, CompressedUploadSendsOneArchiveAndDeletesIt)
{
    const std::string folder = source.file("photos");
    boost::filesystem::create_directories(folder + "/sub/empty");
    WriteWholeFile(folder + "/a.jpg", "first");
    WriteWholeFile(folder + "/sub/b.jpg", std::string(100000, 'b'));
    auto request = Request("Z", {folder}, ",\"isCompress\":true");
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(JobGone("Z"));
    std::string archiveId;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "Z" && event.verb == "getFileInfo")
            archiveId = event.fileId;
    ASSERT_FALSE(archiveId.empty());
    const std::string archive = database.file("uploaded.zip");
    WriteWholeFile(archive, ReadWholeFile(server.UploadOutput("Z", archiveId)));
    const std::string listing = database.file("listing.txt");
    ASSERT_EQ(std::system(("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                           "assert z.testzip() is None; print(sorted(z.namelist()))\" " +
                           archive + " > " + listing)
                              .c_str()),
              0);
    EXPECT_EQ(ReadWholeFile(listing), "['a.jpg', 'sub/b.jpg', 'sub/empty/']\n");
    // The archive is gone from the transfer's folder.
    const boost::filesystem::path compress(database.file("compress"));
    EXPECT_TRUE(!boost::filesystem::exists(compress) || boost::filesystem::is_empty(compress));
    EXPECT_NE(CallbackBodies().back().find("\"isVirtualFile\":true"), std::string::npos);
}

TEST_F(CommandUploadJobTest, MergeTransferSendsItsFilesAsOneRecord)
{
    auto request =
        Request("M", {MakeSource("m1.bin", 1000, 21), MakeSource("m2.bin", 70000, 22)}, ",\"isMerge\":true");
    ASSERT_TRUE(request->IsMergeTransfer());
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(JobGone("M"));
    EXPECT_NE(CallbackBodies().back().find("\"transferResult\":\"transferCompleted\""), std::string::npos);
    std::size_t registrations = 0;
    for (const UploadEvent& event : server.UploadEvents())
        registrations += event.transferId == "M" && event.verb == "getFileInfo";
    EXPECT_EQ(registrations, 1u);
    for (const auto& entry : contents)
        EXPECT_TRUE(ReadWholeFile(tolv::testserver::MemberPath(server.stateFolder(), "M", "M", "",
                                                               entry.first)) == entry.second)
            << entry.first;
}

// A request of many files with others mixed in that are left out (excluded
// by name, missing, a FIFO, a regular file nobody can read, an element that
// is no path): the merge holds every other file and nothing else, and an
// excluded file is never read.
TEST_F(CommandUploadJobTest, ManyFilesWithLeftOutOnesMixedInMergeExactlyTheOthers)
{
    ASSERT_EQ(::mkfifo(source.file("pipe").c_str(), 0600), 0);
    std::string files;
    const auto add = [&files](const std::string& element) { files += (files.empty() ? "" : ",") + element; };
    std::vector<std::string> excluded;
    for (unsigned i = 0; i < 150; ++i) {
        const std::string name = "m" + std::to_string(i) + (i % 9 == 4 ? ".skip" : ".bin");
        const std::string path = MakeSource(name, 100 + i, 40 + i);
        if (i % 9 == 4) {
            contents.erase(name);
            excluded.push_back(path);
        }
        add(i % 2 ? JsonQuoted(path)
                  : "{\"filePath\":" + JsonQuoted(path) + ",\"rowID\":\"r" + std::to_string(i) + "\"}");
        switch (i) {
        case 10:
            add(JsonQuoted(source.file("missing.bin")));
            break;
        case 30:
            add(JsonQuoted(source.file("pipe")));
            break;
        case 50:
            add(JsonQuoted("/proc/self/mem"));
            break;
        case 70:
            add("7");
            break;
        default:
            break;
        }
    }
    // Read long ago but written since: a read of it would move its access time.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    for (const std::string& path : excluded)
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

    auto request = RequestOfElements(
        "L", files, ",\"isMerge\":true,\"send-filetype\":\"name\",\"send-filetype-cus\":\"\\\\.bin$\"");
    dispatcher->PushStartActivateTransfer(request);
    ASSERT_TRUE(JobGone("L"));
    EXPECT_NE(CallbackBodies().back().find("\"transferResult\":\"transferCompleted\""), std::string::npos);
    ASSERT_GT(contents.size(), 100u);
    for (const auto& entry : contents)
        EXPECT_TRUE(ReadWholeFile(tolv::testserver::MemberPath(server.stateFolder(), "L", "L", "",
                                                               entry.first)) == entry.second)
            << entry.first;
    const boost::filesystem::path members =
        boost::filesystem::path(tolv::testserver::MemberPath(server.stateFolder(), "L", "L", "", "x"))
            .parent_path();
    std::size_t count = 0;
    for (boost::filesystem::directory_iterator it(members), end; it != end; ++it)
        ++count;
    EXPECT_EQ(count, contents.size());
    for (const std::string& path : excluded) {
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_atim.tv_sec, 1000000000) << path;
    }
}

TEST_F(CommandUploadJobTest, ByCommandCancelOfARetryHeldTransferFilesOneCancelReport)
{
    auto held = Request("H", {});
    held->SetMonitorServer(L"http://127.0.0.1:1/mft");
    {
        std::lock_guard<std::mutex> lock(retry->mutex_);
        retry->held["H"] = held;
    }
    dispatcher->PushTerminateActivateTransfer(std::make_shared<CTransferInfo>("H"), true, false);
    ASSERT_TRUE(WaitUntil([&] { return !outbox->Records().empty(); }));
    dispatcher->PushAllTerminateActivateTransfer();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(retry->mutex_);
        return !retry->removed.empty();
    }));
    const auto records = outbox->Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]->GetTransferId(), "H");
    EXPECT_EQ(records[0]->GetAction(), MFT_ACTION_TRANSFER_STATUS_CANCEL);
    auto status = std::dynamic_pointer_cast<CMFTTransferStatusInfo>(records[0]);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->GetTransferStatus(), TRANSFER_STATE_CANCEL);
}

// ---- the job alone ----

boost::posix_time::ptime g_localNow;
boost::posix_time::ptime LocalNow()
{
    return g_localNow;
}

class JobAloneTest : public CommandUploadJobTest {
protected:
    std::shared_ptr<CActivateTransferThread> Job(const std::string& id)
    {
        return std::make_shared<CActivateTransferThread>(Request(id, {}), environment);
    }
};

TEST_F(JobAloneTest, ErrorConfirmationsCountRetriesAsBothProgramsDo)
{
    std::shared_ptr<CTransferInfo> request;
    std::shared_ptr<CActivateTransferThread> job;
    int made = 0;
    JobRetryDriver driver;
    driver.newJob = [&] {
        request = Request("N" + std::to_string(made++), {});
        job = std::make_shared<CActivateTransferThread>(request, environment);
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

TEST_F(JobAloneTest, StopRetryIsStoredBeforeTheEngineIsTold)
{
    auto job = Job("S");
    job->Terminate(false, false, true);
    auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo("S");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRetryTransferCount(), 999999);
    EXPECT_TRUE(stored->IsStopRetry());
}

TEST_F(JobAloneTest, StoredRowsAreWalkedInPagesInStoredOrder)
{
    auto job = Job("W");
    ASSERT_TRUE(CTransferInfoDBManager::Instance()->CreateUploadFileInfoTable("W"));
    constexpr int kRows = 2500;
    for (int i = 0; i < kRows; ++i) {
        auto file = std::make_shared<CUploadFileInfo>();
        file->SetUniqueId("id-" + std::to_string(i));
        file->SetFileName(L"f" + std::to_wstring(i));
        file->SetFilePath(L"/data/f" + std::to_wstring(i));
        ASSERT_TRUE(job->InsertFileInfoDB(file));
    }
    WDocument list;
    ASSERT_TRUE(ParseJson(list, job->GetTransferCompletedFileInfo()));
    ASSERT_TRUE(list.IsArray());
    ASSERT_EQ(list.Size(), static_cast<rapidjson::SizeType>(kRows));
    for (int i : {0, 999, 1000, 1999, 2000, 2499})
        EXPECT_EQ(JsonValueToWideString(JsonMember(list[i], L"fileName"), L""), L"f" + std::to_wstring(i))
            << i;
}

TEST_F(JobAloneTest, AStartNoticeThatFailsFiveTimesIsKeptForLater)
{
    CallbackReceiver relayTarget{{500}};
    auto request = Request("V", {},
                           ",\"fileListUrl\":" + JsonQuoted(WideToUtf8(relayTarget.Url("/list"))) +
                               ",\"targetDeviceId\":\"dev\"");
    CActivateTransferThread job(request, environment);
    job.MakePropertyData();
    job.SendStartRelayDownload();
    EXPECT_EQ(relayTarget.Requests().size(), 5u);
    EXPECT_FALSE(request->IsSentFileInfoList());
    EXPECT_EQ(relay->Events(),
              std::vector<std::string>{"pending V {\"transferId\":\"V\",\"targetDeviceId\":\"dev\"} timed"});

    // Delivered once, never sent again in a later run.
    CallbackReceiver answering{{200}};
    request->SetFileListUrl(answering.Url("/list"));
    job.SendStartRelayDownload();
    job.SendStartRelayDownload();
    EXPECT_EQ(answering.Requests().size(), 1u);
    EXPECT_TRUE(request->IsSentFileInfoList());
}

TEST_F(JobAloneTest, ASafeRelayFileListThatIsNotDeliveredIsKeptOnce)
{
    CallbackReceiver relayTarget{{500}};
    auto request = Request("Y", {},
                           ",\"safeRelayTransfer\":true,\"targetDeviceId\":\"dev\",\"fileListUrl\":" +
                               JsonQuoted(WideToUtf8(relayTarget.Url("/list"))));
    CActivateTransferThread job(request, environment);
    job.MakePropertyData();
    job.TransferCompleted(std::make_shared<CFileInfoList>());
    EXPECT_EQ(relayTarget.Requests().size(), 5u);
    std::size_t pending = 0;
    for (const std::string& event : relay->Events())
        pending += event == "pending Y {\"transferId\":\"Y\",\"targetDeviceId\":\"dev\",\"files\":[]} timed";
    EXPECT_EQ(pending, 1u);
    EXPECT_NE(CallbackBodies().back().find("\"transferResult\":\"transferCompleted\""), std::string::npos);
}

TEST_F(JobAloneTest, AStatusTickBeforeTheEngineReportsZeros)
{
    CActivateTransferThread job(Request("Z0", {}), environment);
    job.MakePropertyData();
    job.TransferStatus(nullptr);
    ASSERT_EQ(responses.Requests().size(), 1u);
    EXPECT_EQ(BodyOf(responses.Requests()[0]),
              "_action=transferStatus&_param={\"transferBytes\":0,\"totalBytes\":0,\"transferSpeed\":0,"
              "\"totalFileCount\":0,\"transferCompletedFileCount\":0}");
}

// Holds the run inside its file list until the test lets it go.
class GatedJob : public CActivateTransferThread {
public:
    using CActivateTransferThread::CActivateTransferThread;
    bool MakeFileList(const WValue& files, bool endOfFiles) override
    {
        gate.Pass();
        return CActivateTransferThread::MakeFileList(files, endOfFiles);
    }
    void Open() { gate.Open(); }
    bool WaitEntered() { return gate.WaitEntered(); }
    tolv::test::TestGate gate;
};

// Starts the paused job again, resumed as a retry, and waits for that run to
// end; false, with the run stopped, when it did not end within the bound.
bool RunAgainToItsEnd(CActivateTransferThread& job)
{
    job.IsRetryTransfer(true);
    job.IsResume(true);
    if (!job.Run())
        return false;
    const bool ended = WaitUntil([&] { return !job.IsRunning(); });
    if (!ended)
        job.Terminate(false, false, false);
    job.join();
    return ended;
}

TEST_F(JobAloneTest, APauseBeforeTheEngineEndsThePausedRunWithTheRequestKept)
{
    link->Target(nullptr);
    auto job = std::make_shared<GatedJob>(Request("G", {MakeSource("g.bin", 10, 11)}), environment);
    ASSERT_TRUE(job->Run());
    ASSERT_TRUE(job->WaitEntered());
    job->Terminate(true, false, false);
    job->Open();
    job->join();
    EXPECT_TRUE(job->IsPause());
    EXPECT_FALSE(job->IsRunning());
    EXPECT_TRUE(link->Events().empty());
    auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo("G");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->IsStopRetry());
    EXPECT_TRUE(callbacks.Requests().empty());

    // Started again on the same job, the run lists what the pause kept the
    // first from listing, and sends it.
    ASSERT_TRUE(RunAgainToItsEnd(*job)) << "the run started again waited for files that never came";
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_FALSE(bodies.empty());
    EXPECT_NE(bodies.back().find("\"transferResult\":\"transferCompleted\""), std::string::npos)
        << bodies.back();
    ExpectFilesArrived("G");
}

// The gated walk, showing the job's queue of announced folders.
class WalkGatedJob : public tolv::test::WalkGated<CActivateTransferThread> {
public:
    using WalkGated::WalkGated;
    std::shared_ptr<CAdditionFileInfoQueue> AnnouncedFolders() const { return m_additionFileInfoQueue; }
};

// A pause while the producer walks the first of two announced folders (its
// one file is left out), the producer seeing its queue stop before its own
// stop flag (the pause is held between the two until the producer, let go,
// has marked the list as having all its files): the paused run completes
// nothing, and the run started again on the kept list still sends the second
// folder, left queued. Each file on its own (every listed file sent before
// the pause), and all merged into one record (whose open slice a stop must
// not take for the last).
TEST_F(JobAloneTest, ARunStartedAgainSendsTheFolderAPauseLeftQueued)
{
    link->Target(nullptr);
    for (const bool merge : {false, true}) {
        SCOPED_TRACE(merge ? "merged" : "file by file");
        const std::string id = merge ? "QM" : "Q";
        boost::filesystem::create_directories(source.file(id + "/first"));
        boost::filesystem::create_directories(source.file(id + "/second"));
        const std::string x = MakeSource(id + "/x.bin", 1000, 12);
        MakeSource(id + "/first/skipped.bin", 3000, 13);
        const std::string b = MakeSource(id + "/second/b1.bin", 2000, 14);
        auto request = Request(id, {x, source.file(id + "/first"), source.file(id + "/second")},
                               merge ? ",\"isMerge\":true" : "");
        auto job = std::make_shared<WalkGatedJob>(L"skipped.bin", request, environment);
        ASSERT_TRUE(job->Run());
        ASSERT_TRUE(job->WaitEntered());
        // A merge sends its members' slice only once it is full or the last.
        if (!merge) {
            ASSERT_TRUE(WaitUntil([&] { return server.FileSent(id, "x.bin"); }));
        }
        const std::shared_ptr<CAdditionFileInfoQueue> queue = job->AnnouncedFolders();
        const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
        ASSERT_TRUE(queue && list);
        QueueStopHold hold(queue, list, [job = job.get()] { job->Open(); });
        job->Terminate(true, false, false);
        ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
        // Its thread still stores the request after that.
        job->join();
        ASSERT_TRUE(hold.Release());
        // The second folder and the end of the announced files are still queued.
        EXPECT_EQ(queue->Count(), 2);
        // A stop is no end of the files: the paused run ended as paused.
        EXPECT_EQ(server.CompleteReports(id), 0u);

        ASSERT_TRUE(RunAgainToItsEnd(*job)) << "the run started again did not end";
        const std::vector<std::string> bodies = CallbackBodies();
        ASSERT_FALSE(bodies.empty());
        ExpectTheQueuedFolderArrived(server, id, merge, bodies.back(), x, b);
    }
}

TEST_F(JobAloneTest, ACancelBeforeTheEngineEndsWithoutReportAndErases)
{
    link->Target(nullptr);
    auto job = std::make_shared<GatedJob>(Request("X", {MakeSource("x.bin", 10, 12)}), environment);
    ASSERT_TRUE(job->Run());
    ASSERT_TRUE(job->WaitEntered());
    job->Terminate(false, false, false);
    job->Open();
    job->join();
    EXPECT_EQ(link->Events(), std::vector<std::string>{"erase X"});
    EXPECT_TRUE(callbacks.Requests().empty());
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("X"));
}

// Runs a step of the test when the run starts its monitoring sender: after
// the run's last terminate check, before its engine is kept.
class HookedOutbox : public RecordingOutbox {
public:
    bool RunMftTransferThread(const std::string& id) override
    {
        if (hook)
            hook();
        return RecordingOutbox::RunMftTransferThread(id);
    }
    std::function<void()> hook;
};

TEST_F(JobAloneTest, ATerminateJustBeforeTheEngineIsKeptEndsTheRunWithoutIt)
{
    link->Target(nullptr);
    auto hooked = std::make_shared<HookedOutbox>();
    environment.monitoring = hooked;
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause);
        const std::string id = pause ? "PJ" : "CJ";
        auto request = Request(id, {MakeSource(id + ".bin", 10, 13)});
        request->SetMonitorServer(L"http://127.0.0.1:1/mft");
        auto job = std::make_shared<CActivateTransferThread>(request, environment);
        hooked->hook = [&job, pause] { job->Terminate(pause, false, false); };
        ASSERT_TRUE(job->Run());
        job->join();
        hooked->hook = nullptr;
        EXPECT_FALSE(job->IsRunning());
        EXPECT_TRUE(link->Has("erase " + id) != pause);
        auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo(id);
        EXPECT_EQ(stored && stored->IsStopRetry(), pause);
    }
    // No engine ran: no start report, nothing reached the server.
    EXPECT_TRUE(callbacks.Requests().empty());
    EXPECT_TRUE(server.UploadEvents().empty());
}

TEST_F(JobAloneTest, DateFoldersAndSettingsFromTheRequest)
{
    boost::posix_time::ptime& now = g_localNow;
    now = boost::posix_time::time_from_string("2026-03-04 23:59:59");
    CTolvClock::SetLocalSource(LocalNow);
    auto request = Request("D", {}, ",\"savepath\":\"/save\",\"customHeader\":[1],\"useProxy\":false");
    request->SetTargetSubMode(L"datefolder");
    CActivateTransferThread job(request, environment);
    job.MakePropertyData();
    EXPECT_EQ(request->GetDataSubDir(), L"20260304");
    now += boost::posix_time::seconds(2);
    job.MakePropertyData();
    EXPECT_EQ(request->GetDataSubDir(), L"20260304"); // kept after midnight
    EXPECT_EQ(job.GetPropertyData()->GetServerInfoUrl(0), request->GetServerInfoUrl());
    // Without a server info URL the transfer server answers for it.
    auto without = Request("D1", {});
    without->SetServerInfoUrl(L"");
    CActivateTransferThread serverOnly(without, environment);
    serverOnly.MakePropertyData();
    EXPECT_EQ(serverOnly.GetPropertyData()->GetServerInfoUrl(0), without->GetTransferServer());

    auto dated = Request("D2", {});
    dated->SetTargetSubMode(L"date");
    dated->SetInputDir(L"-in");
    CActivateTransferThread other(dated, environment);
    other.MakePropertyData();
    EXPECT_EQ(dated->GetDataSubDir(), L"20260305-in");
    CTolvClock::SetLocalSource(nullptr);
}

} // namespace
