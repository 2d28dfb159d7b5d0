// The tray's download job under the tray's transfer manager: files from the
// test transfer server into a folder of the test, progress in real stores,
// callback reports to a receiver on 127.0.0.1 and the agent's posts to the
// test server standing in for the agent.

#include "tests/support/JobRetryCases.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/WaitUntil.h"
#include "tray/jobs/TrayDownloadThread.h"

#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadJobReports.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/records/TransferDownloadInfo.h"
#include "tray/app/TrayProcess.h"
#include "tray/transfer/TransferManager.h"

#include "tests/support/CallbackReceiver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <thread>

namespace tolv::test::traydownload {

namespace fs = boost::filesystem;

// A job whose engine is never started: for the parts tested one by one.
class StillJob : public CDownloadThread {
public:
    using CDownloadThread::CDownloadThread;
    using CDownloadThread::ExecuteTransferThread;
};

// Runs the real transfer manager and store in the test's process, with temporary folders and a
// local server around them. The manager, the store, the process object and the configuration are
// shared by the whole process, so TearDown has to free each one, or the next test would find
// values of this one.
class TrayDownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        // Launch values, store path and job factory are all in place before the manager is first
        // asked for below.
        TrayLaunchValues launch;
        launch.agentFolder = agent.wpath();
        launch.databaseFolder = database.wpath();
        // The agent's port is that of the test server, so posts meant for the agent land among the
        // server's records, where AgentActions finds them.
        launch.httpPort = server.port();
        CTrayProcess::Instance()->SetLaunchValues(launch);
        CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
        CTransferInfoDBManager::Instance()->CreateTable();
        CTransferManager::SetJobFactory(
            [](const std::shared_ptr<CTransferBaseInfo>& request, const std::wstring& agentFolder,
               const std::wstring& dataFolder) -> std::shared_ptr<CTrayTransferJob> {
                // The class and the type stored in the request must both say download; for
                // anything else the factory answers null and no job is made.
                auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(request);
                if (!download || request->GetTransferInfoType() != TRANSFER_INFO_TYPE_DOWNLOAD)
                    return nullptr;
                return std::make_shared<CDownloadThread>(download, agentFolder, dataFolder);
            });
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
        ASSERT_TRUE(manager->CreateMftDB(database.path()));
    }
    void TearDown() override
    {
        // Jobs that a failed test left running are cancelled first. Then the fixture's own
        // reference goes, since it would keep the manager alive beyond FreeInstance.
        manager->CancelAllDownloadThread();
        manager.reset();
        CTransferManager::FreeInstance();
        // The factory is a static setting, and one test installs a lambda that refers to its local
        // variables, so it must not outlive the test.
        CTransferManager::SetJobFactory(nullptr);
        CTrayProcess::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CTolvagentConfig::FreeInstance();
    }

    // Puts a file of pseudo-random bytes under the server's root and remembers the content by name
    // for the later comparison. The same seed and size give the same bytes in every run.
    std::string Serve(const std::string& name, std::size_t size, unsigned seed)
    {
        std::string content(size, '\0');
        unsigned value = seed;
        for (char& c : content) {
            value = value * 1103515245u + 12345u;
            // Takes the bits from 16 upwards: in a generator of this kind the lowest bits repeat
            // after a few steps, and slices swapped or written twice could then look alike.
            c = static_cast<char>(value >> 16);
        }
        WriteWholeFile(server.root().file(name), content);
        contents[name] = content;
        return name;
    }
    // One element of the request's "files" array. The served name may carry a query, as in
    // "p.bin?slice.delay=1000". The text in more is pasted in as it is, so it must begin with a
    // comma.
    std::string Entry(const std::string& served, const std::string& name, const std::string& more = "")
    {
        return "{\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/" + served)) +
               ",\"printFileName\":" + JsonQuoted(name) + more + "}";
    }
    // more (",\"key\":value...") comes first: its members win over the
    // defaults of the same name.
    std::wstring Params(const std::string& files, const std::string& more = "")
    {
        // substr(1) takes the leading comma off and a new one follows the text, so
        // ",\"retryDelay\":0" becomes "{\"retryDelay\":0,\"serverInfoUrl\":...". The files text is
        // pasted unquoted, which lets a test pass "{}" where an array belongs. With slices of
        // 65536 bytes, a file of 300000 bytes takes five: four full ones and 37856 bytes.
        return Utf8ToWide("{" + (more.empty() ? std::string() : more.substr(1) + ",") +
                          "\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/info")) +
                          ",\"rootpath\":" + JsonQuoted(target.path()) +
                          ",\"callbackURL\":" + JsonQuoted(WideToUtf8(callbacks.Url())) +
                          ",\"callbackRequestBody\":" + JsonQuoted("{\"a\":1}") +
                          ",\"sliceSize\":65536,\"sessionCount\":2" + ",\"files\":" + files + "}");
    }
    // Parses the parameters without starting anything, for tests that build a job by hand or hand
    // the same text to the manager twice.
    std::shared_ptr<CTransferDownloadInfo> Request(const std::string& id, const std::string& files,
                                                   const std::string& more = "")
    {
        auto request = std::make_shared<CTransferDownloadInfo>(id);
        request->SetRequestParams(Params(files, more));
        EXPECT_TRUE(request->LoadFromParams());
        return request;
    }
    // Covers the fixture's own receiver; reports to a receiver made inside a test do not show up
    // here.
    std::vector<std::string> CallbackBodies()
    {
        std::vector<std::string> bodies;
        for (const std::string& request : callbacks.Requests())
            bodies.push_back(BodyOf(request));
        return bodies;
    }
    // The "_action" of every post the agent (the test server) received.
    std::vector<std::string> AgentActions()
    {
        std::vector<std::string> actions;
        // The server's records also hold the download requests themselves, so the path picks out
        // the agent's posts, and the action is read from their form parts.
        for (const RecordedRequest& request : server.Records())
            if (request.path.find("trayTransferResult") != std::string::npos)
                for (const RecordedPart& part : request.parts)
                    if (part.name == "_action")
                        actions.push_back(part.value);
        return actions;
    }
    bool HasAgentAction(const std::string& action)
    {
        const std::vector<std::string> actions = AgentActions();
        return std::find(actions.begin(), actions.end(), action) != actions.end();
    }

    // Pauses the job while its start report waits at the stalling
    // receiver: the pause is asked on a thread of its own (it waits for the
    // engine's start step), and the report is let go only once the job
    // took the stop; the served file answers late besides.
    std::shared_ptr<CTrayTransferJob> PauseInItsStart(const std::string& id, CallbackReceiver& stalling)
    {
        // Once the receiver has the report and holds back its answer, the job is pinned in its
        // start step. Null is returned for every step that fails, so the caller needs a single
        // check.
        if (!stalling.WaitForRequests(1))
            return nullptr;
        std::shared_ptr<CTrayTransferJob> job = manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, id);
        // Covers a missing job as well: casting a null pointer gives null again.
        auto download = std::dynamic_pointer_cast<CDownloadThread>(job);
        if (!download)
            return nullptr;
        std::thread pause([&] { manager->PauseTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, id); });
        // The outcome is kept and judged later, because the report must be released and the thread
        // joined in either case. Returning here would destroy a joinable std::thread, which ends
        // the program.
        const bool stopped = WaitUntil([&] { return download->IsTerminate(); });
        stalling.Release();
        pause.join();
        // The pause flag alone is not enough: the caller goes on to resume or cancel the job, so
        // its run must have ended too.
        if (!stopped || !WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }))
            return nullptr;
        return job;
    }

    // The folders are declared ahead of the server and the manager and are therefore destroyed
    // after them.
    TempDir agent;
    TempDir database;
    TempDir target;
    TransferTestServer server;
    CallbackReceiver callbacks{{200}};
    std::shared_ptr<CTransferManager> manager;
    // What Serve wrote, by served name. Looking up a name that was not served adds an empty entry,
    // so Serve has to come first.
    std::map<std::string, std::string> contents;
};

