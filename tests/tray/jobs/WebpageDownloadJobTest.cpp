// The tray's page download job: runs under the tray's transfer manager
// against the test transfer server, answers the page's polls, leaves the
// manager through the erase hand-shake, is cancelled by its watchdog when
// the page stops polling, and asks about existing files through the
// installed question; shows folders and runs finished files through the
// desktop, never a downloaded program.

#include "common/settings/PropertyDataBase.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/MissingTool.h"
#include "tests/support/WaitUntil.h"
#include "tray/jobs/WebpageDownloadThread.h"

#include "common/json/JsonParse.h"
#include "common/text/StringTable.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/FolderOpener.h"
#include "tray/jobs/TrayDownloadJobs.h"
#include "tray/transfer/TransferManager.h"
#include "tray/ui/TrayTaskBar.h"

#include "tests/support/PageWatchdogCases.h"
#include "tests/support/RecordingDesktop.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/tray/GuiToolkit.h"

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <set>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include <gdk/gdkx.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/timer.h>

namespace tolv::test::traypagedownload {

namespace fs = boost::filesystem;

// The steady clock the watchdog reads, moved by the test.
std::atomic<std::int64_t> g_steadySeconds{1000};
// A free function, so that its address can be handed to SetSteadySource; it reads the atomic
// afresh at each call, so a value stored by the test counts from the next read. With the starting
// 1000 it gives the time point 1000 seconds after the clock's epoch.
CTolvClock::SteadyTime TestSteadyNow()
{
    return CTolvClock::SteadyTime(std::chrono::seconds(g_steadySeconds.load()));
}

// Adds nothing to the job but a name for the ones the tests build directly. These are not given to
// the manager, so a test calls their steps by hand and in the job's order: MakePropertyData, then
// MakeFileList, then DuplicateFile.
class StillPageJob : public CWebpageDownloadThread {
public:
    using CWebpageDownloadThread::CWebpageDownloadThread;
};

// Holds one test's whole world: three temporary folders, a test server and the manager under test.
// Much of the state sits in singletons, so each piece that SetUp installs has its counterpart in
// TearDown; a new singleton or hook needs a line in both.
class WebpageDownloadJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        TrayLaunchValues launch;
        launch.agentFolder = agent.wpath();
        launch.databaseFolder = database.wpath();
        launch.httpPort = server.port();
        // The launch values, the database path and the job factory are in place before the manager
        // is asked for below, so a manager created there meets this test's folders and port and
        // not those of an earlier test.
        CTrayProcess::Instance()->SetLaunchValues(launch);
        CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
        CTransferInfoDBManager::Instance()->CreateTable();
        CTransferManager::SetJobFactory(
            [](const std::shared_ptr<CTransferBaseInfo>& request, const std::wstring& agentFolder,
               const std::wstring& dataFolder) -> std::shared_ptr<CTrayTransferJob> {
                // The cast tells the request kinds apart: one that is no page download gets no job
                // at all, so these tests can run nothing but page downloads.
                auto page = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(request);
                if (!page)
                    return nullptr;
                return std::make_shared<CWebpageDownloadThread>(page, agentFolder, dataFolder);
            });
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        // The asker goes first because a test's question may capture that test's locals by
        // reference, and these are gone once the test body has returned. The clock goes back to
        // its own source for the same reason of not leaking into the next test.
        SetDuplicateAsker(nullptr);
        CTolvClock::SetSteadySource(nullptr);
        manager->CancelAllWebpageDownloadThread();
        // The fixture's own reference must go before FreeInstance, or it would keep the manager
        // object alive past the freeing of the singletons it works with.
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferManager::SetJobFactory(nullptr);
        CTrayProcess::FreeInstance();
        CTransferInfoDBManager::FreeInstance();
        CTolvagentConfig::FreeInstance();
    }

    std::string Serve(const std::string& name, std::size_t size, unsigned seed)
    {
        // Fills the file from a linear congruential generator, so the same seed gives the same
        // bytes on every run. The unsigned product wraps by rule, and bits 16 to 23 become the
        // byte: seed 1 gives 1103527590, shifted by 16 that is 16838, and its low byte is 0xC6.
        std::string content(size, '\0');
        unsigned value = seed;
        for (char& c : content) {
            value = value * 1103515245u + 12345u;
            c = static_cast<char>(value >> 16);
        }
        WriteWholeFile(server.root().file(name), content);
        // Kept under the served name, not the name on disk, so a test that saves the file under
        // another name still looks the bytes up by what it served.
        contents[name] = content;
        return name;
    }
    std::string Entry(const std::string& served, const std::string& name, const std::string& more = "")
    {
        // The served part may carry a query such as "held.bin?throttle=65536", since it is just
        // appended to the server's URL. The text in more goes in unescaped and has to start with a
        // comma, because it follows the last member directly.
        return "{\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/" + served)) +
               ",\"printFileName\":" + JsonQuoted(name) + more + "}";
    }
    // more (",\"key\":value...") comes first: its members win over the
    // defaults of the same name.
    std::wstring Params(const std::string& files, const std::string& more = "")
    {
        // The leading comma of more is cut off and one is put behind it: ",\"useDb\":false"
        // becomes "{\"useDb\":false,\"serverInfoUrl\":...". A text without that leading comma
        // would lose its first character.
        return Utf8ToWide("{" + (more.empty() ? std::string() : more.substr(1) + ",") +
                          "\"serverInfoUrl\":" + JsonQuoted(server.NarrowUrl("/info")) +
                          ",\"downloadPath\":" + JsonQuoted(target.path()) +
                          ",\"sliceSize\":65536,\"sessionCount\":2" + ",\"files\":" + files + "}");
    }
    std::shared_ptr<CWebpageDownloadTransferInfo> Request(const std::string& id, const std::string& files,
                                                          const std::string& more = "")
    {
        auto request = std::make_shared<CWebpageDownloadTransferInfo>(id);
        request->SetRequestParams(Params(files, more));
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this helper
        // has to return the request.
        EXPECT_TRUE(request->LoadFromParams());
        return request;
    }
    // The page's poll: the state word of the answer ("" when the job is gone).
    std::string Poll(const std::string& id, std::string* text = nullptr)
    {
        std::string reply;
        manager->GetWebpageDownloadTransferState(id, reply);
        if (text)
            *text = reply;
        WDocument document;
        if (reply.empty() || !ParseJson(document, Utf8ToWide(reply)) || !document.IsObject())
            return "";
        // The answer is JSON inside JSON: transferStateString is a string whose text is a second
        // document, so it is parsed on its own. An answer that fails at either level gives the
        // same empty word as a job that is gone, which is why the tests also print the raw text.
        WDocument state;
        if (!ParseJson(state, JsonValueToWideString(JsonMember(document, L"transferStateString"), L"")))
            return "";
        return WideToUtf8(JsonValueToWideString(JsonMember(state, L"transferState"), L""));
    }

    // Returns text instead of asserting, because it runs in the child process of a death test: the
    // parent learns the outcome from the exit code, and the text reaches it through the child's
    // error output.
    std::string FinishedFilesReachTheDesktop();

    TempDir agent;
    TempDir database;
    TempDir target;
    TransferTestServer server;
    std::shared_ptr<CTransferManager> manager;
    // Maps a served name to the bytes behind it, filled by Serve and read when a downloaded file
    // is compared.
    std::map<std::string, std::string> contents;
};

