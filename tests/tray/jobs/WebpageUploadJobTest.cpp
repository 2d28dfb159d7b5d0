// The tray's page upload job: its page state, status texts and erase
// hand-shake, the list of the page's elements with its progress, the result
// texts of its end states, its browser watchdog on the clock seam, and whole
// runs under the tray's transfer manager against the test transfer server,
// with files the page adds while the upload runs.

#include "tests/support/JsonQuote.h"
#include "tests/support/WaitUntil.h"
#include "tray/jobs/TrayUploadJobs.h"
#include "tray/jobs/WebpageUploadThread.h"

#include "common/json/JsonParse.h"
#include "common/system/SystemInfo.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tray/app/TrayProcess.h"
#include "tray/transfer/TransferManager.h"

#include "tests/support/ArchiveReaders.h"
#include "tests/support/PageWatchdogCases.h"
#include "tests/support/QueueStopHold.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WalkGated.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tolv::test::traypageupload {

namespace fs = boost::filesystem;

// The steady clock the watchdog reads, moved by the test.
std::atomic<std::int64_t> g_uploadSteadySeconds{1000};
// It is installed by address as the clock's steady source, so it takes no state of its own and
// reads the global. Storing 1005 in the global makes the next reading 1005 seconds after the
// clock's epoch; time stands still until a test stores again.
CTolvClock::SteadyTime TestSteadyNow()
{
    return CTolvClock::SteadyTime(std::chrono::seconds(g_uploadSteadySeconds.load()));
}

