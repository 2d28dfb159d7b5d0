#pragma once

// The monitoring-report outbox of the agent: the outbox files, one report
// sender per transfer, and the retry thread that, from the agent's start,
// resends what earlier runs left in the outbox and takes the transfers whose
// senders gave up, one at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/reportoutbox/MFTSenderOwner.h"
#include "common/util/Singleton.h"
#include "engine/reportoutbox/MFTDBManager.h"

namespace boost {
class thread;
}

class CMFTTransferInfo;
class CMFTTransferThread;

class CMFTManager : public CSingleton<CMFTManager>,
                    public CMFTSenderOwner,
                    public std::enable_shared_from_this<CMFTManager> {
public:
    // The outbox in the configured database folder.
    CMFTManager();
    explicit CMFTManager(const std::string& databaseFolder);
    ~CMFTManager() override;
    CMFTManager(const CMFTManager&) = delete;
    CMFTManager& operator=(const CMFTManager&) = delete;

    // Stops the retry thread and every sender; the manager is let go only
    // when no sender entry is left.
    static void FreeInstance();
    void RetryAllMftTransfer();

    // ---- The outbox, forwarded ----
    bool PushMftTransferInfo(const std::shared_ptr<CMFTTransferInfo>& report);
    std::list<std::shared_ptr<CMFTInfo>>
    GetMftInfo(const std::string& transferId, const std::string& exclusion, std::int32_t count) override;
    std::int32_t GetMftInfoCount(const std::string& transferId, const std::string& exclusion) override;
    bool RemoveMftInfo(std::int32_t idx) override;
    std::shared_ptr<CMFTInfo> GetFirstMftInfo(const std::string& transferId, const std::string& exclusion);
    bool ExistStartTransfer(const std::string& transferId);
    bool UpdateTransferStatus(const std::string& transferId, bool enable);
    bool UpdateEnableSend(const std::string& transferId, const std::string& fileId, bool enable);
    bool InsertPropertyData(const std::string& transferId, const std::shared_ptr<CPropertyDataBase>& settings,
                            bool transferError);
    bool InsertTransferError(const std::string& transferId, bool transferError) override;
    std::shared_ptr<CPropertyDataBase> GetPropertyData(const std::string& transferId) override;
    bool RemovePropertyData(const std::string& transferId) override;

    // ---- Senders ----
    // The sender's Run result when it was not running, else false.
    bool RunMftTransferThread(const std::string& transferId, bool canTerminate, bool retry);
    bool ExistMftTransferThread(const std::string& transferId);
    void CanTerminateMftTransferThread(const std::string& transferId, bool canTerminate);
    std::shared_ptr<CMFTTransferThread> GetMftTransferThread(const std::string& transferId);
    // Never waits: when the map is busy the entry stays. An entry whose
    // sender runs again stays too.
    void EraseMftTransferThread(const std::string& transferId) override;
    void TerminateMftTransferThread(const std::string& transferId);
    void TerminateAllMftTransferThread();
    std::size_t MftTransferThreadCount();
    // Nothing waits for reports to be sent.
    void WaitMftTransferThread(const std::string&) {}

    // ---- Retry ----
    void PushFrontRetryTransferId(const std::string& transferId) override;
    void PushBackRetryTransferId(const std::string& transferId) override;
    void CompletedRetryMftTransfer() override;
    void TerminateRetryMftTransfer();
    bool IsRunningRetryMftTransfer();
    std::size_t RetryTransferIdQueueCount();
    // A copy of the queued ids, front first.
    std::deque<std::string> RetryTransferIdQueue();

private:
    // stored: the transfers earlier runs left in the outbox.
    void RunRetryMtfTransfer(std::deque<std::string> stored);
    void WakeRetryThread();
    void PushRetryTransferId(const std::string& transferId, bool front);

    std::shared_mutex m_mapMutex;
    std::map<std::string, std::shared_ptr<CMFTTransferThread>> m_senders;
    CMFTDBManager m_outbox;
    std::atomic<bool> m_retryTerminate{false};
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    bool m_wakePending = false;
    // Not a blocking queue: the retry thread runs one resend at a time and
    // sleeps on m_wake for a new id or the running resend's end alike, so a
    // Pop would wake it for an id it may not start yet.
    std::mutex m_retryQueueMutex;
    std::deque<std::string> m_retryQueue;
    std::mutex m_retryRunningMutex;
    bool m_retryRunning = false;
    std::mutex m_retryThreadMutex;
    std::shared_ptr<boost::thread> m_retryThread;
};