TEST_F(WebpageDownloadJobTest, APageDownloadCompletesAndLeavesAfterThePageReadItsEnd)
{
    // With the 65536-byte slices that Params asks for, 300000 bytes are more than four slices (4 x
    // 65536 = 262144, 37856 left over), while 7000 bytes fit into one. The two files so cover both
    // a sliced and a single-piece download.
    Serve("a.bin", 300000, 1);
    Serve("b.bin", 7000, 2);
    // One plain entry, and a virtual one whose listing names b.bin.
    WriteWholeFile(server.root().file("listing.json"),
                   "[" + Entry("b.bin", "b.bin", ",\"subFolder\":\"in\",\"postData\":{\"p\":\"v\"}") + "]");
    // The first entry states its size, the second is no file but the address of the listing. The
    // job has to fetch that listing and use its entries as if the request had named them,
    // including the subfolder "in".
    const std::string files =
        "[" + Entry("a.bin", "a.bin", ",\"fileSize\":300000") +
        ",{\"isVirtual\":true,\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/listing.json")) + "}]";
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "W", Params(files), false, 0, "",
                                       "", false));
    std::string text;
    // Each try is itself a poll of the page, so the one that reads "Complete" is also the one that
    // lets the job leave. The text is overwritten at each try, and a failure shows the last
    // answer.
    ASSERT_TRUE(WaitUntil([&] { return Poll("W", &text) == "Complete"; })) << text;
    // The backslashes are part of the searched text: the state is a string within the answer, so
    // its quotes arrive escaped.
    EXPECT_NE(text.find("\\\"fileState\\\":\\\"complete\\\""), std::string::npos) << text;
    // The final state was read: the job leaves once its own thread is done.
    ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "W"); }));
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 300000 raw bytes as EXPECT_EQ
    // would.
    EXPECT_TRUE(ReadWholeFile(target.file("a.bin")) == contents["a.bin"]);
    EXPECT_TRUE(ReadWholeFile(target.file("in/b.bin")) == contents["b.bin"]);
}

TEST_F(WebpageDownloadJobTest, SettingsTakeTheRequestsKeyOnlyForAnEncryptedTransfer)
{
    const std::string key = "0123456789abcdef0123456789abcdef";
    const std::string iv = "fedcba9876543210";
    const std::string keys =
        R"("key":"MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=","iv":"ZmVkY2JhOTg3NjU0MzIxMA==")";
    // One way of asking for encryption and of giving or leaving out the key, with what the
    // settings must hold afterwards.
    struct Case {
        const char* name;
        std::string more;
        bool crypt;
        bool requestKey; // else the key and IV stay all zero
    };
    // Encryption can be asked for in two places, by security under "advanced" or by the page's
    // useCrypt, and both must take the key and IV. The third case gives both but asks for no
    // encryption, so they must not reach the settings; the last asks without giving them.
    const Case cases[] = {
        {"encrypted, with key and IV", R"(,"advanced":{"security":true,)" + keys + "}", true, true},
        {"encrypted by the page's flag, with key and IV", R"(,"useCrypt":true,"advanced":{)" + keys + "}",
         true, true},
        {"plain, with key and IV", R"(,"advanced":{"security":false,)" + keys + "}", false, false},
        {"encrypted, without key", R"(,"useCrypt":true)", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto job =
            std::make_shared<StillPageJob>(Request("K", "[]", c.more), agent.wpath(), database.wpath());
        // The settings object is built by this call, so GetPropertyData is read after it.
        job->MakePropertyData();
        const std::shared_ptr<CPropertyDataBase> settings = job->GetPropertyData();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->GetIsCrypt(), c.crypt);
        // Built with explicit lengths, because the buffers are raw bytes: read as C strings they
        // would end at the first zero byte, and the cases that expect zeros would compare empty
        // strings.
        const std::string gotKey(reinterpret_cast<const char*>(settings->GetCryptKey()), 32);
        const std::string gotIv(reinterpret_cast<const char*>(settings->GetCryptIV()), 16);
        EXPECT_EQ(gotKey, c.requestKey ? key : std::string(32, '\0'));
        EXPECT_EQ(gotIv, c.requestKey ? iv : std::string(16, '\0'));
        // The values every job copies alike.
        EXPECT_EQ(settings->GetTransferId(), "K");
        EXPECT_EQ(settings->GetResumeInfoPath(), database.wpath());
    }
}

TEST_F(WebpageDownloadJobTest, StateBeforeTheEngineAndTheEraseHandShake)
{
    auto job = std::make_shared<StillPageJob>(Request("S", "[]"), agent.wpath(), database.wpath());
    job->SetStatusId(L"makeTransferList", L"", L"");
    std::wstring state;
    // The job has no engine at this point, so the answer comes from the job's own fields: zero
    // counters, the state "Ready" and the resource text set just above.
    EXPECT_EQ(job->GetWebpageTransferState(state), WEBPAGE_TRANSFER_READY);
    const std::wstring expected =
        L"{\"controlID\":\"\",\"transferID\":\"S\",\"transferBytes\":0,\"totalBytes\":0,\"transferSpeed\":0,"
        L"\"totalFileCount\":0,\"transferCompletedFileCount\":0,\"transferState\":\"Ready\",\"client_ip\":";
    // rfind from position 0 can match just at the start, so this is a "begins with" test. The
    // expected text stops before the value of client_ip, which is left out of the comparison, and
    // the rest after it is searched for separately below.
    EXPECT_EQ(state.rfind(expected, 0), 0u) << WideToUtf8(state);
    EXPECT_NE(state.find(L"\"resourceID\":\"makeTransferList\",\"resourceCode\":\"\",\"customError\":null,"
                         L"\"stopRetrying\":false}"),
              std::wstring::npos)
        << WideToUtf8(state);

    // One call of the hand-shake: the flag passed in and the answer expected.
    struct Step {
        bool enable;
        bool answer;
    };
    // It takes two calls with true in a row to get a yes. The first true arms and answers false,
    // the second and third answer true, a false disarms, and the true after it starts over with
    // false. The order of the steps therefore matters, as each answer depends on the calls before
    // it.
    for (const Step& step :
         {Step{true, false}, Step{true, true}, Step{true, true}, Step{false, false}, Step{true, false}})
        EXPECT_EQ(job->SetEnableEraseTransferThread(step.enable), step.answer);

    // This id leaves the resource text as it was, so "makeTransferList" must still be there; the
    // transferring id below does replace it. Without the first check, an id that wiped the text
    // would go unseen.
    job->SetTransferStatusId(static_cast<eTRANSFER_STATUS_ID>(4));
    std::wstring id, code, error;
    job->GetStatusId(id, code, error);
    EXPECT_EQ(id, L"makeTransferList");
    job->SetTransferStatusId(TRANSFER_STATUS_ID_TRANSFERRING);
    job->GetStatusId(id, code, error);
    EXPECT_EQ(id, L"transferring");
}