// Each test gets its own server, folders and database file, while the manager, the launch values
// and the database layer are process-wide singletons. SetUp points those singletons at this test's
// folders and TearDown frees them, so one test's jobs and rows do not reach the next. Tests either
// build a job by hand with Job() and call its steps on the test thread, or start it through the
// manager and watch it with Poll().
class WebpageUploadJobTest : public ::testing::Test {
protected:
    // The launch values, the database table and the job factory are all in place before the first
    // use of the manager, so a job it makes already finds this test's folders, port and store.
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
        // Tests that need a special job replace this factory after SetUp; TearDown takes either
        // one out again.
        CTransferManager::SetJobFactory(MakeTrayUploadJob);
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
    }
    // The order matters. The real clock comes back first, then the uploads are cancelled while the
    // manager, the database layer and the folders still exist. The fixture's own reference to the
    // manager is dropped before the singleton is freed, since a reference kept here would hold the
    // object alive past FreeInstance.
    void TearDown() override
    {
        CTolvClock::SetSteadySource(nullptr);
        manager->CancelAllWebpageUploadThread();
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferManager::SetJobFactory(nullptr);
        CTrayProcess::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CTolvagentConfig::FreeInstance();
    }

    // Writes a file of pseudo-random bytes and remembers them under the given name. Same size and
    // seed give the same bytes, so a file can be told from its rewritten version by the seed
    // alone. The name may hold a folder, which the caller has to create first. A file that is not
    // meant to arrive has to be erased from the map again, because ExpectFilesArrived demands
    // every entry.
    std::string MakeSource(const std::string& name, std::size_t size, unsigned seed)
    {
        std::string content(size, '\0');
        unsigned value = seed;
        for (char& c : content) {
            // The unsigned product wraps at 32 bits by definition, which is what makes the
            // sequence repeatable. From seed 1 the first value is 1103527590, or 0x41C67EA6;
            // shifted by 16 and cut to a char it gives the byte 0xC6.
            value = value * 1103515245u + 12345u;
            c = static_cast<char>(value >> 16);
        }
        WriteWholeFile(source.file(name), content);
        contents[name] = content;
        return source.file(name);
    }
    // The extra members have to start with a comma, since they are pasted straight after the path:
    // ",\"fileSize\":77" gives an object with filePath and fileSize.
    static std::string Element(const std::string& path, const std::string& more = "")
    {
        return "{\"filePath\":" + JsonQuoted(path) + more + "}";
    }
    // more (",\"key\":value...") comes first: its members win over the
    // defaults of the same name.
    std::wstring Params(const std::string& files, const std::string& more = "")
    {
        // The leading comma is moved behind the extra members, so ",\"lastFiles\":false" opens the
        // object as "lastFiles":false followed by a comma. The check for an empty text is needed
        // because substr(1) throws on an empty string.
        return Utf8ToWide("{" + (more.empty() ? std::string() : more.substr(1) + ",") +
                          "\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files")) +
                          ",\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/up/info")) +
                          ",\"sliceSize\":65536,\"sessionCount\":2,\"files\":" + files + "}");
    }
    // Builds and parses the request record without the manager, for the tests that drive a job by
    // hand.
    std::shared_ptr<CWebpageTransferInfo> Request(const std::string& id, const std::string& files,
                                                  const std::string& more = "")
    {
        auto request = std::make_shared<CWebpageTransferInfo>(id);
        request->SetRequestParams(Params(files, more));
        // An EXPECT, because an ASSERT returns without a value and so does not compile in a
        // function that returns one.
        EXPECT_TRUE(request->LoadFromParams());
        return request;
    }
    // The job is only constructed, not started: no thread or engine runs, and the test calls the
    // steps itself in the order it needs.
    std::shared_ptr<CWebpageUploadThread> Job(const std::shared_ptr<CWebpageTransferInfo>& request)
    {
        return std::make_shared<CWebpageUploadThread>(request, agent.wpath(), database.wpath());
    }
    // The page's poll: the state word of the answer ("" when the job is gone).
    std::string Poll(const std::string& id, std::string* text = nullptr)
    {
        // Asking is not free of effects. It counts as a sign of life for the browser watchdog, and
        // reading an end state such as Complete or Error lets the manager drop the job. A test
        // that needs the job afterwards has to hold its pointer first.
        std::string reply;
        manager->GetWebpageUploadTransferState(id, reply);
        if (text)
            *text = reply;
        // The answer is JSON in JSON: the member transferStateString is a string whose content is
        // the state object, so it is parsed a second time. A reply that is empty or cannot be
        // parsed at either level yields the empty state word, while the raw reply has already been
        // handed to the caller for the failure message.
        WDocument document;
        if (reply.empty() || !ParseJson(document, Utf8ToWide(reply)) || !document.IsObject())
            return "";
        WDocument state;
        if (!ParseJson(state, JsonValueToWideString(JsonMember(document, L"transferStateString"), L"")))
            return "";
        return WideToUtf8(JsonValueToWideString(JsonMember(state, L"transferState"), L""));
    }
    // Compares what the server stored with every entry of contents. The names the server saw carry
    // no source folder, so a file uploaded out of a folder has to be entered under its bare name.
    // Rule violations are reported for the whole server, including those of other transfers in the
    // same test.
    void ExpectFilesArrived(const std::string& transferId)
    {
        // Maps the file name to the id the server knows it by. Events without a name are passed
        // over, and if a name was announced more than once, the last id counts.
        std::map<std::string, std::string> ids;
        for (const UploadEvent& event : server.UploadEvents())
            if (event.transferId == transferId && event.verb == "getFileInfo" && !event.Value("name").empty())
                ids[event.Value("name")] = event.fileId;
        for (const auto& entry : contents) {
            // Without this stop the lookup below would create an empty id for a missing file and
            // compare the wrong path.
            ASSERT_TRUE(ids.count(entry.first)) << entry.first;
            // The comparison is made inside EXPECT_TRUE, so a mismatch prints the file name and
            // not hundreds of kilobytes of binary content.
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
    std::shared_ptr<CTransferManager> manager;
    // Holds the expected bytes by name, filled by MakeSource and read by ExpectFilesArrived; tests
    // erase the entries of files that must not arrive.
    std::map<std::string, std::string> contents;
};

TEST_F(WebpageUploadJobTest, StateBeforeTheEngineListProgressStatusTextsAndTheEraseHandShake)
{
    // Five elements, of which three can be listed: gone.txt is never created and has an empty
    // upload address, and the last element is a plain string. The skipped ones still count in the
    // total, which is why the answer below says 3 of 5.
    const std::string files = "[" + Element(MakeSource("a.txt", 10, 1)) + "," +
                              Element(MakeSource("b.txt", 10, 2)) + "," +
                              Element(source.file("gone.txt"), ",\"uploadUrl\":\"\"") + "," +
                              Element(MakeSource("c.txt", 10, 3)) + ",\"not an object\"]";
    auto request = Request("S", files, ",\"boxId\":\"box1\",\"useDb\":false");
    auto job = Job(request);
    // The tests that build a job by hand make its property data before they list any files.
    job->MakePropertyData();
    ASSERT_TRUE(job->MakeRequestFileList(*request->GetFiles(), true));
    EXPECT_EQ(job->GetFileInfoList()->FileInfoListCount(), 3);
    job->SetStatusId(L"makeTransferList", L"", L"");
    std::wstring state;
    EXPECT_EQ(job->GetWebpageTransferState(state), WEBPAGE_TRANSFER_READY);
    // The whole text is compared, so the order of the members is part of what is checked. The
    // outer counts and bytes are still zero since no engine has run; only the makeTransferList
    // member knows the 3 listed and 5 given elements.
    EXPECT_EQ(
        WideToUtf8(state),
        "{\"controlID\":\"box1\",\"transferID\":\"S\",\"transferBytes\":0,\"totalBytes\":0,\"transferSpeed\":"
        "0,"
        "\"totalFileCount\":0,\"transferCompletedFileCount\":0,\"transferState\":\"Ready\",\"client_ip\":\"" +
            WideToUtf8(GetLocalIP()) +
            "\",\"makeTransferList\":{\"completedFileCount\":3,\"totalFileCount\":5},"
            "\"resourceID\":\"makeTransferList\",\"resourceCode\":\"\",\"customError\":null,"
            "\"stopRetrying\":false}");
    // The request's own list of a later run lists nothing again.
    ASSERT_TRUE(job->MakeRequestFileList(*request->GetFiles(), true));
    EXPECT_EQ(job->GetFileInfoList()->FileInfoListCount(), 3);

    struct Step {
        bool enable;
        bool answer;
    };
    // Leaving takes two steps. The first request to enable only marks the job and is answered with
    // false; requests after it are answered with true. A request with false takes the mark back,
    // so the next enable starts over and gets false again.
    for (const Step& step :
         {Step{true, false}, Step{true, true}, Step{true, true}, Step{false, false}, Step{true, false}})
        EXPECT_EQ(job->SetEnableEraseTransferThread(step.enable), step.answer);

    struct StatusCase {
        int id;
        const char* expected;
    };
    job->SetStatusId(L"errorSocket", L"500", L"title");
    // The order of the rows matters: id 4 comes first because it must keep the error, code and
    // title set just above, and each later id replaces them and clears both. Ids 3 and 6 share one
    // text.
    const StatusCase statuses[] = {{4, "errorSocket"},      {0, "encrypt"},       {1, "decrypt"},
                                   {2, "transferring"},     {3, "workingServer"}, {6, "workingServer"},
                                   {5, "transferCompleted"}};
    for (const StatusCase& c : statuses) {
        SCOPED_TRACE(c.id);
        job->SetTransferStatusId(static_cast<eTRANSFER_STATUS_ID>(c.id));
        std::wstring id, code, title;
        job->GetStatusId(id, code, title);
        EXPECT_EQ(WideToUtf8(id), c.expected);
        // Code and title have to be empty exactly when the status is not the error, so a text of
        // an earlier failure cannot show up beside a later status.
        EXPECT_EQ(code.empty(), std::string(c.expected) != "errorSocket");
        EXPECT_EQ(title.empty(), std::string(c.expected) != "errorSocket");
    }
}

// Runs one element per case through the listing and checks where it ends up: as a record in the
// file list, as an item announced in a queue for later, or nowhere.
TEST_F(WebpageUploadJobTest, ElementsAreListedAnnouncedMadeVirtualOrSkipped)
{
    const std::string file = MakeSource("one.txt", 10, 1);
    fs::create_directories(source.file("empty"));
    fs::create_directories(source.file("full"));
    MakeSource("full/in.txt", 10, 2);
    // The local name hides the fixture's server even inside its own initialiser, so the member has
    // to be reached through this.
    const std::string server = this->server.NarrowUrl("/up/files");
    // The expected figures are of three kinds: records listed now, items queued for a producer,
    // and elements dealt with. A folder with content counts as one element however many files it
    // holds, and a skipped element counts as none.
    struct Case {
        const char* what;
        std::string element;
        std::string more; // request members
        int listed;       // records in the file list
        int announced;    // items for the engine's file-info producer
        int ecmAnnounced;
        int counted;
        std::string url; // of the first record
    };
    const Case cases[] = {
        {"a file", Element(file), "", 1, 0, 0, 1, server},
        {"an empty folder is a file entry", Element(source.file("empty")), "", 1, 0, 0, 1, server},
        {"a folder with content is announced", Element(source.file("full")), "", 0, 1, 0, 1, ""},
        {"an own upload address", Element(file, ",\"uploadUrl\":\"http://127.0.0.1:9/own\""), "", 1, 0, 0, 1,
         "http://127.0.0.1:9/own"},
        {"an empty upload address skips the element", Element(file, ",\"uploadUrl\":\"\""), "", 0, 0, 0, 0,
         ""},
        {"a virtual transfer lists what the page names", Element("/nowhere/v.bin", ",\"fileSize\":77"),
         ",\"virtualTransfer\":true", 1, 0, 0, 1, server},
        {"mass files are announced", Element(file), ",\"massFileTransfer\":true", 0, 1, 0, 1, ""},
        {"document-management uploads announce to both queues", Element(source.file("full")),
         ",\"keldaECM\":true", 0, 1, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto request = Request("R", "[" + c.element + "]", c.more + ",\"useDb\":false");
        auto job = Job(request);
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeRequestFileList(*request->GetFiles(), false));
        const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
        EXPECT_EQ(list->FileInfoListCount(), c.listed);
        EXPECT_EQ(job->GetAdditionFileInfoQueue()->Count(), c.announced);
        const auto ecm = job->GetEcmAdditionFileInfoQueue();
        // The second queue exists only for a document-management upload, so a missing queue is
        // read as zero items.
        EXPECT_EQ(ecm ? ecm->Count() : 0, c.ecmAnnounced);
        EXPECT_EQ(job->GetListedFileCount(), c.counted);
        // The total counts what the page gave, so it stays 1 for the skipped element, whose
        // counted figure is 0.
        EXPECT_EQ(job->GetListFileTotal(), 1);
        if (!c.url.empty()) {
            ASSERT_TRUE(list->GetFileInfo(0));
            EXPECT_EQ(WideToUtf8(list->GetFileInfo(0)->GetUrlToString()), c.url);
        }
    }
}

// Checks when a running upload's answer carries a list of its files: only if the page asked for
// it, and not for a mass-file upload even then.
TEST_F(WebpageUploadJobTest, ATransferringAnswerListsEachFileWhenThePageAsks)
{
    const std::string path = MakeSource("doc.pdf", 12, 1);
    const std::string url = server.NarrowUrl("/up/files");
    struct Case {
        const char* more;
        const char* files; // the answer's "files", or empty when absent
    };
    // The record's unique id is not known until the job has listed the file, so @@ holds its place
    // and is replaced below. The member k comes from the element's postData and stands at the end,
    // after the job's own members.
    const std::string entry =
        "[{\"fileID\":\"@@\",\"rowID\":\"r7\",\"boxId\":\"b7\",\"uploadUrl\":\"" + url +
        "\",\"clientFilePath\":\"" + path +
        "\",\"clientFileName\":\"doc.pdf\",\"rootName\":\"root\",\"fileState\":\"transferring\","
        "\"fileSize\":12,\"serverFilePath\":\"\",\"serverFileName\":\"\",\"isFolder\":false,"
        "\"k\":\"v\"}]";
    const Case cases[] = {
        {",\"showTransferFileStatus\":true", entry.c_str()},
        {",\"showTransferFileStatus\":true,\"massFileTransfer\":true", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        auto request = Request("Q",
                               "[" +
                                   Element(path, ",\"rowID\":\"r7\",\"boxId\":\"b7\",\"rootName\":\"root\","
                                                 "\"postData\":{\"k\":\"v\"}") +
                                   "]",
                               std::string(c.more) + ",\"useDb\":false");
        auto job = Job(request);
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeRequestFileList(*request->GetFiles(), true));
        // A mass-file upload announces its element instead of listing it, so there is no record to
        // mark as started. For the other cases the start mark is what turns the file's state into
        // transferring.
        if (std::string(c.more).find("mass") == std::string::npos) {
            ASSERT_EQ(job->GetFileInfoList()->FileInfoListCount(), 1);
            std::dynamic_pointer_cast<CTransferFileInfo>(job->GetFileInfoList()->GetFileInfo(0))
                ->SetTransferStart(true);
        }
        job->SetTransferState(WEBPAGE_TRANSFER_TRANSFERRING);
        std::wstring state;
        EXPECT_EQ(job->GetWebpageTransferState(state), WEBPAGE_TRANSFER_TRANSFERRING);
        std::string text = WideToUtf8(state);
        // The comparison begins right behind this member. With no files expected, transferState
        // has to follow at once, so a files member that should not be there fails the case too.
        const std::string head = "\"transferCompletedFileCount\":0,";
        const std::size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        std::string expected = std::string(c.files);
        if (!expected.empty()) {
            const std::string id = job->GetFileInfoList()->GetFileInfo(0)->GetUniqueId();
            expected.replace(expected.find("@@"), 2, id);
            expected = "\"files\":" + expected + ",";
        }
        expected += "\"transferState\":\"Transferring\"";
        EXPECT_EQ(text.substr(at + head.size(), expected.size()), expected) << text;
    }
}

// Gives three files three different fates, then calls the end handlers one after another on the
// same list. Each handler stores its own result text, and the steps build on each other, so their
// order cannot be changed freely.
TEST_F(WebpageUploadJobTest, EndStatesKeepTheirFileListsAndSetTheirStates)
{
    // The names cover the three forms of an extension: a.tar.gz gives gz, .bashrc gives bashrc,
    // and plain gives an empty one.
    const std::string done = MakeSource("a.tar.gz", 5, 1);
    const std::string failed = MakeSource(".bashrc", 6, 2);
    const std::string waiting = MakeSource("plain", 7, 3);
    // A fixed modification time lets the expected text name it.
    fs::last_write_time(done, 1600000000);
    // The page's postData uses a name the job writes itself. Both members are expected in the
    // result: the real size first and the page's value at the end of the object.
    auto request = Request("E", "[" + Element(done) + "," + Element(failed) + "," + Element(waiting) + "]",
                           ",\"useDb\":false,\"postData\":{\"fileSize\":\"p\"}");
    auto job = Job(request);
    job->MakePropertyData();
    ASSERT_TRUE(job->MakeRequestFileList(*request->GetFiles(), true));
    const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
    ASSERT_EQ(list->FileInfoListCount(), 3);
    const auto first = std::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(0));
    const auto second = std::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(1));
    const auto third = std::dynamic_pointer_cast<CTransferFileInfo>(list->GetFileInfo(2));
    ASSERT_TRUE(first && second && third);
    first->SetTransferCompleted(true);
    // The report gives whole milliseconds, cut and not rounded: 2500999 microseconds become 2500,
    // and the 1999 below become 1.
    first->SetTotalTransferTime(boost::posix_time::microseconds(2500999));
    first->SetFileTransferTime(boost::posix_time::microseconds(1999));
    second->SetTransferError(true);
    second->SetErrorCode(L"E1");
    second->SetErrorMessage(L"broken");
    second->SetErrorTitle(L"T1");
    // This file has begun but has no end of its own, so its reported state depends on how the run
    // ends: wait, cancel, pause or error in the steps below.
    third->SetTransferStart(true);

    job->TransferCompleted(list);
    EXPECT_EQ(job->GetTransferState(), WEBPAGE_TRANSFER_COMPLETE);
    const std::string head = "{\"transferType\":\"upload\",\"mode\":\"upload\",\"fileID\":\"";
    const std::string url = server.NarrowUrl("/up/files");
    // The expected text stops in the middle of the second file, at its modification time, since
    // only the first file's time was set.
    const std::string expected =
        "{\"files\":[" + head + first->GetUniqueId() + "\",\"rowID\":\"\",\"boxId\":\"\",\"uploadUrl\":\"" +
        url + "\",\"basePath\":\"" + source.path() + "\",\"clientFilePath\":\"" + done +
        "\",\"clientFileName\":\"a.tar.gz\",\"filePath\":\"" + done +
        "\",\"printFileName\":\"a.tar.gz\",\"fileExt\":\"gz\",\"rootName\":\"\",\"fileState\":\"complete\","
        "\"fileSize\":5,\"modificationTime\":1600000000,\"serverFilePath\":\"\",\"serverFileName\":\"\","
        "\"isFolder\":false,\"firstTransferCompleted\":true,\"totalTransferTime\":2500,\"transferTime\":1,"
        "\"fileSize\":\"p\"}," +
        head + second->GetUniqueId() + "\",\"rowID\":\"\",\"boxId\":\"\",\"uploadUrl\":\"" + url +
        "\",\"basePath\":\"" + source.path() + "\",\"clientFilePath\":\"" + failed +
        "\",\"clientFileName\":\".bashrc\",\"filePath\":\"" + failed +
        "\",\"printFileName\":\".bashrc\",\"fileExt\":\"bashrc\",\"rootName\":\"\",\"fileState\":\"error\","
        "\"fileSize\":6,\"modificationTime\":";
    const std::string completed = WideToUtf8(job->GetResultJson(WEBPAGE_TRANSFER_COMPLETE));
    // rfind with position 0 matches at the start only, so this asks whether the result begins with
    // the expected text.
    EXPECT_EQ(completed.rfind(expected, 0), 0u) << completed;
    // The failed file shows no transfer times: its error members follow directly after
    // firstTransferCompleted.
    EXPECT_NE(completed.find("\"isFolder\":false,\"firstTransferCompleted\":false,\"errorCode\":\"E1\","
                             "\"errorMessage\":\"broken\",\"errorTitle\":\"T1\",\"fileSize\":\"p\"}"),
              std::string::npos)
        << completed;
    EXPECT_NE(completed.find("\"fileExt\":\"\",\"rootName\":\"\",\"fileState\":\"wait\""), std::string::npos)
        << completed;
    // The flag was read once: a later report says false. The file the run
    // left without an end of its own is cancelled with it.
    job->TransferCancel(list);
    EXPECT_EQ(job->GetTransferState(), WEBPAGE_TRANSFER_CANCEL);
    const std::string cancelled = WideToUtf8(job->GetResultJson(WEBPAGE_TRANSFER_CANCEL));
    EXPECT_NE(cancelled.find("\"firstTransferCompleted\":false,"
                             "\"totalTransferTime\":2500"),
              std::string::npos)
        << cancelled;
    EXPECT_NE(cancelled.find("\"fileExt\":\"\",\"rootName\":\"\",\"fileState\":\"cancel\""),
              std::string::npos)
        << cancelled;

    // A pause names the started file and never the first-completion flag.
    job->TransferPause(list);
    EXPECT_EQ(job->GetTransferState(), WEBPAGE_TRANSFER_PAUSE);
    const std::string paused = WideToUtf8(job->GetResultJson(WEBPAGE_TRANSFER_PAUSE));
    EXPECT_NE(paused.find("\"fileState\":\"pause\""), std::string::npos) << paused;
    EXPECT_EQ(paused.find("firstTransferCompleted"), std::string::npos) << paused;

    // The watchdog's cancel keeps the state but still stores the list.
    job->SetTransferState(WEBPAGE_TRANSFER_TRANSFERRING);
    // The flag says that the watchdog, not the page, ended the run. With it set, a cancel leaves
    // the state at Transferring, while the error after it still changes the state.
    job->IsNeedRetryTransfer(true);
    job->TransferCancel(list);
    EXPECT_EQ(job->GetTransferState(), WEBPAGE_TRANSFER_TRANSFERRING);
    job->TransferError(list);
    EXPECT_EQ(job->GetTransferState(), WEBPAGE_TRANSFER_ERROR);
    // The file without an end fails with the failure that ended the run,
    // the failed file's (no engine ran).
    const std::string failedEnd = WideToUtf8(job->GetResultJson(WEBPAGE_TRANSFER_ERROR));
    // The empty extension marks the third file. The search for the error members starts at its
    // position, because the second file carries the same three and would match from the beginning.
    const std::string unfinished = "\"fileExt\":\"\",\"rootName\":\"\",\"fileState\":\"error\"";
    ASSERT_NE(failedEnd.find(unfinished), std::string::npos) << failedEnd;
    EXPECT_NE(failedEnd.find("\"errorCode\":\"E1\",\"errorMessage\":\"broken\",\"errorTitle\":\"T1\"",
                             failedEnd.find(unfinished)),
              std::string::npos)
        << failedEnd;
    // The answer carries the stored list of its state.
    std::wstring state;
    job->GetWebpageTransferState(state);
    EXPECT_NE(WideToUtf8(state).find("\"files\":[{\"transferType\":\"upload\""), std::string::npos)
        << WideToUtf8(state);
    EXPECT_NE(WideToUtf8(state).find("\"transferState\":\"Error\""), std::string::npos) << WideToUtf8(state);
    // The same failure also sets the status of the answer: the code E1 becomes resourceCode and
    // the title T1 becomes customError.
    EXPECT_NE(WideToUtf8(state).find(
                  "\"resourceID\":\"errorSocket\",\"resourceCode\":\"E1\",\"customError\":\"T1\""),
              std::string::npos)
        << WideToUtf8(state);
}

