// The tray's transfer manager with fake jobs that behave as the tray's jobs
// must: their threads hold their job, they queue their erase item when they
// end without a pause, and an idle job cancelled by command queues it too.
// Erase notices go to the test server as the agent.

#include "tray/transfer/TransferManager.h"
#include "tray/app/TrayProcess.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

#include "tests/support/MissingInstall.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"

#include <boost/thread/thread.hpp>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <thread>

namespace {

using namespace tolv::test;

class FakeJob : public CTrayTransferJob, public std::enable_shared_from_this<FakeJob> {
public:
    explicit FakeJob(std::shared_ptr<CTransferBaseInfo> request) : m_request(std::move(request)) {}

    // Run starts a thread that works until it is stopped or Finish is called.
    bool Run() override
    {
        ++runs;
        if (failRun)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_paused = false;
        m_stop = false;
        // The thread keeps its job alive, and lets go of it as it ends.
        auto self = shared_from_this();
        m_thread = boost::thread([self]() mutable {
            self->Body();
            self.reset();
        });
        return true;
    }
    bool IsRunning() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    bool IsPause() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paused;
    }
    void IsResume(bool value) override { resumed = value; }
    void IsRetryTransfer(bool value) override { m_request->IsRetryTransfer(value); }
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo() override { return m_request; }
    void join() override
    {
        if (IsRunning() && m_thread.joinable() && m_thread.get_id() != boost::this_thread::get_id())
            m_thread.join();
    }
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override
    {
        if (stopRetry)
            m_request->SetRetryTransferCount(999999);
        std::unique_lock<std::mutex> lock(m_mutex);
        ++terminates;
        if (m_running) {
            m_stop = true;
            m_pauseRequested = pause;
            m_wake.notify_all();
        } else if (terminateByCommand) {
            lock.unlock();
            SendEraseTransferThreadEvent();
        }
    }
    void SendEraseTransferThreadEvent() override
    {
        CTransferManager::Instance()->PushEraseTransfer(m_request);
    }

    eWebpageTransferState GetTransferState() override { return state; }
    eWebpageTransferState GetWebpageTransferState(std::wstring& text) override
    {
        text = L"{\"state\":\"x/\u00e9\"}";
        return state;
    }
    bool IsNeedRetryTransfer() override { return needRetry; }
    void IsNeedRetryTransfer(bool value) override { needRetry = value; }
    bool SetEnableEraseTransferThread(bool value) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++eraseMarks;
        if (m_eraseMark && value)
            return true;
        m_eraseMark = value;
        return false;
    }
    void AddDownloadFiles(const std::wstring& text) override { added = text; }
    void AddMakeFilesInfo(const std::wstring& text) override { added = text; }

    // Ends the work as a completed transfer.
    void Finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_pauseRequested = false;
        m_wake.notify_all();
    }
    void WaitIdle()
    {
        for (int i = 0; i < 1000 && IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::atomic<int> runs{0};
    std::atomic<int> terminates{0};
    std::atomic<bool> resumed{false};
    std::atomic<bool> failRun{false};
    std::atomic<eWebpageTransferState> state{WEBPAGE_TRANSFER_TRANSFERRING};
    std::atomic<bool> needRetry{false};
    std::atomic<int> eraseMarks{0};
    std::wstring added;
    // Called on the job's thread as it stops, before its running mark goes.
    std::function<void()> onStop;

private:
    void Body()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stop; });
        const bool pause = m_pauseRequested;
        lock.unlock();
        if (onStop)
            onStop();
        lock.lock();
        m_paused = pause;
        m_running = false;
        lock.unlock();
        // The last steps run after the running mark is gone.
        if (!pause)
            SendEraseTransferThreadEvent();
    }

    std::shared_ptr<CTransferBaseInfo> m_request;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_running = false;
    bool m_paused = false;
    bool m_stop = false;
    bool m_pauseRequested = false;
    bool m_eraseMark = false;
    boost::thread m_thread;
};

class TransferManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        TrayLaunchValues launch;
        launch.agentFolder = folder.wpath();
        launch.databaseFolder = folder.wpath();
        launch.httpPort = server.port();
        CTrayProcess::Instance()->SetLaunchValues(launch);
        CTransferManager::SetJobFactory([this](const std::shared_ptr<CTransferBaseInfo>& request,
                                               const std::wstring& agentFolder,
                                               const std::wstring& dataFolder) {
            EXPECT_EQ(agentFolder, folder.wpath());
            EXPECT_EQ(dataFolder, folder.wpath());
            auto job = std::make_shared<FakeJob>(request);
            job->failRun = failNextRun.exchange(false);
            std::lock_guard<std::mutex> lock(jobsMutex);
            jobs.push_back(job);
            return job;
        });
        manager = CTransferManager::Instance();
        ASSERT_TRUE(manager);
    }
    void TearDown() override
    {
        manager.reset();
        CTransferManager::FreeInstance();
        CTransferManager::SetJobFactory(nullptr);
        CTrayProcess::FreeInstance();
        for (const auto& job : jobs)
            job->Finish();
    }

    std::shared_ptr<FakeJob> Start(std::int32_t type, const std::string& id)
    {
        const std::size_t before = jobs.size();
        EXPECT_TRUE(manager->StartTransfer(type, id, L"{}", false, 0, "", "", false));
        std::lock_guard<std::mutex> lock(jobsMutex);
        return jobs.size() > before ? jobs.back() : nullptr;
    }
    // Waits (bounded) until the work thread has removed or kept the entry.
    bool WaitGone(std::int32_t type, const std::string& id)
    {
        for (int i = 0; i < 1000; ++i) {
            if (!manager->FindJob(type, id))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<std::string> ErasePosts() const
    {
        std::vector<std::string> ids;
        for (const RecordedRequest& request : server.Records())
            for (const RecordedPart& part : request.parts)
                if (part.name == "_transferId")
                    ids.push_back(part.value);
        return ids;
    }

    TempDir folder;
    TransferTestServer server;
    std::shared_ptr<CTransferManager> manager;
    std::mutex jobsMutex;
    std::vector<std::shared_ptr<FakeJob>> jobs;
    std::atomic<bool> failNextRun{false};
};

TEST_F(TransferManagerTest, RecordsAreBuiltByKindWithTheirOwnRefererAndExecuteRules)
{
    const std::wstring param = L"{\"referer\":\"https://param.example/\",\"useExecute\":true}";
    for (std::int32_t type : {1, 2, 3}) {
        auto record = CTransferManager::CreateTransferBaseInfo(type, "t", param, true, 7, "o", "arg", false);
        ASSERT_TRUE(record) << type;
        EXPECT_EQ(record->GetTransferInfoType(), type);
        EXPECT_EQ(record->GetReferer(), "https://param.example/") << type;
        EXPECT_EQ(record->GetOrigin(), "o");
        EXPECT_TRUE(record->IsRetryTransfer());
        EXPECT_EQ(record->GetRetryTransferCount(), 7);
    }
    auto download = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(
        CTransferManager::CreateTransferBaseInfo(4, "t", param, false, 0, "o", "arg", false));
    ASSERT_TRUE(download);
    EXPECT_EQ(download->GetReferer(), "arg");
    EXPECT_TRUE(download->IsExecute());
    EXPECT_TRUE(download->IsRealExecuteFile());

    struct ExecuteCase {
        const wchar_t* param;
        bool execute;
        bool expected;
    } executeCases[] = {{L"{}", false, false}, {L"{}", true, true}, {L"{\"useExecute\":false}", true, true}};
    for (const ExecuteCase& c : executeCases) {
        auto record = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(
            CTransferManager::CreateTransferBaseInfo(4, "t", c.param, false, 0, "", "", c.execute));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->IsExecute(), c.expected);
        EXPECT_EQ(record->IsRealExecuteFile(), c.expected);
    }
    EXPECT_FALSE(CTransferManager::CreateTransferBaseInfo(5, "t", L"{}", false, 0, "", "", false));
    EXPECT_FALSE(CTransferManager::CreateTransferBaseInfo(0, "t", L"{}", false, 0, "", "", false));
    EXPECT_FALSE(CTransferManager::CreateTransferBaseInfo(1, "t", L"not json", false, 0, "", "", false));
}