TEST_F(WebpageDownloadJobTest, TheWatchdogCancelsWhenThePageStopsPolling)
{
    // Installed before a job is made, so that the times a job takes from the clock lie on the same
    // made-up scale as those passed to CheckBrowser.
    CTolvClock::SetSteadySource(&TestSteadyNow);
    std::shared_ptr<StillPageJob> job;
    // The cases themselves are shared; this driver tells them how to start a job, poll it, run its
    // check and ask whether it still goes on. The functions capture the job pointer by reference,
    // so after the first one replaces the job the others work on the new one.
    RunPageWatchdogCases(PageWatchdogDriver{
        [&](std::uint32_t period) {
            job = std::make_shared<StillPageJob>(
                Request("G", "[]", ",\"browserCheckTime\":" + std::to_string(period)), agent.wpath(),
                database.wpath());
        },
        [&](std::int64_t at) {
            // A poll takes no time argument, so the clock is moved first and the poll then happens
            // at that moment. CheckBrowser gets its time passed in and needs no such step.
            g_steadySeconds = at;
            std::wstring state;
            job->GetWebpageTransferState(state);
        },
        [&](std::int64_t at) { job->CheckBrowser(CTolvClock::SteadyTime(std::chrono::seconds(at))); },
        [&] { return job->IsNeedRetryTransfer(); }});
}

TEST_F(WebpageDownloadJobTest, ExistingFilesFollowTheAnswersOfTheQuestion)
{
    // A resume policy and an answer, with what DuplicateFile must make of them when it meets the
    // same name twice.
    struct Case {
        std::string policy;
        std::wstring answer; // what the desktop user answers
        bool transferred;
        std::wstring newName;
        bool cancelled;
        int asked; // questions for two existing files
    };
    // An empty answer, one that is no JSON and type 7 all end at the automatic name, and the
    // second file is asked about again. With isCheckAll the first answer serves both files, so one
    // question is counted. Type 5101 is asked once too, though it has no such flag: after a cancel
    // the second call answers cancelled without a question. The last three policies decide without
    // asking.
    const Case cases[] = {
        {"confirm", L"", true, L"a(1).txt", false, 2},
        {"confirm", L"not json", true, L"a(1).txt", false, 2},
        {"confirm", L"{\"type\":7}", true, L"a(1).txt", false, 2},
        {"confirm", L"{\"type\":101}", true, L"a.txt", false, 2},
        {"confirm", L"{\"type\":105,\"isCheckAll\":true}", false, L"", false, 1},
        {"confirm", L"{\"type\":104,\"isCheckAll\":true}", true, L"a(1).txt", false, 1},
        {"confirm", L"{\"type\":5101}", true, L"", true, 1},
        {"overwrite", L"", true, L"a.txt", false, 0},
        {"nosend", L"", false, L"", false, 0},
        {"numbering", L"", true, L"a(1).txt", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy + " " + WideToUtf8(c.answer));
        TempDir folder;
        WriteWholeFile(folder.file("a.txt"), "old");
        int asked = 0;
        // Set anew for each case, since the function refers to this round's counter, folder and
        // case; the one from the round before must not be called again.
        SetDuplicateAsker([&](const DuplicateQuestion& question, const std::function<bool()>&) {
            ++asked;
            // A free numbered name (a first file's stays reserved).
            EXPECT_EQ(question.autoFileName.rfind(L"a(", 0), 0u);
            EXPECT_EQ(WideToUtf8(question.filePath), folder.file("a.txt"));
            return c.answer;
        });
        // This downloadPath stands before the fixture's default in the request and so wins, which
        // gives each case a folder with nothing but the old a.txt in it.
        const std::string more = ",\"downloadPath\":" + JsonQuoted(folder.path()) +
                                 ",\"resumeType\":" + JsonQuoted(c.policy) + ",\"useDb\":false";
        const std::string files = "[" + Entry("a.txt", "a.txt", ",\"fileSize\":3") + "]";
        auto job = std::make_shared<StillPageJob>(Request("Q", files, more), agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeFileList());
        // Both rounds use the same record, which stands in for two files that meet an existing
        // name. What the job keeps between the rounds, a remembered answer or a reserved name, is
        // what the second round tests.
        for (int round = 0; round < 2; ++round) {
            auto record =
                std::dynamic_pointer_cast<CDownloadFileInfo>(job->GetFileInfoList()->GetFileInfo(0));
            ASSERT_TRUE(record);
            // Put back at each round, because the first one may have left "a(1).txt" in the
            // record, and that name would meet no existing file.
            record->SetNewFileName(L"a.txt");
            bool resume = false;
            bool cancel = false;
            EXPECT_EQ(job->DuplicateFile(job->GetFileInfoList(), record, resume, cancel), c.transferred);
            EXPECT_EQ(cancel, c.cancelled);
            // The number moves on in the second round although no a(1).txt was written: the name
            // given in the first round stays reserved in the job. A case that keeps "a.txt"
            // expects it in both rounds.
            const std::wstring expected = c.newName == L"a(1).txt" && round == 1 ? L"a(2).txt" : c.newName;
            if (c.transferred && !c.cancelled) {
                EXPECT_EQ(record->GetNewFileName(), expected);
            }
        }
        EXPECT_EQ(asked, c.asked);
        // Holds for the overwriting cases too: DuplicateFile settles the name and leaves the file
        // at it untouched.
        EXPECT_EQ(ReadWholeFile(folder.file("a.txt")), "old");
    }
}