// Takes one download through the manager from start to end, with a file of known size and one
// without, and then looks at everything it may leave behind: files, reports, the stored row and
// partial files.
TEST_F(TrayDownloadJobTest, DownloadsEveryFileReportsStartAndEndAndLeavesNoState)
{
    Serve("a.bin", 300000, 1);
    Serve("b.txt", 5000, 2);
    // b.txt has no size: the job asks the server with a HEAD.
    const std::string files =
        "[" + Entry("a.bin", "a.bin", ",\"fileSize\":300000,\"fileId\":\"f1\",\"rowID\":\"7\"") + "," +
        Entry("b.txt", "b.txt", ",\"subFolder\":\"x\\\\y\"") + "]";
    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, "D", Params(files), false, 0, "", "", false));
    // The manager lets go of a finished job, so its absence marks the end. The checks below read
    // the reports without further waiting and rely on their having been sent by then.
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "D"); }));

    // Comparing inside EXPECT_TRUE keeps 300000 binary bytes out of the message when the check
    // fails.
    EXPECT_TRUE(ReadWholeFile(target.file("a.bin")) == contents["a.bin"]);
    // The request names the subfolder with a backslash, x\y; on disk it has to become two folder
    // levels.
    EXPECT_TRUE(ReadWholeFile(target.file("x/y/b.txt")) == contents["b.txt"]);
    const std::vector<std::string> bodies = CallbackBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], "{\"a\":1,\"transferResult\":\"transferStart\",\"transferId\":\"D\"}");
    // rfind with position 0 can match at the very start and nowhere else, so this tests the
    // beginning of the text. The file entries that follow are checked by parts.
    EXPECT_EQ(bodies[1].rfind(
                  "{\"a\":1,\"transferResult\":\"transferCompleted\",\"transferId\":\"D\",\"files\":[", 0),
              0u)
        << bodies[1];
    EXPECT_NE(bodies[1].find("\"rowID\":\"7\",\"fileId\":\"f1\""), std::string::npos) << bodies[1];
    EXPECT_FALSE(CTransferInfoDBManager::Instance()->HasTransferId("D"));
    // The agent hears only of the erase.
    EXPECT_EQ(AgentActions(), std::vector<std::string>{"eraseTransferThread"});
    // Names of partial files contain ".tlv"; none may remain at any depth below the target.
    for (fs::recursive_directory_iterator it(target.path()), end; it != end; ++it)
        EXPECT_EQ(it->path().string().find(".tlv"), std::string::npos) << it->path();
}