// Checks how the job answers an engine that reports an error: go on, go on and skip the file, or
// stop. The answer is spread over the return value, the status text, the stop mark and the skip
// mark on the error itself, so each case names all of them.
TEST_F(WebpageUploadJobTest, ErrorConfirmationRetriesSkipsOrGivesUp)
{
    struct Case {
        const char* what;
        bool skipErrorFile;
        bool confirm;
        int earlierRetries; // confirmed errors before, each counted (no delay)
        bool slotTaken;
        bool answered;
        const char* status;
        bool stopRetrying;
        bool skip;
    };
    // Each error carries the figure 2 for its retries. With two earlier errors the third is still
    // retried, and with three earlier ones the fourth gives up, so the count has to exceed 2
    // before the job stops.
    const Case cases[] = {
        {"a confirmed error is retried", false, true, 0, false, true, "transferring", false, false},
        {"retries within the budget go on", false, true, 2, false, true, "transferring", false, false},
        {"retries beyond the budget give up", false, true, 3, false, true, "errorSocket", true, false},
        {"an unconfirmed error gives up at once", false, false, 0, false, true, "errorSocket", true, false},
        {"skipping error files retries with the skip mark", true, false, 0, false, true, "transferring", true,
         true},
        {"a taken slot leaves the answer to its holder", false, true, 0, true, false, "transferring", false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh job for each case, because the retry count and the taken slot live in the job.
        auto job = Job(Request("X", "[]", c.skipErrorFile ? ",\"skipErrorFile\":true" : ""));
        // Starts from a known status, so a case that must leave the status alone can be told from
        // one that sets the error.
        job->SetTransferStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
        // Each of these calls has to give its slot back when it is done; otherwise the call under
        // test would find the slot taken and not answer.
        for (int i = 0; i < c.earlierRetries; ++i) {
            CTransferError earlier(L"T", 500, L"m", true, 2, 0);
            job->TransferErrorConfirm(earlier);
        }
        if (c.slotTaken) {
            // Takes the confirmation slot as another caller would. The call under test then
            // returns false and touches neither the status nor the marks.
            ASSERT_TRUE(job->SetTransferErrorConfirm(true));
        }
        CTransferError error(L"T", 500, L"m", c.confirm, 2, 0);
        EXPECT_EQ(job->TransferErrorConfirm(error), c.answered);
        std::wstring id, code, title;
        job->GetStatusId(id, code, title);
        EXPECT_EQ(WideToUtf8(id), c.status);
        if (std::string(c.status) == "errorSocket") {
            EXPECT_EQ(code, L"500");
            EXPECT_EQ(title, L"T");
        }
        EXPECT_EQ(job->IsStopRetrying(), c.stopRetrying);
        // The skip mark is set on the error object passed in, which is how the caller learns that
        // this file is to be left out.
        EXPECT_EQ(error.IsSkip(), c.skip);
    }
    // A mass-file upload lists nothing for the transfer server.
    auto mass = Job(Request("M", "[]", ",\"massFileTransfer\":true"));
    mass->MakePropertyData();
    EXPECT_EQ(mass->GetTransferCompletedFileInfo(), L"[]");
}

// The shared watchdog cases are run through four callbacks: make a job with a check period, poll
// at a time, check at a time, and read whether the job was flagged. No thread runs, so the times
// are exact.
TEST_F(WebpageUploadJobTest, TheWatchdogCancelsWhenThePageStopsPolling)
{
    // Set before any job is made, so that a job reads the test's time from its construction on.
    CTolvClock::SetSteadySource(&TestSteadyNow);
    std::shared_ptr<CWebpageUploadThread> job;
    RunPageWatchdogCases(PageWatchdogDriver{
        [&](std::uint32_t period) {
            // Replaces the job of the previous case, so each period starts without earlier polls.
            job = Job(Request("G", "[]", ",\"browserCheckTime\":" + std::to_string(period)));
        },
        [&](std::int64_t at) {
            // A poll takes its time from the clock, so the time is stored first. The check is
            // given its time as an argument and does not depend on the stored one.
            g_uploadSteadySeconds = at;
            std::wstring state;
            job->GetWebpageTransferState(state);
        },
        [&](std::int64_t at) { job->CheckBrowser(CTolvClock::SteadyTime(std::chrono::seconds(at))); },
        [&] { return job->IsNeedRetryTransfer(); }});
}

// The first file takes four slices of 65536 bytes, three whole ones and a rest of 3392, and the
// second takes two. The upload must not complete until the third list, marked last, has been taken
// in.
TEST_F(WebpageUploadJobTest, AddedListsGoIntoTheRunningUploadAndTheJobLeavesAfterThePageReadItsEnd)
{
    const std::string files = "[" + Element(MakeSource("a.bin", 200000, 1)) + "]";
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "P",
                                       Params(files, ",\"lastFiles\":false"), false, 0, "", "", false));
    // The upload waits for the list marked last.
    manager->AddMakeFilesInfo("P",
                              Utf8ToWide("{\"files\":[" + Element(MakeSource("b.bin", 70000, 2)) + "]}"));
    manager->AddMakeFilesInfo(
        "P", Utf8ToWide("{\"files\":[" + Element(MakeSource("c.bin", 3000, 3)) + "],\"lastFiles\":true}"));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("P", &text) == "Complete"; })) << text;
    ExpectFilesArrived("P");
    // The final state was read: the job leaves once its own thread is done.
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "P"); }));
}

