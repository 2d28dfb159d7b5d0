#pragma once

// A dispatcher with the page jobs, a recording fake tray, a transfer-state
// database and a test transfer server, all of the test's own.

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/pagejob/PageJobFactory.h"
#include "common/json/JsonParse.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"
#include "engine/reportoutbox/MFTDBManager.h"
#include "engine/reportoutbox/MFTInfo.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tolv::test {

// The tray as the jobs see it: records every call; answers the duplicate
// question with a scripted text (through the dispatcher, as the tray's
// answer arrives) when one is set.
class FakeTray : public CTrayTransferControl {
public:
    void TrayTransferAllCancel(eTransferInfoType) override {}
    bool SendOpenAskResumeDialog(const std::wstring& user, const std::string& transferId,
                                 const std::wstring& filePath, const std::wstring& autoFileName,
                                 std::uint64_t, bool resumable, const std::wstring&, const std::wstring&,
                                 std::optional<std::uint64_t>) override
    {
        Add("ask " + transferId + " " + WideToUtf8(filePath) + " " + WideToUtf8(autoFileName) + " " +
            (resumable ? "resumable" : "new") + " " + WideToUtf8(user));
        std::wstring answer;
        bool reachable = false;
        std::function<void(const std::string&, const std::wstring&)> deliver;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            answer = m_answer;
            reachable = m_reachable;
            deliver = m_deliver;
        }
        // Answered at once, before the job starts to wait.
        if (reachable && !answer.empty()) {
            if (deliver)
                deliver(transferId, answer);
            else if (CActivateTransferManagerThread* dispatcher = m_dispatcher.load())
                dispatcher->SetAskResumeResult(transferId, answer);
        }
        return reachable;
    }
    bool IsExistProcess(const std::wstring&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_running;
    }
    bool TrayTransferStart(const std::wstring& user, eTransferInfoType type, const std::string& transferId,
                           const std::wstring& requestParams, const std::string& origin,
                           const std::string& referer, bool retry, std::int32_t retryCount,
                           bool execute) override
    {
        Add("transferStart " + WideToUtf8(user) + " " + std::to_string(type) + " " + transferId + " " +
            origin + " " + referer + " " + std::to_string(retry) + std::to_string(retryCount) +
            std::to_string(execute) + " " + WideToUtf8(requestParams));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_takesTransfers;
    }
    bool AddMakeFilesInfo(const std::wstring& user, const std::string& transferId,
                          const std::wstring& filesJson) override
    {
        Add("addMakeFilesInfo " + WideToUtf8(user) + " " + transferId + " " + WideToUtf8(filesJson));
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_takesTransfers;
    }
    bool SendOpenFolder(const std::wstring& user, const std::wstring& folder) override
    {
        Add("openFolder " + WideToUtf8(user) + " " + WideToUtf8(folder));
        return true;
    }
    bool SendExecuteFile(const std::wstring& user, const std::wstring& file) override
    {
        Add("executeFile " + WideToUtf8(user) + " " + WideToUtf8(file));
        return true;
    }

    void SetAnswer(const std::wstring& answer)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answer = answer;
    }
    // Whether a question reaches a tray, and whether a tray process runs.
    void SetReachable(bool reachable, bool running)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reachable = reachable;
        m_running = running;
    }
    // Whether the tray takes the transfers handed to it.
    void SetTakesTransfers(bool takes)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_takesTransfers = takes;
    }
    void SetDispatcher(CActivateTransferManagerThread* dispatcher) { m_dispatcher = dispatcher; }
    // Delivers scripted answers this way instead of through the dispatcher.
    void SetDeliver(std::function<void(const std::string&, const std::wstring&)> deliver)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deliver = std::move(deliver);
    }
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::wstring m_answer;
    bool m_reachable = true;
    bool m_running = true;
    bool m_takesTransfers = false;
    std::atomic<CActivateTransferManagerThread*> m_dispatcher{nullptr};
    std::function<void(const std::string&, const std::wstring&)> m_deliver;
};

// The monitoring outbox as the jobs see it: reports go into a real outbox
// store of the test's own; senders are only recorded, never started.
class StoringOutbox : public CMonitoringOutbox {
public:
    explicit StoringOutbox(const std::string& folder)
    {
        EXPECT_TRUE(store_.CreateMftTable(folder));
        EXPECT_TRUE(store_.CreatePropertyDataTable(folder));
    }
    bool InsertPropertyData(const std::string& transferId,
                            std::shared_ptr<CPropertyDataBase> settings) override
    {
        return store_.InsertPropertyData(transferId, settings, false);
    }
    bool RunMftTransferThread(const std::string& transferId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_.push_back(transferId);
        return true;
    }
    bool ExistMftTransferThread(const std::string& transferId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(started_.begin(), started_.end(), transferId) != started_.end();
    }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo> record) override
    {
        return store_.InsertMftInfo(record);
    }
    void CanTerminateMftTransferThread(const std::string&) override {}

    // How often a sender was started for the transfer.
    std::size_t Started(const std::string& transferId)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<std::size_t>(std::count(started_.begin(), started_.end(), transferId));
    }
    bool HasSettings(const std::string& transferId) { return store_.GetPropertyData(transferId) != nullptr; }
    // The stored reports of the transfer, in row order.
    std::vector<std::shared_ptr<CMFTInfo>> Reports(const std::string& transferId)
    {
        const std::list<std::shared_ptr<CMFTInfo>> rows = store_.GetMftInfo(transferId, "", 10000);
        return {rows.begin(), rows.end()};
    }
    std::vector<int> Actions(const std::string& transferId)
    {
        std::vector<int> actions;
        for (const std::shared_ptr<CMFTInfo>& report : Reports(transferId))
            actions.push_back(static_cast<int>(report->GetMftAction()));
        return actions;
    }

