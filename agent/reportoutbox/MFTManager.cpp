#include "agent/reportoutbox/MFTManager.h"

#include "agent/reportoutbox/MFTTransferThread.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/job/EngineThread.h"
#include "engine/reportoutbox/MFTInfo.h"

#include <boost/thread/thread.hpp>

CMFTManager::CMFTManager() : CMFTManager(CTolvagentConfig::Instance()->GetSqliteDbPath()) {}

CMFTManager::CMFTManager(const std::string& databaseFolder)
{
    // A manager whose files cannot be opened still runs: its outbox answers
    // its failure values.
    m_outbox.CreateMftTable(databaseFolder);
    m_outbox.CreatePropertyDataTable(databaseFolder);
}

CMFTManager::~CMFTManager()
{
    TerminateRetryMftTransfer();
    std::shared_ptr<boost::thread> retryThread;
    {
        std::lock_guard<std::mutex> lock(m_retryThreadMutex);
        retryThread = m_retryThread;
    }
    JoinEngineThread(retryThread);
    if (retryThread && retryThread->joinable())
        retryThread->detach(); // the last holder was the retry thread itself
}

void CMFTManager::FreeInstance()
{
    std::shared_ptr<CMFTManager> manager = CurrentInstance();
    if (!manager)
        return;
    manager->TerminateRetryMftTransfer();
    manager->TerminateAllMftTransferThread();
    if (manager->MftTransferThreadCount() != 0)
        return;
    manager.reset();
    CSingleton<CMFTManager>::FreeInstance();
}

void CMFTManager::RetryAllMftTransfer()
{
    std::lock_guard<std::mutex> lock(m_retryThreadMutex);
    if (m_retryThread)
        return;
    // The transfers earlier runs left are read here, before this run's jobs
    // store theirs: read later by the thread, a job that had just stored its
    // settings and no report yet would pass for one whose reports all went,
    // and its settings would be removed under it.
    std::deque<std::string> stored = m_outbox.GetTransferIdsQueue();
    std::weak_ptr<CMFTManager> self = weak_from_this();
    m_retryThread = StartEngineThread("report-retry", [self, stored = std::move(stored)]() mutable {
        if (std::shared_ptr<CMFTManager> manager = self.lock())
            manager->RunRetryMtfTransfer(std::move(stored));
    });
}

// ---- The outbox ----

bool CMFTManager::PushMftTransferInfo(const std::shared_ptr<CMFTTransferInfo>& report)
{
    return m_outbox.InsertMftInfo(report);
}

std::list<std::shared_ptr<CMFTInfo>> CMFTManager::GetMftInfo(const std::string& transferId,
                                                             const std::string& exclusion, std::int32_t count)
{
    return m_outbox.GetMftInfo(transferId, exclusion, count);
}

std::int32_t CMFTManager::GetMftInfoCount(const std::string& transferId, const std::string& exclusion)
{
    return m_outbox.GetMftInfoCount(transferId, exclusion);
}

bool CMFTManager::RemoveMftInfo(std::int32_t idx)
{
    return m_outbox.RemoveMftInfo(idx);
}

std::shared_ptr<CMFTInfo> CMFTManager::GetFirstMftInfo(const std::string& transferId,
                                                       const std::string& exclusion)
{
    return m_outbox.GetFirstMftInfo(transferId, exclusion);
}

bool CMFTManager::ExistStartTransfer(const std::string& transferId)
{
    return m_outbox.ExistStartTransfer(transferId);
}

bool CMFTManager::UpdateTransferStatus(const std::string& transferId, bool enable)
{
    return m_outbox.UpdateTransferStatus(transferId, enable);
}

bool CMFTManager::UpdateEnableSend(const std::string& transferId, const std::string& fileId, bool enable)
{
    return m_outbox.UpdateEnableSend(transferId, fileId, enable);
}

bool CMFTManager::InsertPropertyData(const std::string& transferId,
                                     const std::shared_ptr<CPropertyDataBase>& settings, bool transferError)
{
    return m_outbox.InsertPropertyData(transferId, settings, transferError);
}

bool CMFTManager::InsertTransferError(const std::string& transferId, bool transferError)
{
    return m_outbox.InsertTransferError(transferId, transferError);
}

std::shared_ptr<CPropertyDataBase> CMFTManager::GetPropertyData(const std::string& transferId)
{
    return m_outbox.GetPropertyData(transferId);
}

bool CMFTManager::RemovePropertyData(const std::string& transferId)
{
    return m_outbox.RemovePropertyData(transferId);
}

// ---- Senders ----

bool CMFTManager::RunMftTransferThread(const std::string& transferId, bool canTerminate, bool retry)
{
    bool result = false;
    bool leftRetryMode = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_mapMutex);
        std::shared_ptr<CMFTTransferThread>& sender = m_senders[transferId];
        if (!sender) {
            sender = std::make_shared<CMFTTransferThread>(transferId, weak_from_this());
            sender->IsRetryMftTransfer(retry);
        }
        sender->IsCanTerminate(canTerminate);
        if (sender->IsRetryMftTransfer() && !retry) {
            sender->IsRetryMftTransfer(false);
            leftRetryMode = sender->IsRunning();
        }
        if (!sender->IsRunning())
            result = sender->Run();
    }
    // A retry run that became the job's own will not report its end: the
    // retry thread goes on with the next transfer.
    if (leftRetryMode)
        CompletedRetryMftTransfer();
    return result;
}