// Reading an end state lets a job go, but a pause is no end: the same job object has to remain
// through several polls until the page resumes or cancels it.
TEST_F(WebpageUploadJobTest, APausedJobStaysUntilItIsResumedOrCancelled)
{
    struct Case {
        const char* id;
        bool resume; // else cancelled while paused
    };
    for (const Case& c : {Case{"R", true}, Case{"C", false}}) {
        // The id also names the source file, so the two cases do not share bytes or server state.
        SCOPED_TRACE(c.id);
        // Slow slices: the pause comes while the upload runs.
        const std::string files = "[" + Element(MakeSource(std::string(c.id) + ".bin", 300000, 7)) + "]";
        // The transferServer given here replaces the default one, since extra members come first.
        const std::wstring params = Params(
            files, ",\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files?attachFile.delay=1500")));
        ASSERT_TRUE(
            manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id, params, false, 0, "", "", false));
        ASSERT_TRUE(WaitUntil([&] { return Poll(c.id) == "Transferring"; }));
        ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id));
        const auto job = manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id);
        ASSERT_TRUE(job);
        // Both conditions are needed: the job can be marked as paused while its thread is still
        // winding up, and the steps below are meant for a job at rest.
        ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
        std::string text;
        EXPECT_EQ(Poll(c.id, &text), "Pause") << text;
        // The second poll shows that the first did not let the job go.
        EXPECT_EQ(Poll(c.id), "Pause");
        ASSERT_EQ(manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id), job);
        if (c.resume) {
            ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id, params, false, 0, "",
                                               "", false));
            ASSERT_TRUE(WaitUntil([&] { return Poll(c.id, &text) == "Complete"; })) << text;
            // The resumed run reused the job object.
            EXPECT_TRUE(std::dynamic_pointer_cast<CWebpageUploadThread>(job)->IsRetryTransfer());
        } else {
            ASSERT_TRUE(manager->CancelTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id, true, true));
        }
        // No further poll is needed for a cancelled paused job.
        ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id); }));
        // The cancelled upload did not finish, so its file must not be asked for in the check at
        // the end, which covers every remaining entry.
        if (!c.resume)
            contents.erase(std::string(c.id) + ".bin");
    }
    ExpectFilesArrived("R");
}