// What a page download leaves under a file's final name when it ends
// without the file: the engine holds that name with an empty file while the
// partial file fills, and that empty file goes with the job; the user's own
// file at the name stays.
TEST_F(WebpageDownloadJobTest, TheFinalNameHoldsNothingOfAnEndedDownload)
{
    struct Case {
        const char* name;
        std::string served;
        bool cancel;     // the page cancels once the names are held; else it fails
        bool pauseFirst; // the page pauses, and cancels once the job is idle
        bool usersFile;  // an empty file of the user's is at the name before
        std::string finalState;
    };
    // The first and third cases differ just in who made the empty file at the final name, which is
    // the distinction the job has to keep. The paused case checks that the cancel of an idle job
    // clears the name as well.
    const Case cases[] = {
        {"cancelled", "held.bin?throttle=65536", true, false, false, "Cancel"},
        {"failed", "status/500", false, false, false, "Error"},
        {"the user's empty file, cancelled", "held.bin?throttle=65536", true, false, true, "Cancel"},
        {"paused, then cancelled", "held.bin?throttle=65536", true, true, false, "Pause"},
    };
    Serve("held.bin", 2000000, 12);
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        if (c.usersFile)
            WriteWholeFile(folder.file("held.bin"), "");
        // A new id for each case ("L1", "L2" and so on), so a poll cannot be answered by the job
        // of the case before.
        const std::string id = "L" + std::to_string(++round);
        const std::string files = "[" + Entry(c.served, "held.bin", ",\"fileSize\":2000000") + "]";
        // Overwrite lets the user's empty file at the name pass without a question, and no retries
        // let the failing address end in "Error" instead of being tried again.
        const std::string more = ",\"downloadPath\":" + JsonQuoted(folder.path()) +
                                 ",\"resumeType\":\"overwrite\",\"retryCount\":0";
        ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id, Params(files, more),
                                           false, 0, "", "", false));
        std::shared_ptr<CTrayTransferJob> pausedJob;
        if (c.cancel) {
            // Cancelling earlier would prove nothing, as no name would be held yet. Both signs are
            // needed: in the user's case the final name exists from the start, and just the
            // partial file, known by the beginning of its name, shows that the download has begun.
            ASSERT_TRUE(WaitUntil([&] {
                bool partial = false;
                for (fs::directory_iterator it(folder.path()), end; it != end; ++it)
                    partial |= it->path().filename().string().find("held.bin.tlv") == 0;
                return partial && fs::exists(folder.file("held.bin"));
            }));
            if (c.pauseFirst) {
                ASSERT_TRUE(manager->PauseTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id));
                // Held here, so what the cancel leaves is seen before the
                // job object goes.
                pausedJob = manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id);
                ASSERT_TRUE(pausedJob);
                // Paused alone is not enough: the job's thread may still be on its way out, and
                // the cancel is meant to find no thread that could clean up.
                ASSERT_TRUE(WaitUntil([&] { return pausedJob->IsPause() && !pausedJob->IsRunning(); }));
                std::string text;
                ASSERT_TRUE(WaitUntil([&] { return Poll(id, &text) == c.finalState; })) << text;
            }
            manager->CancelTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id, true, true);
        }
        // The paused case has already read its "Pause" above and goes straight to leaving. The
        // others have to be polled to their end state, since a job that ended by itself leaves
        // after the page has read that state.
        if (!c.pauseFirst) {
            std::string text;
            ASSERT_TRUE(WaitUntil([&] { return Poll(id, &text) == c.finalState; })) << text;
        }
        // The folder is looked at after the job has left the manager, because until then the empty
        // file may rightly still be there.
        ASSERT_TRUE(WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id); }));
        if (c.usersFile)
            EXPECT_EQ(ReadWholeFile(folder.file("held.bin")), "");
        else
            EXPECT_FALSE(fs::exists(folder.file("held.bin")));
    }
}

TEST_F(WebpageDownloadJobTest, FileListRoadsAndTheirSizes)
{
    Serve("h.bin", 1234, 3);
    WriteWholeFile(server.root().file("one.json"), Entry("h.bin", "one.bin"));
    WriteWholeFile(server.root().file("text.json"), "\"just a string\"");
    // Built by a lambda that is called on the spot. The fileSize of 100 is deliberately not the
    // real size of 1234, so the cases can tell a total taken from the request from a size asked of
    // the server.
    const std::string virtualEntry = [&](const std::string& path) {
        return "{\"isVirtual\":true,\"downloadUrl\":" + JsonQuoted(server.NarrowUrl(path)) +
               ",\"fileSize\":100}";
    }("/one.json");
    // The request's file list and extra members, then what MakeFileList must return, the records
    // in the list, the items in the additional queue and the total size.
    struct Case {
        std::string files;
        std::string more;
        bool made;
        std::size_t records;
        std::size_t items;
        std::uint64_t total;
    };
    // An object instead of an array fails, while an empty array is a valid list. A virtual entry
    // is fetched at once into one record, but with massFileTransfer it is queued unfetched and its
    // 100 counts toward the total, unless totalFileSize gives 500. A listing that is no array or
    // is missing drops out without failing the rest. With keldaECM the three entries give one
    // record and one queued item.
    const Case cases[] = {
        {"{}", "", false, 0, 0, 0},
        {"[]", ",\"totalFileSize\":5", true, 0, 0, 5},
        {"[" + virtualEntry + "]", "", true, 1, 0, 0},
        {"[" + virtualEntry + "]", ",\"massFileTransfer\":true", true, 0, 1, 100},
        {"[" + virtualEntry + "]", ",\"massFileTransfer\":true,\"totalFileSize\":500", true, 0, 1, 500},
        {"[{\"isVirtual\":true,\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/text.json")) + "}," +
             "{\"isVirtual\":true,\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/missing.json")) + "}," +
             Entry("h.bin", "h.bin") + "]",
         "", true, 1, 0, 0},
        {"[{\"isFolder\":true,\"printFileName\":\"f\",\"userlvUrl\":\"http://127.0.0.1:9/e\"}," +
             Entry("h.bin", "e1", ",\"rowID\":\"r\"") + "," + Entry("h.bin", "e2", ",\"rowID\":\"r\"") + "]",
         ",\"keldaECM\":true", true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files + c.more);
        auto job =
            std::make_shared<StillPageJob>(Request("L", c.files, c.more), agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_EQ(job->MakeFileList(), c.made);
        const auto list = job->GetFileInfoList();
        EXPECT_EQ(list->FileInfoListCount(), static_cast<std::int32_t>(c.records));
        EXPECT_EQ(job->GetAdditionFileInfoQueue()->Count(), c.items);
        EXPECT_EQ(list->GetTotalFileSize(), c.total);
        // Takes the whole list by start and count, so an empty list gives no rounds and the cases
        // without records pass straight through.
        for (const auto& file : list->GetFileInfo(0, list->FileInfoListCount())) {
            if (file->GetFileName() == L"one.bin" || file->GetFileName() == L"h.bin") {
                EXPECT_EQ(file->GetFileSize(), 1234u); // asked with a HEAD
            }
            if (c.more.find("keldaECM") != std::string::npos) {
                EXPECT_EQ(file->GetFileSize(), 0u); // never asked
            }
        }
        // A second call on a finished list must succeed as well. It comes after the counts, so
        // whatever it does to the list cannot disturb them.
        if (c.made) {
            EXPECT_TRUE(job->MakeFileList());
        }
    }
}

