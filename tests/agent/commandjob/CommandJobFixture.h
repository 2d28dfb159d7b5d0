#pragma once

// The command jobs under a real dispatcher: the test transfer server, a
// callback and a response receiver on 127.0.0.1, real stores in a temporary
// folder, and recording fakes for the dispatcher link, the retry scheduler
// and the monitoring outbox.

#include "agent/commandjob/CommandJobFactory.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "tests/agent/support/IdleNeighbours.h"
#include "tests/support/CallbackReceiver.h"
#include "tests/support/JsonQuote.h"
#include "tests/support/TempDir.h"
#include "tests/support/TransferTestServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// Its own namespace: other test folders of this binary have helpers of the
// same names.
namespace tolv::test::commandjobs {

// The server's script: the verify key it expects.
inline const std::string kScript = "?verifyKey=k-right";

// Calls of a recording fake, in order.
class RecordedEvents {
public:
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        return events_;
    }
    bool Has(const std::string& event)
    {
        const std::vector<std::string> events = Events();
        return std::find(events.begin(), events.end(), event) != events.end();
    }

protected:
    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(eventsMutex_);
        events_.push_back(event);
    }

private:
    std::mutex eventsMutex_;
    std::vector<std::string> events_;
};

// Hands the job's items to the test's dispatcher and records them.
class ForwardingLink : public CJobDispatcherLink, public RecordedEvents {
public:
    void PushTerminateUpload(std::shared_ptr<CTransferInfo> request, bool byCommand, bool stopRetry) override
    {
        Record("terminate " + request->GetTransferId() + (byCommand ? " by-command" : ""));
        if (CActivateTransferManagerThread* target = target_.load())
            target->PushTerminateActivateTransfer(std::move(request), byCommand, stopRetry);
    }
    void PushTerminateDownload(std::shared_ptr<CTransferDownloadInfo> request, bool byCommand,
                               bool stopRetry) override
    {
        Record("terminate " + request->GetTransferId() + (byCommand ? " by-command" : ""));
        if (CActivateTransferManagerThread* target = target_.load())
            target->PushTerminateActivateDownloadTransfer(std::move(request), byCommand, stopRetry);
    }
    void PushErase(std::shared_ptr<CTransferBaseInfo> request) override
    {
        Record("erase " + request->GetTransferId());
        if (CActivateTransferManagerThread* target = target_.load())
            target->PushEraseTransfer(std::move(request));
    }
    void Target(CActivateTransferManagerThread* target) { target_ = target; }

private:
    std::atomic<CActivateTransferManagerThread*> target_{nullptr};
};

class RecordingRetry : public CRetryTransferScheduler {
public:
    void Push(std::shared_ptr<CTransferBaseInfo> request) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pushed.push_back(request->GetTransferId());
    }
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = held.find(WideToUtf8(id));
        return found == held.end() ? nullptr : found->second;
    }
    void Remove(const std::wstring& id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held.erase(WideToUtf8(id));
        removed.push_back(WideToUtf8(id));
    }
    std::mutex mutex_;
    std::vector<std::string> pushed;
    std::vector<std::string> removed;
    std::map<std::string, std::shared_ptr<CTransferBaseInfo>> held;
};

class RecordingOutbox : public CMonitoringOutbox {
public:
    bool InsertPropertyData(const std::string&, std::shared_ptr<CPropertyDataBase>) override { return true; }
    bool RunMftTransferThread(const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started.push_back(id);
        return true;
    }
    bool ExistMftTransferThread(const std::string& id) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(started.begin(), started.end(), id) != started.end();
    }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo> record) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records.push_back(record);
        return true;
    }
    void CanTerminateMftTransferThread(const std::string&) override {}
    std::vector<std::shared_ptr<CMFTTransferInfo>> Records()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records;
    }
    std::mutex mutex_;
    std::vector<std::string> started;
    std::vector<std::shared_ptr<CMFTTransferInfo>> records;
};

