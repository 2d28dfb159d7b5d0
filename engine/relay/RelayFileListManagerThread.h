#pragma once

// Relay completion notices that a transfer job could not deliver itself,
// delivered in the background: a scheduler thread sleeps until the earliest
// notice is due and starts a short-lived sender for it; a failed attempt is
// stored again with its count and retried on the retry scenario's delays
// (at most 41 attempts, across restarts too); a delivered notice leaves the
// relay store.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/util/Singleton.h"
#include "engine/monitor/RetryTransferScenario.h"

namespace boost {
class thread;
}

class CRelayFileList;

// The pending notices by transfer id.
class CRelayFileListManager {
public:
    // Scheduled by its retry count; a count without a delay is not taken.
    void Push(const std::shared_ptr<CRelayFileList>& notice);
    void Remove(const std::string& transferId);
    void Clear();
    std::size_t Count();
    // The due-first notice not being sent; a tie goes to the greater id.
    std::shared_ptr<CRelayFileList> GetFirstRelayFileList();
    // After a failed attempt: the next time from the last attempt, or off
    // the list when the count has no delay any more.
    void Reschedule(const std::shared_ptr<CRelayFileList>& notice);

private:
    std::mutex m_mutex;
    CRetryTransferScenario m_scenario;
    std::map<std::string, std::shared_ptr<CRelayFileList>> m_notices;
};

class CRelayFileListManagerThread : public CSingleton<CRelayFileListManagerThread> {
public:
    using ThreadStarter = std::function<std::shared_ptr<boost::thread>(std::function<void()>)>;

    // Starts the scheduler (check IsStarted when built directly).
    CRelayFileListManagerThread();
    // Stops and joins every thread of the object.
    ~CRelayFileListManagerThread();
    CRelayFileListManagerThread(const CRelayFileListManagerThread&) = delete;
    CRelayFileListManagerThread& operator=(const CRelayFileListManagerThread&) = delete;

    // Instance() answers empty while the object cannot be built or its
    // scheduler cannot start (callers check).
    static std::shared_ptr<CRelayFileListManagerThread> MakeInstance();
    // Stops and joins the scheduler, the senders still posting and the
    // loader, then lets the singleton go.
    static void FreeInstance();
    // How the threads of the objects built from now on start; empty: the
    // engine's threads. For tests that make a start fail.
    static void SetThreadStarter(ThreadStarter starter);

    bool IsStarted() const { return static_cast<bool>(m_scheduler); }
    // Reloads the stored notices on a thread of its own, once.
    void RunLoadRelayFileListDB();
    void Push(const std::shared_ptr<CRelayFileList>& notice);
    // Deletes the stored row and takes the notice off the list.
    void Remove(const std::string& transferId);
    void Notify();
    void Terminate();
    // Terminates; joins the scheduler, then the senders (whose posts end at
    // once) and the loader.
    void join();
    std::size_t Count() { return m_notices.Count(); }

private:
    struct Sender {
        std::shared_ptr<boost::thread> thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    static ThreadStarter CurrentStarter();
    void Entry();
    // Starts the sender of a due notice; false when no thread started.
    bool StartSender(const std::shared_ptr<CRelayFileList>& notice);
    bool Send(const std::shared_ptr<CRelayFileList>& notice);
    void LoadRelayFileListDB();
    // The wait ends at a signal, at terminate or after the time.
    void Wait(std::unique_lock<std::mutex>& lock, std::int64_t milliseconds);

    ThreadStarter m_startThread;
    std::shared_ptr<boost::thread> m_scheduler;
    std::atomic<bool> m_terminate{false};
    std::mutex m_threadMutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
    std::shared_mutex m_pushMutex;
    CRelayFileListManager m_notices;
    std::mutex m_loaderMutex;
    std::shared_ptr<boost::thread> m_loader;
    std::mutex m_senderMutex;
    std::vector<Sender> m_senders;
};