TEST_F(WebpageDownloadJobTest, HostileNamesFromTheRequestOrAListingWriteNothingOutsideTheFolder)
{
    Serve("h.bin", 5000, 11);
    // One level below the temporary folder on purpose: "../up1.bin" would then land in the
    // temporary folder itself, where the walk at the end finds it.
    const std::string folder = target.file("in");
    // Absolute paths beside the temporary folder, formed by adding to its name, so they lie
    // outside the download folder and can be checked for directly.
    const std::string outsideName = target.path() + "-abs.bin";
    const std::string outsideFolder = target.path() + "-abs-sub";
    const auto named = [&](const std::string& name, const std::string& subFolder = "") {
        return Entry("h.bin", name, subFolder.empty() ? "" : ",\"subFolder\":" + JsonQuoted(subFolder));
    };
    // Three hostile entries and a good one in a listing, since names that come from a fetched
    // document take another road into the job than names in the request.
    WriteWholeFile(server.root().file("hostile.json"),
                   "[" + named("../doc-up.bin") + "," + named("x.bin", "../doc-up") + "," +
                       named(outsideName) + "," + named("doc-ok.bin") + "]");
    // Six hostile entries and one good one. They climb by the name, by the subfolder or from
    // within a path: "a/../../up3.bin" goes down one level and up two, so it ends one level above
    // the folder.
    const std::string files =
        "[" + named("../up1.bin") + "," + named(outsideName) + "," + named("x.bin", "../../up2") + "," +
        named("y.bin", outsideFolder) + "," + named("a/../../up3.bin") + "," + named("..") + "," +
        named("ok.bin", "s") +
        ",{\"isVirtual\":true,\"downloadUrl\":" + JsonQuoted(server.NarrowUrl("/hostile.json")) + "}]";
    ASSERT_TRUE(manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "X",
                                       Params(files, ",\"downloadPath\":" + JsonQuoted(folder)), false, 0, "",
                                       "", false));
    std::string text;
    // The hostile entries are refused, each named as failed; the rest
    // downloads.
    ASSERT_TRUE(WaitUntil([&] { return Poll("X", &text) == "Error"; })) << text;
    // Poll gives back just the state word, so the last answer is taken apart again here to reach
    // the list of files.
    WDocument reply;
    WDocument state;
    ASSERT_TRUE(ParseJson(reply, Utf8ToWide(text)) && reply.IsObject()) << text;
    ASSERT_TRUE(ParseJson(state, JsonValueToWideString(JsonMember(reply, L"transferStateString"), L"")))
        << text;
    // A multiset, because "x.bin" and the absolute name are each refused twice, once from the
    // request and once from the listing; a plain set would not notice if one of the two were
    // missing.
    std::multiset<std::wstring> failed;
    const WValue& listed = JsonMember(state, L"files");
    ASSERT_TRUE(listed.IsArray()) << text;
    for (const WValue& file : listed.GetArray())
        if (JsonValueToWideString(JsonMember(file, L"fileState"), L"") == L"error")
            failed.insert(JsonValueToWideString(JsonMember(file, L"fileName"), L""));
    // Nine names, six from the request and three from the listing, expected just as they were
    // written and not in a resolved form, so the page can match them to its entries.
    const std::multiset<std::wstring> hostile = {
        L"../doc-up.bin", L"x.bin", Utf8ToWide(outsideName), L"../up1.bin", Utf8ToWide(outsideName),
        L"x.bin",         L"y.bin", L"a/../../up3.bin",      L".."};
    EXPECT_EQ(failed, hostile) << text;
    // Everything written lies inside the folder.
    EXPECT_TRUE(ReadWholeFile(folder + "/s/ok.bin") == contents["h.bin"]);
    EXPECT_TRUE(ReadWholeFile(folder + "/doc-ok.bin") == contents["h.bin"]);
    // Walks the whole temporary folder, so a stray file under an unexpected name is caught too;
    // each path found must begin with the download folder.
    for (fs::recursive_directory_iterator it(target.path()), end; it != end; ++it)
        EXPECT_EQ(it->path().string().rfind(folder, 0), 0u) << it->path().string();
    EXPECT_FALSE(fs::exists(outsideName));
    EXPECT_FALSE(fs::exists(outsideFolder));
}

namespace {

// What a request asks for at its end and which traces this must leave on the recording desktop.
struct FinishedFileCase {
    const char* name;
    bool openFolder;
    bool run;
    std::vector<std::pair<std::string, std::string>> files; // name, content
    int shownFolders;                                       // lines the folder opener gets
    std::vector<std::string> viewed;                        // files the desktop's viewer gets
};

const std::string TEXT = "plain words\n";

} // namespace

