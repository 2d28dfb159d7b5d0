#pragma once

// Relay download notices: while a relayed upload runs, its relay endpoint
// is told once that the download may start ("startDownload") and then,
// batch by batch, which slices have been uploaded ("addDownloadFiles"),
// the last batch marked final. One sender thread per transfer; the pending
// state is kept in "relayFileSlice" so that it survives a restart.

#include <atomic>
#include <chrono>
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

namespace boost {
class thread;
}

class SqliteConnection;
class CSendRelayFileSliceManager;

class CSendRelayFileSliceThread : public std::enable_shared_from_this<CSendRelayFileSliceThread> {
public:
    // The pause between cycles; tests shorten it.
    static void SetCycle(std::chrono::milliseconds cycle);
    // Called by a sender's thread once its loop has ended, before it leaves
    // the manager's registry; tests push there.
    static void SetLoopEndHook(std::function<void(const std::string& transferId)> hook);

    CSendRelayFileSliceThread(std::weak_ptr<CSendRelayFileSliceManager> manager,
                              const std::string& transferId, const std::wstring& url, bool started,
                              bool finish, std::int32_t retry);
    ~CSendRelayFileSliceThread();

    // Starts the thread once; false when none could be made. The thread
    // holds the sender while it runs; when it ends nobody joins it, it
    // detaches itself, so that no sender holds its own thread for ever.
    bool RunThread();
    void Notify();
    void join();
    // The loop has ended: the sender sends nothing more.
    bool HasEnded() const { return m_loopEnded; }

    bool IsFinish() const { return m_finish; }
    void IsFinish(bool finish) { m_finish = finish; }
    bool IsStarted() const { return m_started; }
    void IsStarted(bool started) { m_started = started; }
    bool IsTerminate() const { return m_terminate; }
    // True also wakes the sender.
    void IsTerminate(bool terminate);
    const std::string& GetTransferId() const { return m_transferId; }
    std::wstring GetUrl() const { return m_url; }
    std::int32_t GetRetry() const { return m_retry; }
    bool IsRunningThread();

private:
    void Send();
    void ThreadEnds();
    // True when the relay endpoint accepted the notice.
    bool Post(bool start, const std::string& fileList, bool finish);

    const std::weak_ptr<CSendRelayFileSliceManager> m_manager;
    const std::string m_transferId;
    const std::wstring m_url;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finish{false};
    const std::int32_t m_retry = 0;
    std::atomic<bool> m_terminate{false};
    std::atomic<bool> m_loopEnded{false};
    std::mutex m_wakeMutex;
    std::condition_variable_any m_wake;
    bool m_woken = false;
    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
    bool m_threadStarted = false;
    int m_joiners = 0;
};

class CSendRelayFileSliceManager : public CSingleton<CSendRelayFileSliceManager>,
                                   public std::enable_shared_from_this<CSendRelayFileSliceManager> {
public:
    CSendRelayFileSliceManager();
    ~CSendRelayFileSliceManager();
    CSendRelayFileSliceManager(const CSendRelayFileSliceManager&) = delete;
    CSendRelayFileSliceManager& operator=(const CSendRelayFileSliceManager&) = delete;

    // Terminates and joins every sender, then lets the singleton go.
    static void FreeInstance();

    bool CreateRelayFileSliceTable(const std::string& databaseRoot);
    // An empty URL writes nothing and is true.
    bool InsertRelayFileSlice(const std::string& transferId, const std::wstring& url);
    bool StartedRelayFileSlice(const std::string& transferId);
    bool FinishRelayFileSlice(const std::string& transferId);
    bool RemoveRelayFileSlice(const std::string& transferId);
    bool IsStartedRelayFileSlice(const std::string& transferId);
    bool DeleteRelayFileSliceTable();
    bool DropRelayFileSliceTable();
    // A sender for every stored row.
    bool LoadAllRelayFileSlice();

    // A sender whose loop has ended is replaced by a new one, so that a
    // push never reaches a sender that no longer sends.
    void Push(const std::string& transferId, const std::wstring& url, bool finish);
    void Push(const std::shared_ptr<CSendRelayFileSliceThread>& sender);
    void Remove(const std::string& transferId);
    // The sender leaves the registry, unless another took its place.
    void Leave(const CSendRelayFileSliceThread* sender);
    void Terminate();
    void join() { Terminate(); }
    bool IsTerminate() const { return m_terminate; }
    std::size_t SenderCount();

private:
    bool RunUpdate(const std::string& sql, const std::string& transferId);
    // Under the registry lock: replaced senders whose threads have ended.
    void ForgetEndedRetired();

    std::atomic<bool> m_terminate{false};
    std::shared_mutex m_dbMutex;
    std::unique_ptr<SqliteConnection> m_db;
    std::shared_mutex m_registryMutex;
    std::map<std::string, std::shared_ptr<CSendRelayFileSliceThread>> m_senders;
    // Replaced senders still finishing: stop joins them too.
    std::vector<std::shared_ptr<CSendRelayFileSliceThread>> m_retired;
};