// A page upload paused while its producer waits for the page's next list,
// the producer seeing its queue stop before its own stop flag (the pause is
// held between the two until the producer has marked the list as having all
// its files): the run started again takes its kept list as open and waits
// for the last list.
TEST_F(WebpageUploadJobTest, ARunStartedAgainWaitsForTheLastListAPauseLeftUnlisted)
{
    const std::string files = "[" + Element(MakeSource("first.bin", 3000, 4)) + "]";
    const std::wstring params = Params(files, ",\"lastFiles\":false");
    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "W", params, false, 0, "", "", false));
    // The first file has to be finished before the pause, so that what the job is still waiting
    // for is only the page's next list.
    ASSERT_TRUE(WaitUntil([&] {
        for (const UploadEvent& event : server.UploadEvents())
            if (event.transferId == "W" && event.verb == "attachFileCompleted")
                return true;
        return false;
    }));
    const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
        manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "W"));
    ASSERT_TRUE(job);
    // The list and the queue are kept here because the pause is held at exactly this queue, and
    // because the second run has to show that it works on the same list object.
    const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
    const std::shared_ptr<CAdditionFileInfoQueue> queue = job->GetAdditionFileInfoQueue();
    ASSERT_TRUE(list && queue);
    ASSERT_FALSE(list->IsFinishAdditionFile());
    // Held once, at the pause's stop of the queue.
    QueueStopHold hold(queue, list);
    ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "W"));
    ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
    ASSERT_TRUE(hold.Release());

    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "W", params, false, 0, "", "", false));
    std::string text;
    // With its one file already sent, a run that took the list as complete would go on to
    // Complete. Transferring and the open list below show that it waits.
    ASSERT_TRUE(WaitUntil([&] { return Poll("W", &text) == "Transferring"; })) << text;
    ASSERT_EQ(job->GetFileInfoList(), list);
    EXPECT_FALSE(list->IsFinishAdditionFile());
    manager->AddMakeFilesInfo(
        "W", Utf8ToWide("{\"files\":[" + Element(MakeSource("last.bin", 2000, 5)) + "],\"lastFiles\":true}"));
    ASSERT_TRUE(WaitUntil([&] { return Poll("W", &text) == "Complete"; })) << text;
    ExpectFilesArrived("W");
}

using WalkGatedPageUpload = tolv::test::WalkGated<CWebpageUploadThread>;

// The page's last list already listed, a pause while the producer walks the
// first of two announced folders (its one file is left out), every listed
// file sent and let go of by the list, the producer seeing its queue stop before its own stop flag
// (held between the two until the producer, let go, has marked the list as
// having all its files): the run started again still sends the second
// folder, left queued.
TEST_F(WebpageUploadJobTest, ARunStartedAgainSendsTheFolderAPauseLeftQueued)
{
    std::shared_ptr<WalkGatedPageUpload> job;
    // The first page record gets the gated job, and any later one goes to the normal factory.
    // Being captured by reference, the local pointer lets the test reach the job the manager made.
    CTransferManager::SetJobFactory([&job](const std::shared_ptr<CTransferBaseInfo>& record,
                                           const std::wstring& agentPath, const std::wstring& sqlitePath) {
        auto page = std::dynamic_pointer_cast<CWebpageTransferInfo>(record);
        if (!page || job)
            return MakeTrayUploadJob(record, agentPath, sqlitePath);
        // The name given is that of the one file in the first folder, which is where the
        // producer's walk is held.
        job = std::make_shared<WalkGatedPageUpload>(L"skipped.bin", page, agentPath, sqlitePath);
        return std::shared_ptr<CTrayTransferJob>(job);
    });
    fs::create_directories(source.file("first"));
    fs::create_directories(source.file("second"));
    MakeSource("first/skipped.bin", 3000, 13);
    // The file is left out of the upload by design, so the check at the end must not ask for it.
    contents.erase("first/skipped.bin");
    // Enough files sent before the pause that the list lets go of them.
    std::string files = "[";
    // The files stand before the folders in the page's list. Each element ends in a comma, so the
    // first folder can be appended without one.
    for (int i = 0; i < 40; ++i)
        files += Element(MakeSource("s" + std::to_string(i) + ".bin", 1000, 20 + i)) + ",";
    const std::string b = MakeSource("second/b1.bin", 2000, 14);
    // The server knows the file as b1.bin without its folder, so the expected bytes are moved to
    // that name.
    contents.erase("second/b1.bin");
    contents["b1.bin"] = ReadWholeFile(b);
    const auto sent = [this](const std::string& name) { return server.FileSent("F", name); };
    files += Element(source.file("first")) + "," + Element(source.file("second")) + "]";
    const std::wstring params = Params(files);
    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "F", params, false, 0, "", "", false));
    ASSERT_TRUE(WaitUntil([&] { return job != nullptr; }));
    // From here on the producer is inside the first folder, so the second folder cannot have been
    // taken from the queue.
    ASSERT_TRUE(job->WaitEntered());
    ASSERT_TRUE(WaitUntil([&] {
        for (int i = 0; i < 40; ++i)
            if (!sent("s" + std::to_string(i) + ".bin"))
                return false;
        return true;
    }));
    const std::shared_ptr<CFileInfoList> list = job->GetFileInfoList();
    const std::shared_ptr<CAdditionFileInfoQueue> queue = job->GetAdditionFileInfoQueue();
    ASSERT_TRUE(list && queue);
    // Opening the gate is handed to the hold and not done here, so the producer goes on only once
    // the pause has reached the stop of the queue. Opened earlier, it could take the second folder
    // before the pause.
    QueueStopHold hold(queue, list, [gated = job.get()] { gated->Open(); });
    ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "F"));
    ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
    ASSERT_TRUE(hold.Release());
    // The second folder and the end of the announced files are still queued.
    EXPECT_EQ(queue->Count(), 2);

    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "F", params, false, 0, "", "", false));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("F", &text) == "Complete"; })) << text;
    EXPECT_TRUE(sent("b1.bin"));
    ExpectFilesArrived("F");
}

// A document-management upload mirrors its folder tree on the server before
// any document. Paused while it registers the first of two announced
// folders (that registration held by the server), the second one still
// queued: the run started again registers both trees, then sends their
// documents.
TEST_F(WebpageUploadJobTest, ADocumentUploadStartedAgainRegistersTheFoldersAPauseLeftUnregistered)
{
    // Three folders are to appear on the server: first, first/sub and second. Without a
    // registration of its own, a subfolder would have no place for its document.
    fs::create_directories(source.file("ecm/first/sub"));
    fs::create_directories(source.file("ecm/second"));
    const std::string first = MakeSource("ecm/first/sub/f1.bin", 1000, 15);
    const std::string second = MakeSource("ecm/second/s1.bin", 2000, 16);
    // The registration address asks the server to hold a request under the name mirror, which the
    // test waits for and releases below. That fixes the moment of the pause without relying on
    // timing.
    const std::string more =
        ",\"transferServer\":" + JsonQuoted(server.NarrowUrl("/ecm/upload/t")) +
        ",\"keldaECM\":true,\"keldaECMUpload\":{\"user\":\"kim\",\"isMulti\":true,\"regfolUrl\":" +
        JsonQuoted(server.NarrowUrl("/ecm/regfol/t?regfol.hold=mirror&regfol.at=1")) +
        ",\"authSettingUrl\":" + JsonQuoted(server.NarrowUrl("/ecm/auth/t")) + "}";
    // The base path is the common parent, so the folders are registered relative to it, as first
    // and not as ecm/first.
    const std::string basePath = ",\"basePath\":" + JsonQuoted(source.file("ecm"));
    const std::wstring params = Params("[" + Element(source.file("ecm/first"), basePath) + "," +
                                           Element(source.file("ecm/second"), basePath) + "]",
                                       more);
    const auto registered = [this] { return server.RegisteredFolders(); };
    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "E", params, false, 0, "", "", false));
    ASSERT_TRUE(server.WaitForHold("mirror"));
    const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
        manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "E"));
    ASSERT_TRUE(job);
    // The stop waits for the mirroring's registration, which is let go once
    // the engine has taken the stop.
    std::thread pauser([&] { EXPECT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "E")); });
    // The result is kept and checked after the join. An ASSERT here would leave the function with
    // the thread still joinable, and destroying such a thread ends the process.
    const bool asked = WaitUntil([&] {
        const std::shared_ptr<CTransferManagerBaseThread> engine = job->GetEngine();
        return engine && engine->IsStopRequested();
    });
    // Released whether or not the stop was seen, since the join below would otherwise wait for a
    // pause that cannot finish.
    server.Release("mirror");
    pauser.join();
    ASSERT_TRUE(asked);
    ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
    // The held registration itself went through, but neither the subfolder nor the second folder
    // followed it, so the next run has both left to do.
    EXPECT_EQ(registered(), (std::set<std::string>{"first"}));

    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "E", params, false, 0, "", "", false));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("E", &text) == "Complete"; })) << text;
    EXPECT_EQ(registered(), (std::set<std::string>{"first", "first/sub", "second"}));
    EXPECT_EQ(ReadWholeFile(server.root().file("ecm/t/first/sub/f1.bin")), ReadWholeFile(first));
    EXPECT_EQ(ReadWholeFile(server.root().file("ecm/t/second/s1.bin")), ReadWholeFile(second));
}