// One page download per case through the manager, against the made-up
// desktop: the lines its folder opener and its viewer record. Returns what
// went wrong, empty when nothing did.
std::string WebpageDownloadJobTest::FinishedFilesReachTheDesktop()
{
    RecordingDesktop desktop;
    if (!desktop.ready())
        return "no MIME database to link";
    // Set before the first transfer, so that a finished download finds the recording program when
    // it wants to show a folder.
    SetDesktopOpenerProgram(desktop.opener());
    // The downloaded scripts and the launcher would all create this one file, so its absence at
    // the end shows that none of them ran.
    const std::string marker = target.file("was-run");
    const std::string script = "#!/bin/sh\ntouch '" + marker + "'\n";
    // The program case has four files that must each be recognised in its own way: by extension,
    // by a script's first line behind a .txt name, as a launcher and by the ELF header. That makes
    // four folder lines and no viewer line. The header literal is split after \x7f because E and F
    // are hex digits and would be read into the escape.
    const FinishedFileCase cases[] = {
        {"open folder", true, false, {{"note.txt", TEXT}}, 1, {}},
        {"open folder for every file",
         true,
         false,
         {{"1.txt", TEXT}, {"2.txt", TEXT}, {"3.txt", TEXT}},
         3,
         {}},
        {"run, the viewer succeeds", false, true, {{"doc.txt", TEXT}}, 0, {"doc.txt"}},
        {"run, the viewer fails: folder shown", false, true, {{"fail.txt", TEXT}}, 1, {"fail.txt"}},
        {"programs and launchers are never run: folder shown",
         false,
         true,
         {{"run.sh", script},
          {"script.txt", script},
          {"start.desktop", "[Desktop Entry]\nExec=touch " + marker + "\n"},
          {"tool", std::string("\x7f"
                               "ELF\x02\x01\x01",
                               7)}},
         4,
         {}},
        {"open folder and run", true, true, {{"both.txt", TEXT}}, 1, {"both.txt"}},
        {"neither", false, false, {{"quiet.txt", TEXT}}, 0, {}},
    };
    // The factory below reads this by reference, so it has to be set before each StartTransfer. It
    // is a local of this function, which holds because the child process ends right after the
    // function and starts no further transfer.
    bool runFlag = false;
    CTransferManager::SetJobFactory(
        [&runFlag](const std::shared_ptr<CTransferBaseInfo>& request, const std::wstring& agentFolder,
                   const std::wstring& dataFolder) -> std::shared_ptr<CTrayTransferJob> {
            auto page = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(request);
            if (!page)
                return nullptr;
            // The page's open action marks the request before the job is made.
            page->IsExecute(runFlag);
            return std::make_shared<CWebpageDownloadThread>(page, agentFolder, dataFolder);
        });
    std::string problems;
    // Both lists grow over all the cases, since the desktop's records do too. The number waited
    // for after each case is therefore the sum so far, not that case's own lines.
    std::vector<std::string> shown, viewed;
    int index = 0;
    for (const FinishedFileCase& c : cases) {
        const std::string id = "F" + std::to_string(index++);
        const std::string folder = target.file(id);
        std::string files;
        for (const auto& [name, content] : c.files) {
            // The id goes in front of the served name ("F0-note.txt"), so equal file names in two
            // cases cannot overwrite each other on the server.
            WriteWholeFile(server.root().file(id + "-" + name), content);
            files += (files.empty() ? "" : ",") + Entry(id + "-" + name, name);
            if (std::find(c.viewed.begin(), c.viewed.end(), name) != c.viewed.end())
                viewed.push_back(folder + "/" + name);
        }
        // The opener gets the folder once for each finished file it shows, so three files in one
        // folder are three equal lines.
        for (int i = 0; i < c.shownFolders; ++i)
            shown.push_back(folder);
        runFlag = c.run;
        const std::string more = ",\"downloadPath\":" + JsonQuoted(folder) +
                                 ",\"useOpenFolder\":" + (c.openFolder ? "true" : "false");
        if (!manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, id, Params("[" + files + "]", more),
                                    false, 0, "", "", false))
            return std::string(c.name) + ": not started";
        std::string text;
        if (!WaitUntil([&] { return Poll(id, &text) == "Complete"; }))
            return std::string(c.name) + ": not complete: " + text;
        for (const auto& [name, content] : c.files)
            if (ReadWholeFile(folder + "/" + name) != content)
                problems += std::string(c.name) + ": " + name + " not downloaded whole; ";
        // Each case's lines are all there before the next case starts.
        if (RecordingDesktop::WaitForLines(desktop.opened(), shown.size()).size() != shown.size() ||
            RecordingDesktop::WaitForLines(desktop.viewed(), viewed.size()).size() != viewed.size())
            problems += std::string(c.name) + ": missing lines; ";
    }
    // Files of one download may finish in any order, so both sides are sorted and compared as
    // whole lists, with repeated lines still counted.
    std::sort(shown.begin(), shown.end());
    std::sort(viewed.begin(), viewed.end());
    const auto lines = [](const std::vector<std::string>& list) { return boost::algorithm::join(list, "|"); };
    const std::vector<std::string> seenShown = RecordingDesktop::SortedLines(ReadWholeFile(desktop.opened()));
    const std::vector<std::string> seenViewed =
        RecordingDesktop::SortedLines(ReadWholeFile(desktop.viewed()));
    if (seenShown != shown)
        problems += "folders shown [" + lines(seenShown) + "] instead of [" + lines(shown) + "]; ";
    if (seenViewed != viewed)
        problems += "viewed [" + lines(seenViewed) + "] instead of [" + lines(viewed) + "]; ";
    if (fs::exists(marker))
        problems += "a downloaded program ran; ";

    // A run that waits holds up nothing: the other files, the end of the
    // download and the job's leaving the manager.
    runFlag = true;
    // Three files from one served source, under names that make the desktop's viewer wait. The run
    // flag was set above, so each finished file starts a viewer that does not return.
    const std::string folder = target.file("W");
    WriteWholeFile(server.root().file("w1"), TEXT);
    const std::string files = "[" + Entry("w1", "wait-1.txt") + "," + Entry("w1", "wait-2.txt") + "," +
                              Entry("w1", "wait-3.txt") + "]";
    if (!manager->StartTransfer(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "W",
                                Params(files, ",\"downloadPath\":" + JsonQuoted(folder)), false, 0, "", "",
                                false))
        return problems + "waiting runs: not started";
    std::string text;
    if (!WaitUntil([&] { return Poll("W", &text) == "Complete"; }))
        return problems + "waiting runs: not complete while the runs wait: " + text;
    if (!WaitUntil([&] { return !manager->FindJob(TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "W"); }))
        problems += "waiting runs: the job stayed while the runs wait; ";
    // The three waiting files come on top of the lines of the earlier cases. They must all appear,
    // so one waiting viewer does not keep the next file from being run.
    if (RecordingDesktop::WaitForLines(desktop.viewed(), viewed.size() + 3).size() != viewed.size() + 3)
        problems += "waiting runs: not every file was run; ";
    // Looked at last: while the hold file exists the viewers are still waiting, so completion,
    // leaving and the three lines above all happened during the wait.
    if (!fs::exists(desktop.hold()))
        problems += "waiting runs: released early; ";
    return problems;
}

