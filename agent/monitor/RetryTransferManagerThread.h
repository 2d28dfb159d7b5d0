#pragma once

// The retry scheduler: failed command-started transfers wait here until the
// delay for their retry count has passed, then go back to the dispatcher as
// start items. Requests beyond their cap, or flagged stop-retry, are dropped.

#include "agent/dispatcher/DispatcherServices.h"
#include "common/util/Singleton.h"
#include "engine/monitor/RetryTransferScenario.h"

#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class CTransferBaseInfo;

class CRetryTransferInfoList {
public:
    // Lists a command upload or download whose retry count has a delay;
    // anything else is left out.
    void Push(const std::shared_ptr<CTransferBaseInfo>& request);
    void Remove(const std::wstring& transferId);
    void Clear();
    std::size_t Count();
    // The request to run next: earliest next time, ties to the id that sorts
    // last. Stopped and capped requests are dropped on the way (capped ones
    // flagged stop-retry in the database).
    std::shared_ptr<CTransferBaseInfo> GetFirstTransferInfo();
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& transferId);
    // Erases the request when it is still the listed, unstopped record of
    // its id; false when a stop or removal came first.
    bool TakeIfListed(const std::shared_ptr<CTransferBaseInfo>& request);

private:
    std::mutex m_mutex;
    const CRetryTransferScenario m_scenario;
    std::map<std::wstring, std::shared_ptr<CTransferBaseInfo>> m_entries;
};

class CRetryTransferManagerThread : public CSingleton<CRetryTransferManagerThread> {
public:
    // Hands a due request to whoever runs it.
    using StartHandler = std::function<void(const std::shared_ptr<CTransferBaseInfo>&)>;

    // Starts the thread; due requests go to the process's dispatcher.
    CRetryTransferManagerThread();
    ~CRetryTransferManagerThread();
    // The instance when there is one; never creates it.
    static std::shared_ptr<CRetryTransferManagerThread> Existing() { return CurrentInstance(); }

    // Where due requests go instead of the dispatcher (tests).
    void SetStartHandler(StartHandler handler);

    void Push(const std::shared_ptr<CTransferBaseInfo>& request);
    void Remove(const std::wstring& transferId);
    bool RetryTransfer(const std::string& transferId);
    void StopRetryTransfer(const std::string& transferId);
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& transferId);
    void LoadTransferInfoDB();
    std::size_t Count() { return m_list.Count(); }

    void Terminate();
    void join();

private:
    void Entry();
    void Wake();
    void Start(const std::shared_ptr<CTransferBaseInfo>& request);

    std::atomic<bool> m_terminate{false};
    std::mutex m_schedulerMutex;
    std::condition_variable_any m_wakeCondition;
    std::mutex m_handlerMutex;
    StartHandler m_startHandler;
    CRetryTransferInfoList m_list;
    std::shared_ptr<boost::thread> m_thread;
};

// The scheduler as the dispatcher and the jobs see it; does nothing once the
// scheduler is gone.
class CRetrySchedulerLink : public CRetryTransferScheduler {
public:
    void Push(std::shared_ptr<CTransferBaseInfo> request) override;
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring& transferId) override;
    void Remove(const std::wstring& transferId) override;
};