bool CMFTManager::ExistMftTransferThread(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_mapMutex);
    return m_senders.count(transferId) != 0;
}

void CMFTManager::CanTerminateMftTransferThread(const std::string& transferId, bool canTerminate)
{
    std::unique_lock<std::shared_mutex> lock(m_mapMutex);
    auto found = m_senders.find(transferId);
    if (found != m_senders.end())
        found->second->IsCanTerminate(canTerminate);
}

std::shared_ptr<CMFTTransferThread> CMFTManager::GetMftTransferThread(const std::string& transferId)
{
    std::shared_lock<std::shared_mutex> lock(m_mapMutex);
    auto found = m_senders.find(transferId);
    return found == m_senders.end() ? nullptr : found->second;
}

void CMFTManager::EraseMftTransferThread(const std::string& transferId)
{
    std::shared_ptr<CMFTTransferThread> released;
    {
        std::unique_lock<std::shared_mutex> lock(m_mapMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        auto found = m_senders.find(transferId);
        if (found == m_senders.end() || found->second->IsRunning())
            return;
        released = std::move(found->second);
        m_senders.erase(found);
    }
}

void CMFTManager::TerminateMftTransferThread(const std::string& transferId)
{
    std::shared_ptr<CMFTTransferThread> sender;
    {
        std::unique_lock<std::shared_mutex> lock(m_mapMutex);
        auto found = m_senders.find(transferId);
        if (found == m_senders.end())
            return;
        sender = std::move(found->second);
        m_senders.erase(found);
        if (!sender->IsTerminate())
            sender->IsTerminate(true);
    }
    if (sender->IsRunning())
        sender->join();
}

void CMFTManager::TerminateAllMftTransferThread()
{
    std::map<std::string, std::shared_ptr<CMFTTransferThread>> senders;
    {
        std::unique_lock<std::shared_mutex> lock(m_mapMutex);
        for (auto& entry : m_senders)
            if (!entry.second->IsTerminate())
                entry.second->IsTerminate(true);
        senders.swap(m_senders);
    }
    for (auto& entry : senders)
        if (entry.second->IsRunning())
            entry.second->join();
}

std::size_t CMFTManager::MftTransferThreadCount()
{
    std::shared_lock<std::shared_mutex> lock(m_mapMutex);
    return m_senders.size();
}

// ---- Retry ----

void CMFTManager::WakeRetryThread()
{
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

void CMFTManager::PushRetryTransferId(const std::string& transferId, bool front)
{
    std::lock_guard<std::mutex> queueLock(m_retryQueueMutex);
    if (front)
        m_retryQueue.push_front(transferId);
    else
        m_retryQueue.push_back(transferId);
    std::lock_guard<std::mutex> runningLock(m_retryRunningMutex);
    if (!m_retryRunning)
        WakeRetryThread();
}

void CMFTManager::PushFrontRetryTransferId(const std::string& transferId)
{
    PushRetryTransferId(transferId, true);
}

void CMFTManager::PushBackRetryTransferId(const std::string& transferId)
{
    PushRetryTransferId(transferId, false);
}

void CMFTManager::CompletedRetryMftTransfer()
{
    std::lock_guard<std::mutex> lock(m_retryRunningMutex);
    m_retryRunning = false;
    WakeRetryThread();
}

void CMFTManager::TerminateRetryMftTransfer()
{
    m_retryTerminate = true;
    WakeRetryThread();
}

bool CMFTManager::IsRunningRetryMftTransfer()
{
    std::lock_guard<std::mutex> lock(m_retryRunningMutex);
    return m_retryRunning;
}

std::size_t CMFTManager::RetryTransferIdQueueCount()
{
    std::lock_guard<std::mutex> lock(m_retryQueueMutex);
    return m_retryQueue.size();
}

std::deque<std::string> CMFTManager::RetryTransferIdQueue()
{
    std::lock_guard<std::mutex> lock(m_retryQueueMutex);
    return m_retryQueue;
}

void CMFTManager::RunRetryMtfTransfer(std::deque<std::string> stored)
{
    {
        std::lock_guard<std::mutex> lock(m_retryQueueMutex);
        m_retryQueue.swap(stored);
    }
    while (!m_retryTerminate) {
        std::string transferId;
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(m_retryQueueMutex);
            if (!m_retryQueue.empty()) {
                transferId = m_retryQueue.front();
                m_retryQueue.pop_front();
                taken = true;
            }
        }
        if (taken) {
            if (m_outbox.GetMftInfoCount(transferId, std::string()) == 0) {
                m_outbox.RemovePropertyData(transferId);
                continue;
            }
            if (m_retryTerminate)
                return;
            bool started = false;
            {
                std::lock_guard<std::mutex> lock(m_retryRunningMutex);
                started = RunMftTransferThread(transferId, true, true);
                m_retryRunning = started;
            }
            // A run that started nothing will report no end: go on at once.
            if (!started)
                continue;
        }
        std::unique_lock<std::mutex> lock(m_wakeMutex);
        m_wake.wait(lock, [this] { return m_wakePending || m_retryTerminate; });
        m_wakePending = false;
    }
}