TEST_F(WebpageDownloadJobTest, FinishedFilesShowTheirFolderOrRunButNeverAProgram)
{
    // The made-up desktop must be the first one this process looks at: the
    // cases run in a freshly started copy of this test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the program again and runs this test from its SetUp
    // to this point, so it has its own server, folders and manager. It ends by _Exit, which skips
    // TearDown and the destructors, hence the explicit end of the server. The parent checks just
    // for exit code 0; the empty pattern matches whatever was printed.
    EXPECT_EXIT(
        {
            const std::string problems = FinishedFilesReachTheDesktop();
            std::fprintf(stderr, "%s\n", problems.c_str());
            // This copy's own test server would outlive it and keep its
            // output open.
            const pid_t serverPid = server.pid();
            ::kill(serverPid, SIGKILL);
            ::waitpid(serverPid, nullptr, 0);
            std::_Exit(problems.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Answers the tray's question as a click would: ticks or clears its
// apply-to-all box and presses the button of the label, once the test
// allows it; counts what it saw and answered.
class QuestionAnswerer : public wxTimer {
public:
    // The mayAnswer function runs on the GUI thread at each tick that finds a question open, so it
    // must return quickly and not wait for anything.
    QuestionAnswerer(std::wstring label, bool checkAll, std::function<bool()> mayAnswer)
        : m_label(std::move(label)), m_checkAll(checkAll), m_mayAnswer(std::move(mayAnswer))
    {
    }
    // Timer events are also delivered inside a dialog's modal loop, which is what lets this reach
    // a question while ShowModal has not yet returned.
    void Notify() override
    {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog == nullptr || !dialog->IsModal() || !dialog->IsShown())
                continue;
            shown = true;
            if (!m_mayAnswer())
                return;
            wxButton* button = nullptr;
            wxCheckBox* box = nullptr;
            Find(dialog, button, box);
            // A modal dialog without both the labelled button and a check box is not the question,
            // and the search goes on.
            if (button == nullptr || box == nullptr)
                continue;
            // SetValue sends no event of its own, so the dialog learns of the tick when it handles
            // the click; the box has to be set first.
            box->SetValue(m_checkAll);
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            // ProcessEvent handles the click before it returns, so the count below goes up after
            // the dialog has dealt with the answer.
            button->GetEventHandler()->ProcessEvent(click);
            ++answered;
            // One answer per tick, and no further step through the window list, which may change
            // once the dialog has closed.
            return;
        }
    }
    std::atomic<bool> shown{false};
    std::atomic<int> answered{0};

private:
    // Searches the whole tree below the parent, since the controls may sit in nested panels. The
    // caller passes null pointers in, and what is not found stays null; with several matches the
    // last one counts.
    void Find(wxWindow* parent, wxButton*& button, wxCheckBox*& box)
    {
        for (wxWindow* child : parent->GetChildren()) {
            if (auto* candidate = dynamic_cast<wxButton*>(child);
                candidate && candidate->GetLabel() == m_label)
                button = candidate;
            if (auto* candidate = dynamic_cast<wxCheckBox*>(child))
                box = candidate;
            Find(child, button, box);
        }
    }
    std::wstring m_label;
    bool m_checkAll;
    std::function<bool()> m_mayAnswer;
};

// Tests that show the question on the shared test display: they take the
// lock of the tests that drive the desktop with the keyboard (by the suite's
// name), so that a question never takes the focus those tests type into.
class TrayOnDesktopPageDownloadTest : public WebpageDownloadJobTest {};

TEST_F(TrayOnDesktopPageDownloadTest, TheTraysOwnQuestionDecidesAndAStopEndsItsWait)
{
    if (!StartGuiToolkit())
        TOLV_MISSING_TOOL("no display");
    CTrayTaskBar taskBar(nullptr, false);
    // The tray process now holds a plain pointer to a local object, so it is set back to null at
    // the end of the test, before the task bar goes.
    CTrayProcess::Instance()->SetTrayUi(&taskBar);
    InstallTrayDownloadQuestion();
    // The button labels are looked up in the same table the program uses, so the test finds them
    // without fixed words of one language.
    const CStringTable texts;
    TempDir folder;
    WriteWholeFile(folder.file("a.txt"), "old");
    WriteWholeFile(folder.file("b.txt"), "old");
    const std::string more =
        ",\"downloadPath\":" + JsonQuoted(folder.path()) + ",\"resumeType\":\"confirm\",\"useDb\":false";
    const std::string files = "[" + Entry("a.txt", "a.txt", ",\"fileSize\":3") + "," +
                              Entry("b.txt", "b.txt", ",\"fileSize\":3") + "]";
    // The engine's schedule thread meets the existing files one by one.
    const auto decide = [](const std::shared_ptr<StillPageJob>& job, int index, const std::wstring& name,
                           std::wstring* newName = nullptr) {
        auto record =
            std::dynamic_pointer_cast<CDownloadFileInfo>(job->GetFileInfoList()->GetFileInfo(index));
        if (!record)
            return -1;
        record->SetNewFileName(name);
        bool resume = false;
        bool cancel = false;
        const bool download = job->DuplicateFile(job->GetFileInfoList(), record, resume, cancel);
        if (newName)
            *newName = record->GetNewFileName();
        // Turns the two results into one number: 2 for cancelled, which outranks the rest, 1 for
        // download, 0 for skip, and -1 above for a missing record.
        return cancel ? 2 : download ? 1 : 0;
    };

    // Skip, ticked for all: the second existing file is skipped unasked.
    {
        auto job = std::make_shared<StillPageJob>(Request("S", files, more), agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeFileList());
        std::vector<int> results;
        std::atomic<bool> done{false};
        // DuplicateFile waits until the question is answered, and the question needs this thread's
        // event loop. On one thread the two would wait for each other, so the decisions run on
        // another while this one pumps.
        std::thread engine([&] {
            results.push_back(decide(job, 0, L"a.txt"));
            results.push_back(decide(job, 1, L"b.txt"));
            done = true;
        });
        QuestionAnswerer answerer(texts.GetString(L"ID_ASK_BTN_JUMP"), true, [] { return true; });
        answerer.Start(30);
        EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
        answerer.Stop();
        engine.join();
        // Both files are skipped, yet one click was given: the second decision came from the
        // ticked box. The results are read after the join, so the vector needs no lock.
        EXPECT_EQ(results, (std::vector<int>{0, 0}));
        EXPECT_EQ(answerer.answered.load(), 1);
    }

    // A stop while the question is open ends the job's wait; without an
    // answer the file takes the automatic name, never the existing file's,
    // and the answer given later lands in the kept question.
    {
        auto job = std::make_shared<StillPageJob>(Request("T", files, more), agent.wpath(), database.wpath());
        job->MakePropertyData();
        ASSERT_TRUE(job->MakeFileList());
        int result = -1;
        std::wstring newName;
        std::atomic<bool> done{false};
        std::atomic<bool> openWhenJobWent{false};
        std::thread engine([&] {
            result = decide(job, 0, L"a.txt", &newName);
            done = true;
        });
        std::thread stopper;
        // Keeps the answer back until the job has given up. The first tick with the question open
        // starts the stop, on its own thread so that the GUI keeps running; later ticks refuse
        // until done is set. The thread being joinable serves as the "already started" mark, as
        // this function runs on the GUI thread alone.
        QuestionAnswerer answerer(texts.GetString(L"ID_ASK_BTN_OVERWRITE"), false, [&] {
            if (!stopper.joinable())
                stopper = std::thread([&] { job->Terminate(false, false, false); });
            if (!done)
                return false;
            openWhenJobWent = true;
            return true;
        });
        answerer.Start(30);
        // Waits for the late click as well as for the job, so the question is answered and closed
        // before the locals that its answerer refers to go away.
        EXPECT_TRUE(PumpUntil([&] { return done.load() && answerer.answered.load() == 1; }));
        answerer.Stop();
        engine.join();
        if (stopper.joinable())
            stopper.join();
        EXPECT_TRUE(openWhenJobWent.load());
        // The result is 1, a download under a new name. The overwrite pressed afterwards comes too
        // late to change it, so the name is not "a.txt".
        EXPECT_EQ(result, 1);
        EXPECT_EQ(newName, L"a(1).txt");
    }
    EXPECT_EQ(ReadWholeFile(folder.file("a.txt")), "old");
    EXPECT_EQ(ReadWholeFile(folder.file("b.txt")), "old");
    CTrayProcess::Instance()->SetTrayUi(nullptr);
}

// The shown GTK file chooser: the toolkit's native dialogs are not among
// the wx top-level windows.
GtkWidget* ShownFileChooser()
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    // The windows in the list are borrowed: just the list itself is freed, and the returned
    // pointer is meant for use within the same tick.
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = static_cast<GtkWidget*>(item->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(window))
            found = window;
    }
    g_list_free(windows);
    return found;
}