// Pauses a job during its start, checks what the manager, the agent and the store know of it, and
// starts the same id again with the same parameters.
TEST_F(TrayDownloadJobTest, PausedJobStaysIdleAndResumesOnTheSameObject)
{
    Serve("p.bin", 200000, 5);
    // The first answer, 0, holds the report back until Release is called; the next report gets
    // 200.
    CallbackReceiver stalling({0, 200});
    // Goes through more, so this address wins over the fixture's receiver and the start report
    // reaches the stalling one.
    const std::string more = ",\"callbackURL\":" + JsonQuoted(WideToUtf8(stalling.Url()));
    auto request =
        Request("P", "[" + Entry("p.bin?slice.delay=1000", "p.bin", ",\"fileSize\":200000") + "]", more);
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, "P", request->GetRequestParamse(), false,
                                       0, "", "", false));
    std::shared_ptr<CTrayTransferJob> job = PauseInItsStart("P", stalling);
    ASSERT_TRUE(job);
    // The wait inside PauseInItsStart covers the state of the job, not the post to the agent, so
    // that is waited for separately.
    ASSERT_TRUE(WaitUntil([&] { return HasAgentAction("resultPause"); }));
    // Compares the pointers: the paused job must still be the very object, not a new one under the
    // same id.
    EXPECT_EQ(manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "P"), job);
    auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo("P");
    ASSERT_TRUE(stored);
    // The stored row has to say that retrying is stopped, matching a pause that was asked for
    // rather than a failure.
    EXPECT_TRUE(stored->IsStopRetry());

    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, "P", request->GetRequestParamse(), false,
                                       0, "", "", false));
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "P"); }));
    EXPECT_TRUE(ReadWholeFile(target.file("p.bin")) == contents["p.bin"]);
    // The pointer was taken before the second start, so the resume flag on its request shows that
    // the second start went to this object.
    EXPECT_TRUE(job->GetTransferInfo()->GetResume());
}

// Pauses a job in the same way, then ends it twice: once without the command flag, which must
// leave it with the manager, and once by a cancel command, which must remove it.
TEST_F(TrayDownloadJobTest, CancelByCommandOfAPausedJobStoresTheCancelReportAndErases)
{
    Serve("c.bin", 100000, 6);
    CallbackReceiver stalling({0, 200});
    // The monitor server is given as port 9 of this machine, where nothing is expected to listen.
    // The property data checked at the end has to be there although the job is gone.
    const std::string more = ",\"callbackURL\":" + JsonQuoted(WideToUtf8(stalling.Url())) +
                             ",\"monitorServer\":\"http://127.0.0.1:9/mft\"";
    auto request =
        Request("C", "[" + Entry("c.bin?slice.delay=1000", "c.bin", ",\"fileSize\":100000") + "]", more);
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, "C", request->GetRequestParamse(), false,
                                       0, "", "", false));
    std::shared_ptr<CTrayTransferJob> job = PauseInItsStart("C", stalling);
    ASSERT_TRUE(job);

    // Without the command flag the idle job stays.
    job->Terminate(false, false, false);
    // The idle job must survive this call, or the cancel command below would have nothing left to
    // act on.
    EXPECT_EQ(manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "C"), job);
    ASSERT_TRUE(manager->CancelTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, "C", true, true));
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "C"); }));
    // A completed download leaves no stored row; a cancelled one keeps its property data and its
    // row. The row carries the retry count 999999 and the mark that stops retrying.
    EXPECT_TRUE(manager->ExistPropertyData("C"));
    auto stored = CTransferInfoDBManager::Instance()->GetTransferInfo("C");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->GetRetryTransferCount(), 999999);
    EXPECT_TRUE(stored->IsStopRetry());
}

// Builds the settings of an unstarted job from a property file and a request and checks which of
// the two decides for each value.
TEST_F(TrayDownloadJobTest, SettingsComeFromThePropertyFileThenTheRequest)
{
    struct Case {
        const char* property; // property.conf, empty for none
        std::string request;
        bool proxy;
        std::uint64_t sliceSize;
        const char* type;
    };
    // Read from a default-built settings object, so the last row follows the default if that ever
    // changes.
    const std::uint64_t fallback = CPropertyDataBase().GetDownloadSliceSize();
    // useProxy ends up true when either side says so: rows two and three give true with the file
    // and the request swapped. autoSetting false keeps the request's slice size of 65536 out, and
    // the fallback stands instead.
    const Case cases[] = {
        {"", ",\"useProxy\":false", false, 65536, "direct"},
        {"{\"useProxy\":true}", ",\"useProxy\":false", true, 65536, "direct"},
        {"{\"useProxy\":false}", ",\"useProxy\":true", true, 65536, "direct"},
        {"{\"autoSetting\":true}", ",\"stream\":true", false, 65536, "stream"},
        {"{\"autoSetting\":false}", "", false, fallback, "direct"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.property + c.request);
        // All rows share the agent folder, so the file of the row before has to go, or a row
        // without one would still read it. Removing a file that is not there is no error.
        fs::remove(agent.file("property.conf"));
        if (*c.property)
            WriteWholeFile(agent.file("property.conf"), c.property);
        auto job = std::make_shared<StillJob>(
            Request("S", "[]",
                    c.request + ",\"custom\":{\"UserPart\":\"u2\"}" + ",\"whiteList\":[\"\",\"a.example\"]"),
            agent.wpath(), database.wpath());
        job->MakePropertyData();
        const std::shared_ptr<CPropertyDataBase> settings = job->GetPropertyData();
        EXPECT_EQ(settings->GetUseProxy(), c.proxy);
        EXPECT_EQ(settings->GetDownloadSliceSize(), c.sliceSize);
        EXPECT_EQ(settings->GetDownloadType(), c.type);
        EXPECT_EQ(settings->GetTransferId(), "S");
        EXPECT_EQ(settings->GetResumeInfoPath(), database.wpath());
        EXPECT_TRUE(settings->UseOneDuplicationFileMutex());
        // Members of "custom" arrive in the extra data under their own names.
        EXPECT_EQ(settings->GetMFTExtraData().at(L"UserPart"), L"u2");
        // The request lists an empty string and "a.example"; the empty one is dropped, which
        // leaves one.
        EXPECT_EQ(settings->GetNoProxyDomain().size(), 1u);
    }
}