class RecordingRelay : public CRelayNoticeServices, public RecordedEvents {
public:
    bool InsertRelayFileSlice(const std::string&, const std::wstring& url) override { return !url.empty(); }
    bool FinishRelayFileSlice(const std::string&) override { return true; }
    void PushRelaySliceSender(const std::string& id, const std::wstring&, bool finish) override
    {
        Record("sender " + id + (finish ? " finish" : " start"));
    }
    void PushPendingNotice(const std::string& id, const std::wstring&, const std::wstring& document,
                           const std::string& firstTime) override
    {
        Record("pending " + id + " " + WideToUtf8(document) + (firstTime.empty() ? "" : " timed"));
    }
};

class StoreBackedRequests : public CStoredTransferRequests {
public:
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::string& id) override
    {
        return CTransferInfoDBManager::Instance()->GetTransferInfo(id);
    }
};

class CommandJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.started());
        CTolvagentConfig::Instance()->SetSqliteDbPath(database.path());
        // Uploads that are not slice transfers exchange the agent's verify key.
        CTolvagentConfig::Instance()->SetVerifyKey("k-right");
        CTransferInfoDBManager::Instance()->SetSqlitePath(database.path());
        CTransferInfoDBManager::Instance()->CreateTable();
        environment.dispatcher = link;
        environment.retryScheduler = retry;
        environment.monitoring = outbox;
        environment.relay = relay;
        environment.schedules = std::make_shared<NoScheduleTables>();
        environment.logUpload = std::make_shared<IdleLogUpload>();
        environment.tray = trayControl;
        StartDispatcher();
    }
    void TearDown() override
    {
        StopDispatcher();
        CTransferInfoDBManager::FreeInstance();
        CTolvagentConfig::FreeInstance();
    }

    void StartDispatcher()
    {
        DispatcherEnvironment dispatcherEnvironment = IdleDispatcherEnvironment(MakeFactory());
        dispatcherEnvironment.retryScheduler = retry;
        dispatcherEnvironment.storedRequests = std::make_shared<StoreBackedRequests>();
        dispatcher = std::make_unique<CActivateTransferManagerThread>(dispatcherEnvironment);
        link->Target(dispatcher.get());
    }
    virtual std::shared_ptr<CTransferJobFactory> MakeFactory()
    {
        return std::make_shared<CCommandJobFactory>(environment);
    }
    // The agent's stop: every job cancelled (not by command) and joined.
    void StopDispatcher()
    {
        if (!dispatcher)
            return;
        dispatcher->PushAllTerminateTransfer();
        dispatcher->join();
        link->Target(nullptr);
        dispatcher.reset();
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

    // The callback documents, in arrival order.
    std::vector<std::string> CallbackBodies()
    {
        std::vector<std::string> bodies;
        for (const std::string& request : callbacks.Requests())
            bodies.push_back(BodyOf(request));
        return bodies;
    }
    // The job's thread appended its erase item and the dispatcher dropped it.
    bool JobGone(const std::string& id)
    {
        const auto erased = [&] {
            for (const std::string& event : link->Events())
                if (event == "erase " + id)
                    return true;
            return false;
        };
        return WaitUntil(erased) && WaitUntil([&] {
                   return !dispatcher->HasActivateTransferId(id) &&
                          !dispatcher->HasActivateDownloadTransferId(id);
               });
    }

    TransferTestServer server;
    TempDir database;
    TempDir source;
    CallbackReceiver callbacks{{200}};
    CallbackReceiver responses{{200}};
    std::map<std::string, std::string> contents;
    std::shared_ptr<ForwardingLink> link = std::make_shared<ForwardingLink>();
    std::shared_ptr<RecordingRetry> retry = std::make_shared<RecordingRetry>();
    std::shared_ptr<RecordingOutbox> outbox = std::make_shared<RecordingOutbox>();
    std::shared_ptr<RecordingRelay> relay = std::make_shared<RecordingRelay>();
    // The user's tray as the jobs see it: none runs, unless a test puts its
    // own in before SetUp.
    std::shared_ptr<CTrayTransferControl> trayControl = std::make_shared<NoTrayDesktop>();
    CommandJobEnvironment environment;
    std::unique_ptr<CActivateTransferManagerThread> dispatcher;
};

} // namespace tolv::test::commandjobs