// Runs a step on the GUI thread at each tick, inside modal runs too.
class StepTimer : public wxTimer {
public:
    // Any callable will do as the step; it runs to its end within the tick, so a step that has to
    // wait returns and looks again at the next one.
    explicit StepTimer(std::function<void()> step) : m_step(std::move(step)) {}
    void Notify() override { m_step(); }

private:
    std::function<void()> m_step;
};

wxButton* ButtonLabelled(wxWindow* parent, const wxString& label)
{
    // Goes depth first and stops at the first match, testing a child before what lies inside it.
    // Null means that no button below the parent has this label.
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* button = dynamic_cast<wxButton*>(child); button && button->GetLabel() == label)
            return button;
        if (wxButton* inner = ButtonLabelled(child, label))
            return inner;
    }
    return nullptr;
}

TEST_F(TrayOnDesktopPageDownloadTest, SaveAsInTheQuestionWritesTheNameChosenInTheDesktopsChooser)
{
    if (!StartGuiToolkit())
        TOLV_MISSING_TOOL("no display");
    CTrayTaskBar taskBar(nullptr, false);
    CTrayProcess::Instance()->SetTrayUi(&taskBar);
    InstallTrayDownloadQuestion();
    const CStringTable texts;
    Serve("s.bin", 200000, 7);
    const std::string folder = target.file("get");
    const std::string elsewhere = target.file("elsewhere");
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    WriteWholeFile(folder + "/s.bin", "old");
    const std::string chosen = elsewhere + "/kept under another name.bin";
    const std::string shot = target.file("question.png");

    std::thread camera;
    std::atomic<bool> photographed{false};
    // These two are touched on the GUI thread alone and can be plain; photographed is set by the
    // camera thread and has to be atomic.
    bool clicked = false;
    bool accepted = false;
    // Works as a small state machine, one step per tick: wait for the question to be laid out,
    // have it photographed, click its save-as button, then fill in and accept the chooser. The
    // chooser is looked for first because the question may still be open behind it.
    StepTimer driver([&] {
        if (GtkWidget* chooser = ShownFileChooser()) {
            // The chooser reads its folder in the background: accept once
            // it names the chosen file.
            gchar* named = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            // The name can be null while nothing is chosen yet, so that is tested before the
            // comparison; g_free accepts null.
            const bool ready = named != nullptr && chosen == named;
            g_free(named);
            if (!ready) {
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), elsewhere.c_str());
                gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "kept under another name.bin");
            } else if (!accepted) {
                // The chooser may still be visible at the next tick, and this mark keeps it from
                // getting a second response.
                accepted = true;
                gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
            }
            return;
        }
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog == nullptr || !dialog->IsModal() || !dialog->IsShown() || clicked)
                continue;
            wxButton* saveAs = ButtonLabelled(dialog, texts.GetString(L"ID_ASK_BTN_SAVEAS"));
            // A height of zero means that the button has not been laid out; the picture and the
            // click wait for a later tick.
            if (saveAs == nullptr || saveAs->GetSize().GetHeight() == 0)
                return;
            if (!camera.joinable()) {
                dialog->Update();
                // The question's own window, whatever else is on the screen.
                const unsigned long window =
                    gdk_x11_window_get_xid(gtk_widget_get_window(dialog->GetHandle()));
                // The command blocks until the picture is taken, and the GUI thread must stay free
                // meanwhile. The number is copied because it is local to this tick; the other two
                // are references to locals of the test, which joins the thread before they end.
                camera = std::thread([&shot, &photographed, window] {
                    const std::string command =
                        "import -window " + std::to_string(window) + " '" + shot + "' >/dev/null 2>&1";
                    EXPECT_EQ(std::system(command.c_str()), 0);
                    // Set even when the command failed, so the sequence goes on and the test
                    // reports the failure instead of waiting for a picture that will not come.
                    photographed = true;
                });
                return;
            }
            if (!photographed)
                return;
            // Queued, so that the chooser's modal run is not nested in this tick.
            auto* click = new wxCommandEvent(wxEVT_BUTTON, saveAs->GetId());
            click->SetEventObject(saveAs);
            // QueueEvent takes ownership of the event, which is why it is made with new and not
            // deleted here.
            saveAs->GetEventHandler()->QueueEvent(click);
            clicked = true;
            return;
        }
    });
    driver.Start(30);
    const std::string files = "[" + Entry("s.bin", "s.bin") + "]";
    ASSERT_TRUE(manager->StartTransfer(
        TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD, "A",
        Params(files, ",\"downloadPath\":" + JsonQuoted(folder) + ",\"resumeType\":\"confirm\""), false, 0,
        "", "", false));
    std::string text;
    // Pumps instead of just waiting, because the job's question and the chooser both run on this
    // thread. A failure is not fatal here, since the timer must still be stopped and the camera
    // thread joined: destroying a joinable thread would end the program.
    EXPECT_TRUE(PumpUntil([&] { return Poll("A", &text) == "Complete"; })) << text;
    driver.Stop();
    if (camera.joinable())
        camera.join();
    EXPECT_TRUE(accepted);
    // The chosen path holds the download whole, and the existing file in the download folder keeps
    // its old text.
    EXPECT_TRUE(ReadWholeFile(chosen) == contents["s.bin"]);
    EXPECT_EQ(ReadWholeFile(folder + "/s.bin"), "old");
    // The question as it was on the screen: a PNG image the size of a
    // window (its header's width and height).
    const std::string image = ReadWholeFile(shot);
    // The header fields read below end at byte 24: 8 bytes of signature, 4 of length, 4 of chunk
    // type, then 4 each for width and height. A shorter file stops the test before anything is
    // read beyond its end.
    ASSERT_GT(image.size(), 24u);
    EXPECT_EQ(image.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // PNG numbers are big-endian, so each byte shifts the value up by eight bits: 00 00 02 58
    // gives 2 x 256 + 88 = 600. The cast to unsigned char keeps bytes from 0x80 up from being
    // extended with their sign.
    const auto number = [&image](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            value = value << 8 | static_cast<unsigned char>(image[i]);
        return value;
    };
    // The width stands at byte 16 and the height at byte 20; the lower bound of 100 for both rules
    // out a picture of an empty or not yet sized window.
    EXPECT_GE(number(16), 100u);
    EXPECT_GE(number(20), 100u);
    CTrayProcess::Instance()->SetTrayUi(nullptr);
}

} // namespace tolv::test::traypagedownload
