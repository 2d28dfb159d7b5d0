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
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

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

    CSendRelayFileSliceThread(std::weak_ptr<CSendRelayFileSliceManager> manager, const std::string& transferId,
                              const std::wstring& url, bool started, bool finish, std::int32_t retry);
    ~CSendRelayFileSliceThread();

    // Starts the thread once; false when none could be made.
    bool RunThread();
    void Notify();
    void join();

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
    // True when the relay endpoint accepted the notice.
    bool Post(bool start, const std::string& fileList, bool finish);

    const std::weak_ptr<CSendRelayFileSliceManager> m_manager;
    const std::string m_transferId;
    const std::wstring m_url;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_finish{false};
    const std::int32_t m_retry = 0;
    std::atomic<bool> m_terminate{false};
    std::mutex m_wakeMutex;
    std::condition_variable_any m_wake;
    bool m_woken = false;
    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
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

    void Push(const std::string& transferId, const std::wstring& url, bool finish);
    void Push(const std::shared_ptr<CSendRelayFileSliceThread>& sender);
    void Remove(const std::string& transferId);
    void Terminate();
    void join() { Terminate(); }
    bool IsTerminate() const { return m_terminate; }
    std::size_t SenderCount();

private:
    bool RunUpdate(const std::string& sql, const std::string& transferId);

    std::atomic<bool> m_terminate{false};
    std::shared_mutex m_dbMutex;
    std::unique_ptr<SqliteConnection> m_db;
    std::shared_mutex m_registryMutex;
    std::map<std::string, std::shared_ptr<CSendRelayFileSliceThread>> m_senders;
};