TEST_F(TransferManagerTest, StartsCreateOnceResumePausedIdleJobsAndDropJobsThatCannotStart)
{
    EXPECT_FALSE(manager->StartTransfer(5, "x", L"{}", false, 0, "", "", false));
    EXPECT_FALSE(manager->StartTransfer(1, "x", L"{", false, 0, "", "", false));
    EXPECT_TRUE(jobs.empty());

    auto upload = Start(1, "u1");
    ASSERT_TRUE(upload);
    EXPECT_TRUE(Start(1, "u1") == nullptr); // running: nothing changes
    EXPECT_EQ(upload->runs.load(), 1);

    for (std::int32_t type : {1, 3}) {
        SCOPED_TRACE(type);
        auto job = type == 1 ? upload : Start(3, "p1");
        const std::string id = type == 1 ? "u1" : "p1";
        ASSERT_TRUE(manager->PauseTransfer(type, id));
        job->WaitIdle();
        ASSERT_TRUE(job->IsPause());
        const auto oldRequest = job->GetTransferInfo();
        EXPECT_TRUE(manager->StartTransfer(type, id, L"{\"x\":1}", false, 3, "", "", false));
        EXPECT_EQ(job->runs.load(), 2);
        EXPECT_TRUE(job->resumed.load());
        EXPECT_EQ(job->GetTransferInfo(), oldRequest);
        EXPECT_EQ(oldRequest->IsRetryTransfer(), type == 1); // page jobs resume without the retry mark
        EXPECT_EQ(oldRequest->GetRetryTransferCount(), 0);
    }

    failNextRun = true;
    EXPECT_FALSE(manager->StartTransfer(2, "d1", L"{}", false, 0, "", "", false));
    EXPECT_FALSE(manager->FindJob(2, "d1"));

    CTransferManager::SetJobFactory(nullptr);
    ExpectMissingInstall noFactory("tray job factory");
    EXPECT_FALSE(manager->StartTransfer(2, "d2", L"{}", false, 0, "", "", false));
}