private:
    CMFTDBManager store_;
    std::mutex mutex_;
    std::vector<std::string> started_;
};

// The page jobs' factory, keeping a weak hold on every job it made, by
// transfer id, so that a test can watch a job the dispatcher owns.
class KeepingPageJobFactory : public CTransferJobFactory {
public:
    explicit KeepingPageJobFactory(std::shared_ptr<CMonitoringOutbox> monitoring)
        : inner_(std::make_shared<CPageJobFactory>(CPageJobFactory::NoCommandJobs{}, std::move(monitoring)))
    {
    }
    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo>) override
    {
        return nullptr;
    }
    std::shared_ptr<CCommandTransferJob> MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo>) override
    {
        return nullptr;
    }
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        const std::string id = request->GetTransferId();
        return Keep(id, inner_->MakePageUpload(std::move(request)));
    }
    std::shared_ptr<CPageTransferJob>
    MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        const std::string id = request->GetTransferId();
        return Keep(id, inner_->MakePageDownload(std::move(request)));
    }
    void AttachDispatcher(CActivateTransferManagerThread* dispatcher) override
    {
        inner_->AttachDispatcher(dispatcher);
    }

    // The last job made for the id, while the dispatcher still holds it.
    std::shared_ptr<CPageTransferJob> Job(const std::string& transferId)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = jobs_.find(transferId);
        return found == jobs_.end() ? nullptr : found->second.lock();
    }

private:
    std::shared_ptr<CPageTransferJob> Keep(const std::string& transferId,
                                           std::shared_ptr<CPageTransferJob> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_[transferId] = job;
        return job;
    }

    std::shared_ptr<CPageJobFactory> inner_;
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<CPageTransferJob>> jobs_;
};

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed + (i * 7) % 251);
    return bytes;
}

class PageJobFixture : public ::testing::Test {
protected:
    PageJobFixture() : configEnv_("TOLVANE_CONFIG_DIR", config_.path())
    {
        tray_ = std::make_shared<FakeTray>();
        outbox_ = std::make_shared<StoringOutbox>(outboxFolder_.path());
        // The jobs' own files (archives, encrypted copies) go under the
        // database folder, as in the agent: here the test's.
        previousDbPath_ = CTolvagentConfig::Instance()->GetSqliteDbPath();
        CTolvagentConfig::Instance()->SetSqliteDbPath(database_.path());
        StartAgent();
    }
    ~PageJobFixture() override
    {
        StopAgent();
        CTolvagentConfig::Instance()->SetSqliteDbPath(previousDbPath_);
    }

    // The agent's side of the jobs: the transfer-state database on the
    // test's folder and a dispatcher with the page jobs (or the jobs `jobs`
    // makes).
    void StartAgent(std::shared_ptr<CTransferJobFactory> jobs = nullptr)
    {
        std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
        db->SetSqlitePath(database_.path());
        EXPECT_TRUE(db->CreateTable());
        factory_ = std::make_shared<KeepingPageJobFactory>(outbox_);
        DispatcherEnvironment environment = IdleDispatcherEnvironment(jobs ? jobs : factory_);
        environment.tray = tray_;
        dispatcher_ = std::make_unique<CActivateTransferManagerThread>(environment);
        tray_->SetDispatcher(dispatcher_.get());
    }
    void StopAgent()
    {
        tray_->SetDispatcher(nullptr);
        dispatcher_.reset();
        CTransferInfoDBManager::FreeInstance();
    }
    // A new agent on the same folders: only what the stores kept remains.
    void RestartAgent()
    {
        StopAgent();
        StartAgent();
    }

    std::shared_ptr<CWebpageDownloadTransferInfo> DownloadRequest(const std::string& id,
                                                                  const std::wstring& json)
    {
        auto request = std::make_shared<CWebpageDownloadTransferInfo>(id);
        request->SetRequestParams(json);
        EXPECT_TRUE(request->LoadFromParams());
        request->SetControlID(L"box-" + Utf8ToWide(id));
        return request;
    }

    // Polls the page state until it is final; the last reply.
    std::wstring PollDownloadUntilFinal(const std::string& id)
    {
        std::wstring reply;
        WaitUntil([&] {
            std::wstring state;
            if (!dispatcher_->GetWebpageDownloadTransferState(id, state))
                return true;
            reply = state;
            return state.find(L"\"transferState\":\"Complete\"") != std::wstring::npos ||
                   state.find(L"\"transferState\":\"Cancel\"") != std::wstring::npos ||
                   state.find(L"\"transferState\":\"Error\"") != std::wstring::npos;
        });
        return reply;
    }

    TempDir config_;
    std::string previousDbPath_;
    ScopedEnv configEnv_;
    TempDir database_;
    TempDir target_;
    TransferTestServer server_;
    TempDir outboxFolder_;
    std::shared_ptr<FakeTray> tray_;
    std::shared_ptr<StoringOutbox> outbox_;
    std::shared_ptr<KeepingPageJobFactory> factory_;
    std::unique_ptr<CActivateTransferManagerThread> dispatcher_;
};

} // namespace tolv::test