// Checks how the request's file entries become records: which are taken, where they are to be
// stored, and how missing sizes and ids are filled in.
TEST_F(TrayDownloadJobTest, FileListFromTheRequest)
{
    struct Case {
        std::string files;
        std::string more;
        bool made;
        std::size_t count;
        std::string folder;  // below the target folder; "date" for today's
        std::wstring subDir; // stored with the request
    };
    Serve("h.bin", 1234, 9);
    // An absent size and a null size differ. The first entry has none, so the server is asked and
    // the record gets 1234; the second has null, which counts as 0 without asking.
    const std::string two =
        "[" + Entry("h.bin", "h.bin") + "," + Entry("h.bin", "n.bin", ",\"fileSize\":null") + "]";
    // Two entries with the same fileId count as one file, whatever their names.
    const std::string twoSame = "[" + Entry("h.bin", "h1", ",\"fileId\":\"same\",\"fileSize\":1") + "," +
                                Entry("h.bin", "h2", ",\"fileId\":\"same\",\"fileSize\":1") + "]";
    // An object in place of the array is refused, while an empty array makes a valid empty list. A
    // stored subfolder "x" wins over today's date. "DateFolder" with capitals is not recognised,
    // so the files go straight into the target folder. With downloadSliceInfoUrl the list is made
    // but stays empty, although two files are named.
    const Case cases[] = {
        {"{}", "", false, 0, "", L""},
        {two, ",\"target-submode\":\"datefolder\"", true, 2, "x", L"x"},
        {two, ",\"target-submode\":\"datefolder\"", true, 2, "date", L""},
        {two, ",\"target-submode\":\"DateFolder\"", true, 2, "", L""},
        {two, ",\"downloadSliceInfoUrl\":\"http://127.0.0.1:9/s\"", true, 0, "", L""},
        {twoSame, "", true, 1, "", L""},
        {"[]", "", true, 0, "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files + c.more);
        auto request = Request("L", c.files, c.more);
        // Set on the parsed request before the job sees it, as a request loaded from the store
        // would carry it.
        request->SetDataSubDir(c.subDir);
        auto job = std::make_shared<StillJob>(request, agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_EQ(job->MakeFileList(), c.made);
        if (!c.made)
            continue;
        std::string folder = c.folder;
        if (folder == "date") {
            // Eight digits of the local date, written back into the request.
            folder = WideToUtf8(request->GetDataSubDir());
            // Checks the form of the name instead of comparing it with a date taken here, so the
            // result does not depend on midnight passing in between.
            EXPECT_EQ(folder.size(), 8u);
            EXPECT_EQ(folder.find_first_not_of("0123456789"), std::string::npos);
        }
        const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
        ASSERT_EQ(list->FileInfoListCount(), static_cast<std::int32_t>(c.count));
        for (const auto& file : list->GetFileInfo(0, list->FileInfoListCount())) {
            auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
            ASSERT_TRUE(record);
            EXPECT_EQ(WideToUtf8(record->GetDownloadPath()),
                      folder.empty() ? target.path() : target.file(folder));
            if (record->GetFileName() == L"h.bin") {
                EXPECT_EQ(record->GetFileSize(), 1234u); // asked with a HEAD
            }
            if (record->GetFileName() == L"n.bin") {
                EXPECT_EQ(record->GetFileSize(), 0u);
            }
            EXPECT_FALSE(record->GetUniqueId().empty());
            // Without a fileId the job makes a unique id of its own and uses it as the row id too.
            // The entries with the id "same" bring their own, so the two need not match there.
            if (c.files != twoSame) {
                EXPECT_EQ(record->GetRowId(), record->GetUniqueId());
            }
        }
        // A second call keeps the list.
        EXPECT_TRUE(job->MakeFileList());
        // Pointer comparison: the second call must not build another list, even one with equal
        // entries.
        EXPECT_EQ(job->GetFileInfoList(), list);
    }
}

// Asks the job about one file under each policy, with and without a file of that name in place,
// and checks the decision and the names it sets.
TEST_F(TrayDownloadJobTest, DuplicateNamesFollowTheRequestsPolicy)
{
    struct Case {
        const char* policy;
        bool present;
        bool transferred;
        const wchar_t* newName; // the record's new name afterwards
    };
    // With a.txt present, "numbering" and "confirm" move on to a(1).txt, "overwrite" and "relay"
    // keep the name, and "nosend" leaves the file out. With nothing there, "nosend" transfers like
    // the others.
    const Case cases[] = {
        {"numbering", true, true, L"a(1).txt"}, {"numbering", false, true, L"a.txt"},
        {"confirm", true, true, L"a(1).txt"},   {"overwrite", true, true, L"a.txt"},
        {"nosend", true, false, L"a.txt"},      {"nosend", false, true, L"a.txt"},
        {"relay", true, true, L"a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.policy) + (c.present ? " present" : " absent"));
        // A new folder for each row, so a file from one row cannot count as a duplicate in the
        // next.
        TempDir folder;
        fs::create_directories(folder.file("sub"));
        if (c.present)
            WriteWholeFile(folder.file("sub/a.txt"), "old");
        const std::string more =
            ",\"rootpath\":" + JsonQuoted(folder.path()) + ",\"target-action\":" + JsonQuoted(c.policy);
        auto job = std::make_shared<StillJob>(
            Request("N", "[" + Entry("a.txt", "a.txt", ",\"fileSize\":3,\"subFolder\":\"sub\"") + "]", more),
            agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeFileList());
        auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(job->GetFileInfoList()->GetFileInfo(0));
        ASSERT_TRUE(record);
        bool resume = false;
        bool cancel = false;
        // The result says whether the file is to be transferred. The two flags are filled by the
        // call and start as false; none of these policies may set them.
        EXPECT_EQ(job->DuplicateFile(job->GetFileInfoList(), record, resume, cancel), c.transferred);
        EXPECT_FALSE(resume);
        EXPECT_FALSE(cancel);
        EXPECT_EQ(record->GetNewFileName(), c.newName);
        if (c.transferred && std::string(c.policy) != "nosend") {
            const std::wstring partial = record->GetTolvaneFileName();
            // The partial name is the new name followed by ".tlv" and possibly more, so just its
            // beginning is compared: for "numbering" with a file present that is "a(1).txt.tlv".
            EXPECT_EQ(partial.rfind(std::wstring(c.newName) + L".tlv", 0), 0u) << WideToUtf8(partial);
            // Choosing a name must not touch the file already there, not even under "overwrite".
            // For an absent file the read gives an empty text.
            EXPECT_EQ(ReadWholeFile(folder.file("sub/a.txt")), c.present ? "old" : "");
        }
    }
}

// One job object stores a half-loaded file; later job objects with the same transfer id must take
// its row over or start it anew, depending on whether the partial file is on disk.
TEST_F(TrayDownloadJobTest, AResumedFileKeepsItsRowOnlyWhileItsPartialFileExists)
{
    TempDir folder;
    const std::string more = ",\"rootpath\":" + JsonQuoted(folder.path());
    // The fixed fileId is what lets a later job object recognise the stored row as the same file.
    const std::string files = "[" + Entry("r.bin", "r.bin", ",\"fileSize\":10,\"fileId\":\"r1\"") + "]";
    // A first job object stores the file with a partial name.
    {
        auto first = std::make_shared<StillJob>(Request("R", files, more), agent.wpath(), database.wpath());
        first->MakePropertyData();
        // An unstarted job does not go through the engine's run, so the test makes the tables
        // itself before a row can be stored.
        CTransferInfoDBManager::Instance()->CreateDownloadFileInfoTable("R");
        CTransferInfoDBManager::Instance()->CreateDownloadFileSliceTable("R");
        ASSERT_TRUE(first->MakeFileList());
        auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(first->GetFileInfoList()->GetFileInfo(0));
        record->SetTolvaneFileName(L"r.bin.tlv5");
        // 4 of the 10 bytes count as received, a value that tells the kept row from a new one at
        // the end.
        record->SetTransferBytes(4);
        ASSERT_TRUE(first->InsertFileInfoDB(record));
        EXPECT_EQ(first->GetDownloadFileInfoCount(), 1);
    }
    // The order matters: the second round writes the row anew and so loses the partial name that
    // the first round needs to find.
    for (bool partialThere : {true, false}) {
        SCOPED_TRACE(partialThere);
        if (partialThere)
            WriteWholeFile(folder.file("r.bin.tlv5"), "part");
        else
            fs::remove(folder.file("r.bin.tlv5"));
        CTransferInfoDBManager::Instance()->CreateDownloadFileInfoTable("R");
        auto again = std::make_shared<StillJob>(Request("R", files, more), agent.wpath(), database.wpath());
        // Set before the list is made, so that MakeFileList sees a transfer that has been tried
        // once already.
        again->GetTransferInfo()->SetRetryTransferCount(1);
        again->MakePropertyData();
        ASSERT_TRUE(again->MakeFileList());
        auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(again->GetFileInfoList()->GetFileInfo(0));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->GetTolvaneFileName(), partialThere ? L"r.bin.tlv5" : L"");
        // The new job object's run holds the file's row: kept as the first
        // one stored it while the partial file is there, else written anew.
        EXPECT_EQ(again->GetDownloadFileInfoCount(), 1);
        const std::vector<std::shared_ptr<CFileInfo>> rows = again->LoadFileInfoByIndex(0, 10);
        ASSERT_EQ(rows.size(), 1u);
        const auto row = std::dynamic_pointer_cast<CDownloadFileInfo>(rows[0]);
        ASSERT_TRUE(row);
        // 4 bytes show the first job's row, 0 a row written by this one.
        EXPECT_EQ(row->GetTransferBytes(), partialThere ? 4u : 0u);
    }
}

// Connects the download job to the shared retry cases: they reach the job through the functions of
// the driver and need not know its class.
TEST_F(TrayDownloadJobTest, ErrorConfirmationsCountRetriesAsBothProgramsDo)
{
    // The functions below refer to this variable, not to one object, so after newJob they all work
    // on the new job. newJob therefore has to run before any other of them.
    std::shared_ptr<StillJob> job;
    int made = 0;
    JobRetryDriver driver;
    driver.newJob = [&] {
        // Counting up gives the ids E0, E1 and so on, so what is stored for one job does not mix
        // with the next.
        job = std::make_shared<StillJob>(Request("E" + std::to_string(made++), "[]"), agent.wpath(),
                                         database.wpath());
        job->MakePropertyData();
    };
    driver.confirm = [&](const JobRetryError& row) {
        CTransferError error(row.retryCount, row.retryDelay);
        error.SetConfirm(row.confirm);
        error.IsStopRetryTransfer(row.stopRetry);
        // Returns the job's own verdict on the error; counting and stopping are then read through
        // the functions below.
        return job->TransferErrorConfirm(error);
    };
    driver.counted = [&] { return job->GetRetryCount(); };
    driver.claim = [&](bool taken) { return job->SetTransferErrorConfirm(taken); };
    driver.storedRetryCount = [&] { return job->GetTransferInfo()->GetRetryTransferCount(); };
    driver.stopsRetrying = [&] { return job->GetTransferInfo()->IsStopRetry(); };
    RunJobRetryCases(driver);
}

TEST_F(TrayDownloadJobTest, AddedFilesNoticesAreCheckedAndKeptUntilTheEngineRuns)
{
    auto job = std::make_shared<StillJob>(Request("A", "[]"), agent.wpath(), database.wpath());
    // In turn: no JSON, an array instead of an object, an object with nothing in it, and the end
    // mark without a file list.
    const std::wstring refused[] = {L"not json", L"[1]", L"{}", L"{\"isFinish\":true}"};
    for (const std::wstring& text : refused)
        EXPECT_FALSE(job->AddDownloadFilesNotice(text)) << WideToUtf8(text);
    // The list may be empty as long as it is there, so an end mark can be sent without new files.
    EXPECT_TRUE(job->AddDownloadFilesNotice(L"{\"fileInfoList\":[],\"isFinish\":true}"));
}

TEST_F(TrayDownloadJobTest, CallbackReportsAreTriedFiveTimes)
{
    // Every try gets the answer 500, so none of them counts as delivered.
    CallbackReceiver failing({500});
    // No retry delay: the tries follow one another, and the start waits for all five.
    auto job = std::make_shared<StillJob>(
        Request("F", "[]", ",\"retryDelay\":0,\"callbackURL\":" + JsonQuoted(WideToUtf8(failing.Url()))),
        agent.wpath(), database.wpath());
    job->MakePropertyData();
    ASSERT_TRUE(job->MakeFileList());
    // The start succeeds although no report got through: a failing receiver does not stop the
    // transfer. All five requests are recorded when the call returns, so no wait is needed.
    EXPECT_TRUE(job->TransferStart());
    EXPECT_EQ(failing.Requests().size(), 5u);
    for (const std::string& request : failing.Requests())
        EXPECT_TRUE(HasHeader(request, "Content-Type: application/json")) << request;
}

// The reports walk the job's stored rows a page of at most 1000 at a time:
// where one page ends and the next begins no row is lost or listed twice,
// and every row reads back with its values, in the order it was stored.
TEST_F(TrayDownloadJobTest, ReportsListEveryStoredRowOnceInPagesOfAThousand)
{
    // The number of rows stored and the exact loads expected for it.
    struct Case {
        int rows;
        std::vector<std::pair<std::int32_t, std::int32_t>> pages; // offset, count
    };
    // Exactly 1000 rows must not lead to a second, empty load; one row more needs a page of its
    // own; 2500 end with a page of 500.
    const Case cases[] = {
        {1000, {{0, 1000}}},
        {1001, {{0, 1000}, {1000, 1}}},
        {2500, {{0, 1000}, {1000, 1000}, {2000, 500}}},
    };
    const char* const states[] = {"complete", "cancel", "wait"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const std::string id = "P" + std::to_string(c.rows);
        // The post data is given with z ahead of b, but the expected list has b first: the values
        // come out sorted by key.
        auto job = std::make_shared<StillJob>(Request(id, "[]", ",\"postData\":{\"z\":\"26\",\"b\":\"2\"}"),
                                              agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeFileList());
        // The job is not started, so both tables have to be made before the first row is stored.
        ASSERT_TRUE(CTransferInfoDBManager::Instance()->CreateDownloadFileInfoTable(id));
        ASSERT_TRUE(CTransferInfoDBManager::Instance()->CreateVirtualFileInfoTable(id, false));

        // The expected texts of the two reports, built entry by entry next to the rows. They are
        // compared as whole texts, so the order of the members counts.
        std::string listed;
        std::string queried;
        for (int i = 0; i < c.rows; ++i) {
            const std::string n = std::to_string(i);
            // One name to escape, one size beyond the signed range.
            const std::string name = i == 0 ? "q\"\xC3\xBC.bin" : "f" + n + ".bin";
            // The last row has the largest unsigned 64-bit value, which would come back negative
            // if read as signed. The others have 7 times their number, so row 2 has 14.
            const std::uint64_t size = i == c.rows - 1 ? 18446744073709551615ull : 7ull * i;
            const std::string folder = "s" + std::to_string(i % 3);
            const std::string downloadPath = target.path() + "/" + folder;
            const std::string path = downloadPath + "/n" + n + ".bin";
            const std::string url = "http://127.0.0.1:1/f" + n;
            // The states take turns by row number: row 0 complete, row 1 cancel, row 2 wait, row 3
            // complete again. "wait" has no setter of its own; it is what remains when both flags
            // below are false.
            const std::string state = states[i % 3];
            auto file = std::make_shared<CDownloadFileInfo>();
            file->SetFileName(Utf8ToWide(name));
            file->SetNewFileName(Utf8ToWide("n" + n + ".bin"));
            file->SetFilePath(Utf8ToWide(path));
            file->SetDownloadPath(Utf8ToWide(downloadPath));
            file->SetFolderName(Utf8ToWide(folder));
            file->SetFileSize(size);
            file->SetUniqueId("id-" + n);
            file->SetRowId("r" + n);
            file->SetControlId("box" + n);
            file->SetURL(Utf8ToWide(url));
            file->SetTransferCompleted(state == "complete");
            file->SetTransferCancel(state == "cancel");
            // Even rows carry a post value and every fifth a custom value, so the combinations all
            // occur: row 0 has both, row 1 neither, row 2 the first and row 5 the second.
            if (i % 2 == 0)
                file->SetPostData(L"k", Utf8ToWide("v" + n));
            if (i % 5 == 0)
                file->SetCustomValue(Utf8ToWide("{\"c\":\"x" + n + "\"}"));
            ASSERT_TRUE(job->InsertFileInfoDB(file)) << i;

            // The job's post data comes first in each entry, then the file's own value k, then the
            // custom member c.
            listed += std::string(i ? "," : "") + "{\"fileName\":" + JsonQuoted(name) +
                      ",\"downloadFileName\":\"n" + n + ".bin\",\"downloadFilePath\":" + JsonQuoted(path) +
                      ",\"fileSize\":" + std::to_string(size) + ",\"subFolder\":\"" + folder +
                      "\",\"fileId\":\"id-" + n + "\",\"fileState\":\"" + state +
                      "\",\"b\":\"2\",\"z\":\"26\"" + (i % 2 == 0 ? ",\"k\":\"v" + n + "\"" : "") +
                      (i % 5 == 0 ? ",\"c\":\"x" + n + "\"" : "") + "}";
            // Here filePath is the folder, while the list above gives the full path in
            // downloadFilePath. Row 2, stored as waiting, appears as cancelled.
            queried += std::string(i ? "," : "") + "{\"rowID\":\"r" + n + "\",\"fileId\":\"id-" + n +
                       "\",\"boxId\":\"box" + n + "\",\"filePath\":" + JsonQuoted(downloadPath) +
                       ",\"fileName\":" + JsonQuoted(name) + ",\"saveFileSize\":" + std::to_string(size) +
                       ",\"origFileSize\":" + std::to_string(size) + ",\"fileURL\":\"" + url +
                       "\",\"fileState\":\"" + (state == "wait" ? "cancel" : state) +
                       "\",\"isFolder\":false}";
        }
        ASSERT_EQ(job->GetDownloadFileInfoCount(), c.rows);

        // The pages asked of the store.
        std::vector<std::pair<std::int32_t, std::int32_t>> pages;
        // The loader notes each offset and count before passing them on to the job, so the pages
        // can be compared and the rows are still the stored ones.
        const StoredFileRows rows{[&] { return job->GetDownloadFileInfoCount(); },
                                  [&](std::int32_t offset, std::int32_t count) {
                                      pages.emplace_back(offset, count);
                                      return job->LoadFileInfoByIndex(offset, count);
                                  }};
        const std::string expectedList = "[" + listed + "]";
        EXPECT_TRUE(WideToUtf8(CompletedDownloadFilesList(rows, job->GetFileInfoList(),
                                                          job->GetPropertyData()->GetPostData())) ==
                    expectedList);
        EXPECT_EQ(pages, c.pages);

        // The job's own reports give the same texts; its cancel report
        // names the files without an end of their own cancelled.
        EXPECT_TRUE(WideToUtf8(job->GetTransferCompletedFileInfo()) == expectedList);
        // Uses the same rows and must yield the whole report: the members of the callback body
        // first, then the result, the id and the files.
        const std::string query =
            WideToUtf8(job->MakeTransferResultQuery(L"transferCancel", job->GetFileInfoList(), true));
        EXPECT_TRUE(query == "{\"a\":1,\"transferResult\":\"transferCancel\",\"transferId\":\"" + id +
                                 "\",\"files\":[" + queried + "]}");
        // HasFailure covers everything in this test so far.
        if (HasFailure()) {
            // One differing entry, not megabytes of text.
            const std::string got = WideToUtf8(job->GetTransferCompletedFileInfo());
            std::size_t at = 0;
            while (at < got.size() && at < expectedList.size() && got[at] == expectedList[at])
                ++at;
            // Shows 400 characters from 200 before the first difference. The condition keeps the
            // start at 0 when the difference lies nearer to the beginning, since an unsigned
            // subtraction would wrap around.
            ADD_FAILURE() << "list differs at " << at << ": " << got.substr(at > 200 ? at - 200 : 0, 400)
                          << "\nexpected: " << expectedList.substr(at > 200 ? at - 200 : 0, 400);
            // A recorded failure stays recorded, so the following cases would end up in this
            // branch as well.
            return;
        }
    }
}

// Files announced to a relayed download: a notice that comes before the
// engine exists is kept and handed over when it starts; one that comes
// while it runs is taken in at once; the end-of-files mark completes it.
TEST_F(TrayDownloadJobTest, AnnouncedFilesBeforeAndWhileTheEngineRunsAreDownloaded)
{
    Serve("early.bin", 200000, 3);
    Serve("late.bin", 150000, 4);
    // Describes a served file in the form of a notice, cut into slices of 65536 bytes. The 200000
    // bytes of early.bin give four, the last at offset 196608 with 3392 bytes. The size comes from
    // contents, so the file must have been served before.
    const auto record = [&](const std::string& name, const std::string& fileId) {
        const std::size_t size = contents[name].size();
        std::string json = "{\"fileId\":\"" + fileId + "\",\"printFileName\":" + JsonQuoted(name) +
                           ",\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/" + name)) +
                           ",\"fileSize\":" + std::to_string(size) + ",\"slice\":[";
        for (std::size_t start = 0; start < size; start += 65536)
            json += std::string(start ? "," : "") + "{\"startOffset\":" + std::to_string(start) +
                    ",\"sliceSize\":" + std::to_string(std::min<std::size_t>(65536, size - start)) + "}";
        return json + "]}";
    };
    const std::wstring early = Utf8ToWide("{\"fileInfoList\":[" + record("early.bin", "e1") + "]}");
    // Carries the end mark; the first notice does not, so the download has to stay open between
    // the two.
    const std::wstring late =
        Utf8ToWide("{\"fileInfoList\":[" + record("late.bin", "l1") + "],\"isFinish\":true}");

    // The first notice reaches the job before its run begins.
    std::shared_ptr<CDownloadThread> created;
    // Replaces the factory of SetUp for this test. The job is made inside StartTransfer, which
    // gives the one moment between its construction and its run in which the early notice can be
    // handed over.
    CTransferManager::SetJobFactory([&](const std::shared_ptr<CTransferBaseInfo>& request,
                                        const std::wstring& agentFolder,
                                        const std::wstring& dataFolder) -> std::shared_ptr<CTrayTransferJob> {
        auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(request);
        if (!download)
            return nullptr;
        created = std::make_shared<CDownloadThread>(download, agentFolder, dataFolder);
        EXPECT_TRUE(created->AddDownloadFilesNotice(early));
        return created;
    });
    // The request itself names no files; whatever arrives must have come through the notices.
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_DOWNLOAD, "N",
                                       Params("[]", ",\"newRelayTransfer\":true"), false, 0, "", "", false));
    ASSERT_TRUE(created);

    // The kept file arrives; the download then waits for its end mark.
    ASSERT_TRUE(WaitUntil([&] {
        return fs::exists(target.file("early.bin")) &&
               ReadWholeFile(target.file("early.bin")) == contents["early.bin"];
    }));
    // Every file known so far has arrived, and still the job must be there, because no end mark
    // has come.
    ASSERT_TRUE(manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "N"));

    // Goes through the manager by transfer id and so reaches the job while it runs, unlike the
    // first notice.
    EXPECT_TRUE(manager->AddDownloadFiles("N", late));
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_DOWNLOAD, "N"); }));
    EXPECT_TRUE(ReadWholeFile(target.file("early.bin")) == contents["early.bin"]);
    EXPECT_TRUE(ReadWholeFile(target.file("late.bin")) == contents["late.bin"]);
    const std::vector<std::string> bodies = CallbackBodies();
    // One start and one completion report for the whole transfer, not a pair for each notice.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1].rfind(
                  "{\"a\":1,\"transferResult\":\"transferCompleted\",\"transferId\":\"N\",\"files\":[", 0),
              0u)
        << bodies[1];
    for (const char* id : {"\"fileId\":\"e1\"", "\"fileId\":\"l1\""})
        EXPECT_NE(bodies[1].find(id), std::string::npos) << bodies[1];
    // No file may be listed as still waiting once the end mark has completed the download.
    EXPECT_EQ(bodies[1].find("\"fileState\":\"wait\""), std::string::npos) << bodies[1];
    for (fs::recursive_directory_iterator it(target.path()), end; it != end; ++it)
        EXPECT_EQ(it->path().string().find(".tlv"), std::string::npos) << it->path();
}

} // namespace tolv::test::traydownload