// A paused page upload has no engine to end it when it is cancelled: what
// the job made (a compressed upload's archive, the folder of made images)
// goes with the cancel, not only once the job object is let go.
TEST_F(WebpageUploadJobTest, ACancelWhilePausedRemovesWhatTheJobMade)
{
    const std::string image = source.file("pic.png");
    // The image is made by the ImageMagick command convert, which has to be installed where the
    // tests run.
    ASSERT_EQ(RunCommand("convert -size 64x48 xc:red " + QuoteArgument(image)).status, 0);
    struct Case {
        const char* id;
        std::string options;
        bool archive;   // else the made-images folder
        bool cancelAll; // the cancel of every page upload, else of this one
    };
    // The index picks the element at position 0, the image; the large file at position 1 only
    // keeps the upload busy.
    const std::string thumbnail = ",\"thumbnail\":[{\"width\":16,\"height\":12,\"index\":[0]}]";
    const Case cases[] = {
        {"Z", ",\"isCompress\":true", true, false},
        {"I", thumbnail, false, false},
        {"AZ", ",\"isCompress\":true", true, true},
        {"AI", thumbnail, false, true},
    };
    // Slow slices: the pause comes while the upload runs.
    const std::string slow =
        ",\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files?attachFile.delay=1500"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string big = std::string(c.id) + ".bin";
        const std::string files = "[" + Element(image) + "," + Element(MakeSource(big, 300000, 8)) + "]";
        contents.erase(big);
        ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id,
                                           Params(files, c.options + slow), false, 0, "", "", false));
        // Held here, so what the cancel leaves is seen before the object goes.
        const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
            manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id));
        ASSERT_TRUE(job);
        ASSERT_TRUE(WaitUntil([&] { return Poll(c.id) == "Transferring"; }));
        ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id));
        ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
        // The path is asked for while the job is paused, and the files must still be there at that
        // point: a resumed run would need them.
        const std::string made =
            WideToUtf8(c.archive ? job->GetCompressFilePath() : job->GetMadeFilesFolder());
        ASSERT_FALSE(made.empty());
        ASSERT_TRUE(fs::exists(made)) << made;
        if (c.cancelAll)
            manager->CancelAllWebpageUploadThread();
        else
            ASSERT_TRUE(manager->CancelTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id, true, true));
        ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id); }));
        // The test still holds the job object here, so the removal must have come from the cancel
        // and not from the destructor.
        EXPECT_FALSE(fs::exists(made)) << made;
        EXPECT_TRUE(fs::exists(image));
    }
}

// The source left alone while the tray was down goes on from the stored
// rows; rewritten with other bytes of its size (with a new modification
// time, or its times put back as copy tools leave them), the server's bytes
// are of another version: the file fails as changed (20003), and the server
// never completes a file joined from the two.
TEST_F(WebpageUploadJobTest, AfterATrayRestartTheResumedUploadGoesOnFromItsStoredRows)
{
    enum class Source { LeftAlone, Rewritten, RewrittenKeepingTimes };
    for (const Source change : {Source::LeftAlone, Source::Rewritten, Source::RewrittenKeepingTimes}) {
        const bool rewritten = change != Source::LeftAlone;
        // Each version gets an id and a file name of its own, so the stored rows of one case
        // cannot serve another.
        const std::string id = change == Source::LeftAlone   ? "T"
                               : change == Source::Rewritten ? "T-rewritten"
                                                             : "T-rewritten-keeping-times";
        SCOPED_TRACE(id);
        const std::string name = id + ".bin";
        // Slow slices: the tray stops while the upload runs.
        const std::string files = "[" + Element(MakeSource(name, 10 * 65536 + 123, 11)) + "]";
        // The query goes to both server addresses, so the file-info requests and the slices see
        // the same behaviour.
        const std::string query = "?getFileInfo.resume=record&attachFile.delay=300";
        const std::string servers =
            ",\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files" + query)) +
            ",\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/up/info" + query));
        // Reads the events afresh at each call, so it serves for waiting, for the count before the
        // stop and for the check at the end.
        auto attachEvents = [&] {
            std::vector<UploadEvent> attached;
            for (const UploadEvent& event : server.UploadEvents())
                if (event.transferId == id && event.verb == "attachFile")
                    attached.push_back(event);
            return attached;
        };
        ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id, Params(files, servers),
                                           false, 0, "", "", false));
        ASSERT_TRUE(WaitUntil([&] { return attachEvents().size() >= 3; }));
        ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id));
        {
            // The block limits how long this pointer lives. Kept longer, it would carry the first
            // run's job over the restart below.
            const auto job = manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id);
            ASSERT_TRUE(job);
            ASSERT_TRUE(WaitUntil([&] { return job->IsPause() && !job->IsRunning(); }));
        }
        const std::size_t sentBefore = attachEvents().size();
        // Eleven slices would be the whole file, and then there would be nothing to resume.
        ASSERT_LT(sentBefore, 11u) << "the upload ended before the stop";

        // The tray ends and starts again: nothing of the first run is left in
        // memory, only its stores.
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
        CTransferInfoDBManager::Instance()->CreateTable();
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
        ASSERT_FALSE(manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id));
        if (change == Source::Rewritten) {
            // The same size with another seed, so the size alone does not give the change away.
            // MakeSource also replaces the expected bytes.
            const std::string path = MakeSource(name, 10 * 65536 + 123, 12);
            // Moves the time on by 100 seconds, because the rewrite may fall into the same second
            // as the first writing and would then leave the time unchanged.
            fs::last_write_time(path, fs::last_write_time(path) + 100);
        } else if (change == Source::RewrittenKeepingTimes) {
            const std::string before = contents[name];
            // The same bytes in reverse order: the size and the times stay as they were, and only
            // the content differs.
            ASSERT_TRUE(RewriteKeepingTimes(source.file(name), std::string(before.rbegin(), before.rend())));
        }

        // The page asks for the same transfer again, resumed.
        ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id,
                                           Params(files, servers + ",\"resume\":true"), false, 0, "", "",
                                           false));
        std::string text;
        if (rewritten) {
            std::string state;
            ASSERT_TRUE(WaitUntil([&] {
                // Either end state stops the wait, so a wrong Complete fails at once with its text
                // and not by running into the time limit.
                state = Poll(id, &text);
                return state == "Error" || state == "Complete";
            })) << text;
            EXPECT_EQ(state, "Error") << text;
            EXPECT_NE(text.find("20003"), std::string::npos) << text;
            EXPECT_FALSE(server.FileSent(id, name)) << "the server completed a file of two versions";
            contents.erase(name);
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return Poll(id, &text) == "Complete"; })) << text;
        ExpectFilesArrived(id);
        // One file on the server, continued: no slice it held whole came again,
        // and it was completed once.
        std::set<std::string> fileIds;
        // Counts slices that the server already held whole when they came in again; a true
        // continuation has none.
        int resent = 0;
        for (const UploadEvent& event : attachEvents()) {
            fileIds.insert(event.fileId);
            resent += event.Value("wasComplete") == "1" ? 1 : 0;
        }
        EXPECT_EQ(fileIds.size(), 1u);
        EXPECT_EQ(resent, 0);
        int completions = 0;
        // Only successful completions that are not marked as a repeat count, so a repeated request
        // does not look like a second file.
        for (const UploadEvent& event : server.UploadEvents())
            if (event.transferId == id && event.verb == "attachFileCompleted" && event.Value("code") == "0" &&
                event.Value("repeat").empty())
                ++completions;
        EXPECT_EQ(completions, 1);
    }
}