TEST_F(TransferManagerTest, PageJobsLeaveAfterTheirEraseItemAndAFinalPollInEitherOrder)
{
    // Poll first: the job stays, marked; its erase item removes it.
    auto first = Start(3, "poll-first");
    first->state = WEBPAGE_TRANSFER_COMPLETE;
    std::string reply;
    ASSERT_TRUE(manager->GetWebpageUploadTransferState("poll-first", reply));
    EXPECT_EQ(reply,
              "{\"webpageTransferState\":2,\"transferStateString\":\"{\\\"state\\\":\\\"x/\xc3\xa9\\\"}\"}");
    EXPECT_TRUE(manager->FindJob(3, "poll-first"));
    first->Finish();
    EXPECT_TRUE(WaitGone(3, "poll-first"));

    // Erase item first: the job stays until a poll reads its final state.
    auto second = Start(4, "erase-first");
    second->Finish();
    for (int i = 0; i < 1000 && second->eraseMarks.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(manager->FindJob(4, "erase-first"));
    second->state = WEBPAGE_TRANSFER_ERROR;
    ASSERT_TRUE(manager->GetWebpageDownloadTransferState("erase-first", reply));
    EXPECT_FALSE(manager->FindJob(4, "erase-first"));

    // Two final polls: both tell the agent, the second removes the job.
    auto third = Start(3, "two-polls");
    third->state = WEBPAGE_TRANSFER_CANCEL;
    manager->GetWebpageUploadTransferState("two-polls", reply);
    EXPECT_TRUE(manager->FindJob(3, "two-polls"));
    manager->GetWebpageUploadTransferState("two-polls", reply);
    EXPECT_FALSE(manager->FindJob(3, "two-polls"));

    // A page that stopped polling: the flag is cleared and the job marked,
    // without a post.
    auto fourth = Start(3, "watchdog");
    fourth->needRetry = true;
    manager->GetWebpageUploadTransferState("watchdog", reply);
    EXPECT_FALSE(fourth->needRetry.load());
    EXPECT_EQ(reply.substr(0, 25), "{\"webpageTransferState\":1");
    fourth->Finish();
    EXPECT_TRUE(WaitGone(3, "watchdog"));

    // An id in no map leaves the reply as it was.
    reply = "kept";
    EXPECT_TRUE(manager->GetWebpageUploadTransferState("nobody", reply));
    EXPECT_TRUE(manager->GetWebpageDownloadTransferState("two-polls", reply));
    EXPECT_EQ(reply, "kept");

    EXPECT_EQ(server.WaitForRecords(4).size(), 4u);
    EXPECT_EQ(ErasePosts(),
              (std::vector<std::string>{"poll-first", "erase-first", "two-polls", "two-polls"}));
}

TEST_F(TransferManagerTest, CancelsFollowTheKindOfTheJob)
{
    EXPECT_FALSE(manager->CancelTransfer(5, "x", true, false));
    EXPECT_FALSE(manager->CancelTransfer(1, "absent", true, false));
    EXPECT_FALSE(manager->PauseTransfer(0, "x"));

    // A paused page upload: cancelled at once through its erase item.
    auto page = Start(3, "page");
    manager->PauseTransfer(3, "page");
    page->WaitIdle();
    page->state = WEBPAGE_TRANSFER_PAUSE;
    EXPECT_TRUE(manager->CancelTransfer(3, "page", false, false));
    EXPECT_TRUE(WaitGone(3, "page"));
    std::string reply = "kept";
    manager->GetWebpageUploadTransferState("page", reply);
    EXPECT_EQ(reply, "kept");

    // A paused, idle upload stays unless the cancel comes by command.
    auto upload = Start(1, "up");
    manager->PauseTransfer(1, "up");
    upload->WaitIdle();
    EXPECT_TRUE(manager->CancelTransfer(1, "up", false, true));
    EXPECT_EQ(upload->GetTransferInfo()->GetRetryTransferCount(), 999999);
    EXPECT_TRUE(manager->FindJob(1, "up"));
    EXPECT_TRUE(server.Records().empty());
    EXPECT_TRUE(manager->CancelTransfer(1, "up", true, false));
    EXPECT_TRUE(WaitGone(1, "up"));
    EXPECT_EQ(server.WaitForRecords(1).size(), 1u);
    EXPECT_EQ(ErasePosts(), std::vector<std::string>{"up"});

    // A running download ends as cancelled and leaves with its erase item.
    auto download = Start(2, "down");
    EXPECT_TRUE(manager->CancelTransfer(2, "down", true, false));
    EXPECT_TRUE(WaitGone(2, "down"));
}

TEST_F(TransferManagerTest, AddedFilesReachOnlyTheirKindOfJob)
{
    auto download = Start(2, "d");
    auto page = Start(3, "p");
    EXPECT_TRUE(manager->AddDownloadFiles("d", L"{\"fileInfoList\":[],\"isFinish\":true}"));
    EXPECT_EQ(download->added, L"{\"fileInfoList\":[],\"isFinish\":true}");
    EXPECT_FALSE(manager->AddDownloadFiles("p", L"x"));
    EXPECT_TRUE(manager->AddMakeFilesInfo("p", L"files"));
    EXPECT_EQ(page->added, L"files");
    EXPECT_FALSE(manager->AddMakeFilesInfo("d", L"x"));
}

TEST_F(TransferManagerTest, StopAllNeverJoinsUnderTheMapLockAndJobsOutliveTheirEntries)
{
    std::vector<std::weak_ptr<FakeJob>> watched;
    for (std::int32_t type : {1, 2, 3, 4}) {
        auto job = Start(type, "job" + std::to_string(type));
        // As a page job's watchdog may: the job cancels itself while it is
        // being stopped; with a join under the map lock this would hang.
        job->onStop = [type] {
            CTransferManager::Instance()->CancelTransfer(type, "job" + std::to_string(type), false, false);
        };
        watched.push_back(job);
    }
    auto paused = Start(1, "paused");
    manager->PauseTransfer(1, "paused");
    paused->WaitIdle();
    jobs.clear();
    paused.reset();

    manager->CancelAllUploadThread(); // then the rest with the manager's end
    EXPECT_FALSE(manager->FindJob(1, "job1"));
    EXPECT_FALSE(manager->FindJob(1, "paused"));
    EXPECT_TRUE(manager->FindJob(2, "job2"));

    const std::shared_ptr<CTransferManager> freed = manager;
    manager.reset();
    CTransferManager::FreeInstance();
    for (std::int32_t type : {1, 2, 3, 4})
        EXPECT_FALSE(freed->FindJob(type, "job" + std::to_string(type)));
    // Every job object is gone once its thread has ended, and no erase
    // notice went out for the stopped jobs.
    for (int i = 0; i < 200; ++i) {
        bool alive = false;
        for (const auto& job : watched)
            alive = alive || !job.expired();
        if (!alive)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const auto& job : watched)
        EXPECT_TRUE(job.expired());
    EXPECT_TRUE(server.Records().empty());
}

TEST_F(TransferManagerTest, TransferActionsAnswerInTheProtocolsForms)
{
    struct ActionCase {
        const char* message;
        const char* reply;
    } cases[] = {
        {R"({"uuid":"1","action":"transferStart","transferType":1,"transferId":"a","param":"{}"})", "true"},
        {R"({"uuid":"1","action":"transferStart"})", "false"},
        {R"({"uuid":"1","action":"transferStart","transferType":3,"transferId":"p","param":"{}"})", "true"},
        {R"({"uuid":"1","action":"uploadState","transferId":"p"})",
         R"({"webpageTransferState":1,"transferStateString":"{\"state\":\"x/é\"}"})"},
        {R"({"uuid":"1","action":"downloadState","transferId":"p"})", ""},
        {R"({"uuid":"1","action":"addMakeFilesInfo","transferId":"p","fileInfo":"[]"})", R"({"value":true})"},
        {R"({"uuid":"1","action":"addDownloadFiles","transferId":"p","param":"{}"})", R"({"value":false})"},
        {R"({"uuid":"1","action":"transferPause","transferType":1,"transferId":"a"})", "true"},
        {R"({"uuid":"1","action":"transferPause","transferType":2,"transferId":"a"})", "false"},
        {R"({"uuid":"1","action":"transferCancel","transferType":1,"transferId":"a","terminateByCommand":true})",
         "true"},
        {R"({"uuid":"1","action":"transferCancel","transferType":5,"transferId":"a"})", "false"},
        {R"({"uuid":"1","action":"transferAllCancel","transferType":7})", ""},
        {R"({"uuid":"1","action":"transferAllCancel","transferType":3})", ""},
    };
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.message);
        CTolvTrayWebsocketModule module;
        bool isFile = true;
        EXPECT_EQ(module.Run(c.message, nullptr, isFile), c.reply);
        EXPECT_FALSE(isFile);
    }
    EXPECT_FALSE(manager->FindJob(3, "p"));
}

} // namespace