// One element comes with the first list as a file, one as a folder, and a third in a later list;
// all of them have to end up in a single archive. The archive is checked by two independent
// readers.
TEST_F(WebpageUploadJobTest, ACompressedUploadOfTwoListsIsOneArchiveTheReadersAccept)
{
    const std::string first = MakeSource("a.txt", 40000, 1);
    fs::create_directories(source.file("d/sub"));
    MakeSource("d/x.txt", 70000, 2);
    MakeSource("d/sub/y.txt", 10, 3);
    const std::string added = MakeSource("c.txt", 300, 4);
    const std::string files =
        "[" + Element(first, ",\"rowID\":\"r1\"") + "," + Element(source.file("d")) + "]";
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "Z",
                                       Params(files, ",\"isCompress\":true,\"lastFiles\":false"), false, 0,
                                       "", "", false));
    // The pointer is held because the job leaves the manager after the Complete is read, and its
    // archive path is still needed then.
    const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
        manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "Z"));
    ASSERT_TRUE(job);
    manager->AddMakeFilesInfo("Z", Utf8ToWide("{\"files\":[" + Element(added) + "],\"lastFiles\":true}"));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("Z", &text) == "Complete"; })) << text;
    // The archive is named after the first element and is gone once sent.
    const std::string archive = WideToUtf8(job->GetCompressFilePath());
    EXPECT_EQ(fs::path(archive).filename().string(), "a.zip");
    EXPECT_FALSE(fs::exists(archive));
    std::string fileId;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "Z" && event.verb == "getFileInfo" && event.Value("name") == "a.zip")
            fileId = event.fileId;
    ASSERT_FALSE(fileId.empty());
    TempDir unpacked;
    // The copy the server received is examined, since the local archive has been removed by now.
    const std::string copy = server.UploadOutput("Z", fileId);
    EXPECT_EQ(UnzipTest(copy).status, 0) << UnzipTest(copy).output;
    const CommandResult listing = PythonZipListing(copy, unpacked.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    // Maps the name in the archive to the name in contents. The content of a chosen folder is
    // stored without the folder's own name: d/sub/y.txt becomes sub/y.txt.
    const std::map<std::string, std::string> entries = {
        {"a.txt", "a.txt"}, {"x.txt", "d/x.txt"}, {"sub/y.txt", "d/sub/y.txt"}, {"c.txt", "c.txt"}};
    for (const auto& entry : entries)
        EXPECT_TRUE(ReadWholeFile(unpacked.file("out/" + entry.first)) == contents[entry.second])
            << entry.first;
    // The listing has one line for each entry, so the count shows that the archive holds nothing
    // beyond the four expected files.
    std::size_t lines = 0;
    for (char ch : listing.output)
        lines += ch == '\n';
    EXPECT_EQ(lines, entries.size()) << listing.output;
}

// The same path with the mass-file option, where the single files are not listed. What differs is
// the reporting: the page sees one record, the archive's.
TEST_F(WebpageUploadJobTest, ACompressedMassFileUploadSendsOneArchiveAndReportsOnlyIt)
{
    fs::create_directories(source.file("m/deep"));
    MakeSource("m/one.txt", 5000, 21);
    MakeSource("m/deep/two.bin", 90000, 22);
    const std::string added = MakeSource("three.txt", 17, 23);
    const std::string files = "[" + Element(source.file("m")) + "]";
    ASSERT_TRUE(manager->StartTransfer(
        TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "M",
        Params(files, ",\"isCompress\":true,\"massFileTransfer\":true,\"lastFiles\":false"), false, 0, "", "",
        false));
    const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
        manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "M"));
    ASSERT_TRUE(job);
    manager->AddMakeFilesInfo("M", Utf8ToWide("{\"files\":[" + Element(added) + "],\"lastFiles\":true}"));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("M", &text) == "Complete"; })) << text;
    // The page's final answer names the archive alone; the completed-file
    // list of a mass-file upload stays empty.
    WDocument answer, state;
    ASSERT_TRUE(ParseJson(answer, Utf8ToWide(text)));
    ASSERT_TRUE(ParseJson(state, JsonValueToWideString(JsonMember(answer, L"transferStateString"), L"")));
    // A reference into the parsed document, so the document has to stay alive while it is used.
    const WValue& reported = JsonMember(state, L"files");
    ASSERT_TRUE(reported.IsArray() && reported.Size() == 1) << text;
    EXPECT_EQ(WideToUtf8(JsonValueToWideString(JsonMember(reported[0], L"clientFileName"), L"")), "m.zip");
    EXPECT_EQ(WideToUtf8(JsonValueToWideString(JsonMember(reported[0], L"fileState"), L"")), "complete");
    EXPECT_EQ(WideToUtf8(job->GetTransferCompletedFileInfo()), "[]");
    // Named after the first element, gone once sent, the only file sent.
    const std::string archive = WideToUtf8(job->GetCompressFilePath());
    EXPECT_EQ(fs::path(archive).filename().string(), "m.zip");
    EXPECT_FALSE(fs::exists(archive));
    std::vector<std::string> sent;
    std::string fileId;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "M" && event.verb == "getFileInfo" && !event.Value("name").empty()) {
            sent.push_back(event.Value("name"));
            fileId = event.fileId;
        }
    // Compares the names as a list and not as a set, so a second announcement of the archive would
    // fail as well.
    ASSERT_EQ(sent, std::vector<std::string>{"m.zip"});
    TempDir unpacked;
    const std::string copy = server.UploadOutput("M", fileId);
    EXPECT_EQ(UnzipTest(copy).status, 0) << UnzipTest(copy).output;
    const CommandResult listing = PythonZipListing(copy, unpacked.file("out"));
    ASSERT_EQ(listing.status, 0) << listing.output;
    const std::map<std::string, std::string> entries = {
        {"one.txt", "m/one.txt"}, {"deep/two.bin", "m/deep/two.bin"}, {"three.txt", "three.txt"}};
    for (const auto& entry : entries)
        EXPECT_TRUE(ReadWholeFile(unpacked.file("out/" + entry.first)) == contents[entry.second])
            << entry.first;
    std::size_t lines = 0;
    for (char ch : listing.output)
        lines += ch == '\n';
    EXPECT_EQ(lines, entries.size()) << listing.output;
}

// The upload has two elements, an image at index 0 and a text file at index 1. The options name
// elements by index, and the text file has to arrive unchanged in name.
TEST_F(WebpageUploadJobTest, ChosenImagesAreSentAsTheirWatermarkedCopyAndThumbnails)
{
    const std::string image = source.file("pic.png");
    ASSERT_EQ(RunCommand("convert -size 64x48 xc:red " + QuoteArgument(image)).status, 0);
    // The watermark is fetched from the page's server.
    ASSERT_EQ(RunCommand("convert -size 8x8 xc:blue " + QuoteArgument(server.root().file("mark.png"))).status,
              0);
    const std::string files = "[" + Element(image) + "," + Element(MakeSource("plain.txt", 100, 1)) + "]";
    // The first thumbnail option names index 1, the text file, and no 16x12 picture is expected
    // from it. The second names the image and gives the thumbnail with 32x24 in its name. The list
    // is kept open so that the made files can be looked at before they go.
    const std::string options = ",\"watermark\":{\"url\":" + JsonQuoted(server.NarrowUrl("/mark.png")) +
                                ",\"index\":[0]},\"thumbnail\":[{\"width\":16,\"height\":12,\"index\":[1]},"
                                "{\"width\":32,\"height\":24,\"index\":[0]}],\"lastFiles\":false";
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "T", Params(files, options), false,
                                       0, "", "", false));
    const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
        manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "T"));
    ASSERT_TRUE(job);
    // Without its last batch the job waits for more files: its folder of
    // made files stays, and is private.
    std::string folder;
    // The folder is made on the job's own thread, so its path is empty at first.
    ASSERT_TRUE(WaitUntil([&] {
        folder = WideToUtf8(job->GetMadeFilesFolder());
        return !folder.empty();
    }));
    EXPECT_EQ(fs::status(folder).permissions(), fs::owner_all);
    // An empty list marked last adds no file and only lets the upload finish.
    manager->AddMakeFilesInfo("T", L"{\"files\":[],\"lastFiles\":true}");
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("T", &text) == "Complete"; })) << text;
    std::vector<std::string> names;
    for (const UploadEvent& event : server.UploadEvents())
        if (event.transferId == "T" && event.verb == "getFileInfo" && !event.Value("name").empty())
            names.push_back(event.Value("name"));
    // A name can appear in more than one event, so the names are sorted and doubles dropped;
    // unique removes neighbours only and needs the sorting.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    // The copy replaces the source; only the second option names index 0.
    EXPECT_EQ(names, (std::vector<std::string>{"pic.png", "pic_thumb_32x24_2.png", "plain.txt"}));
    // The made files went with their upload, their folder by the time the
    // page reads Complete.
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(fs::exists(image));
}

// Runs the watchdog for real, on the true clock and the job's own threads, where the earlier test
// drove it by hand.
TEST_F(WebpageUploadJobTest, ThePageThatStopsPollingHasTheJobCancelledAndLetGoAtItsNextPoll)
{
    // Slow slices and a check time of 1 s: the watchdog ends the upload.
    const std::string files = "[" + Element(MakeSource("w.bin", 300000, 5)) + "]";
    const std::wstring params =
        Params(files, ",\"browserCheckTime\":1,\"transferServer\":" +
                          JsonQuoted(server.NarrowUrl("/up/files?attachFile.delay=1500")));
    ASSERT_TRUE(
        manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "D", params, false, 0, "", "", false));
    const auto job = manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "D");
    ASSERT_TRUE(job);
    ASSERT_TRUE(WaitUntil([&] { return Poll("D") == "Transferring"; }));
    // The wait looks at the job directly. Polling here would tell the watchdog that the page is
    // still there, and the cancel would not come.
    ASSERT_TRUE(WaitUntil([&] { return job->IsNeedRetryTransfer() && !job->IsRunning(); }));
    // The cancel keeps the state; the poll that finds the flag lets the job go.
    std::string text;
    EXPECT_EQ(Poll("D", &text), "Transferring") << text;
    // The poll has taken the flag back, which is also how the job knows that the page has learned
    // of the end.
    EXPECT_FALSE(job->IsNeedRetryTransfer());
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "D"); }));
}

TEST_F(WebpageUploadJobTest, AListAfterTheLastOneIsNeverListed)
{
    const std::string files = "[" + Element(MakeSource("first.bin", 1000, 1)) + "]";
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "L",
                                       Params(files, ",\"lastFiles\":false"), false, 0, "", "", false));
    manager->AddMakeFilesInfo("L", Utf8ToWide("{\"files\":[" + Element(MakeSource("second.bin", 1000, 2)) +
                                              "],\"lastFiles\":true}"));
    // The file really exists and could be sent, so its absence comes from the closed list and not
    // from a missing source. Its entry is erased again because it must not arrive.
    const std::string late = MakeSource("late.bin", 1000, 3);
    contents.erase("late.bin");
    manager->AddMakeFilesInfo("L", Utf8ToWide("{\"files\":[" + Element(late) + "],\"lastFiles\":true}"));
    // A text that is no JSON object lists nothing either.
    manager->AddMakeFilesInfo("L", L"not json");
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("L", &text) == "Complete"; })) << text;
    ExpectFilesArrived("L");
    // Checked on both sides: the server saw no event with the name, and the page's answer does not
    // mention the file.
    for (const UploadEvent& event : server.UploadEvents())
        EXPECT_NE(event.Value("name"), "late.bin");
    EXPECT_EQ(text.find("late.bin"), std::string::npos) << text;
}

// Cancels several uploads that are each held up in two places, in a slow slice and in the wait for
// a further list. Both waits have to end for the job's thread to be joined.
TEST_F(WebpageUploadJobTest, CancelAllStopsAndJoinsEveryPageUpload)
{
    const std::wstring slow =
        Utf8ToWide(",\"transferServer\":" + JsonQuoted(server.NarrowUrl("/up/files?attachFile.delay=1500")));
    std::vector<std::shared_ptr<CTrayTransferJob>> jobs;
    for (const char* id : {"A1", "A2", "A3"}) {
        const std::string files = "[" + Element(MakeSource(std::string(id) + ".bin", 300000, 9)) + "]";
        // Each with a list still to come: its make-files thread waits.
        ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id,
                                           Params(files, ",\"lastFiles\":false" + WideToUtf8(slow)), false, 0,
                                           "", "", false));
        // The jobs are held here, since the manager no longer knows them after the cancel and
        // their last state is still to be read.
        jobs.push_back(manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id));
        ASSERT_TRUE(jobs.back());
    }
    for (const char* id : {"A1", "A2", "A3"})
        ASSERT_TRUE(WaitUntil([&] { return Poll(id) == "Transferring"; }));
    // The checks after this call do not wait, so the call has to return only when every job has
    // stopped and left the manager.
    manager->CancelAllWebpageUploadThread();
    for (const char* id : {"A1", "A2", "A3"})
        EXPECT_FALSE(manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, id));
    for (const auto& job : jobs) {
        EXPECT_FALSE(job->IsRunning());
        // The page did not read these ends; the cancelled state is seen on the job objects
        // themselves.
        EXPECT_EQ(job->GetTransferState(), WEBPAGE_TRANSFER_CANCEL);
    }
}

TEST_F(WebpageUploadJobTest, TheDocumentManagementEngineRunsOnlyWhenThePageAsksForIt)
{
    struct Case {
        const char* id;
        const char* more;
        bool documentEngine;
    };
    // The two cases differ only in the keldaECM option. Without it, both the document engine and
    // its extra queue have to be absent.
    for (const Case& c : {Case{"N", "", false}, Case{"K", ",\"keldaECM\":true", true}}) {
        SCOPED_TRACE(c.id);
        const std::string files = "[" + Element(MakeSource(std::string(c.id) + ".bin", 300000, 4)) + "]";
        const std::wstring params =
            Params(files, std::string(c.more) + ",\"transferServer\":" +
                              JsonQuoted(server.NarrowUrl("/up/files?attachFile.delay=1500")));
        ASSERT_TRUE(
            manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id, params, false, 0, "", "", false));
        const auto job = std::dynamic_pointer_cast<CWebpageUploadThread>(
            manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, c.id));
        ASSERT_TRUE(job);
        // The engine is made on the job's thread after the start, so the pointer is null for a
        // while.
        ASSERT_TRUE(WaitUntil([&] { return job->GetEngine() != nullptr; }));
        EXPECT_EQ(std::dynamic_pointer_cast<CKeldaECMUploadManagerThread>(job->GetEngine()) != nullptr,
                  c.documentEngine);
        EXPECT_EQ(job->GetEcmAdditionFileInfoQueue() != nullptr, c.documentEngine);
        // Ends the slow upload at once, so the case does not have to wait for all its slices.
        manager->CancelAllWebpageUploadThread();
        EXPECT_FALSE(job->IsRunning());
    }
}

TEST_F(WebpageUploadJobTest, AListThatFailsEndsInErrorAndLeavesAfterThePageReadIt)
{
    // No transfer server: the list fails before any engine.
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "F",
                                       Params("[]", ",\"transferServer\":\"\""), false, 0, "", "", false));
    std::string text;
    ASSERT_TRUE(WaitUntil([&] { return Poll("F", &text) == "Error"; })) << text;
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD, "F"); }));
}

} // namespace tolv::test::traypageupload
