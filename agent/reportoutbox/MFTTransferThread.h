#pragma once

// The report sender of one transfer: a loader thread that tops the report
// queue up from the outbox (at most 10 reports in flight) every tick, and a
// sender thread that posts them one by one, in row order, to the transfer's
// monitoring server and deletes each delivered row. A report that keeps
// failing is tried 101 times, then the transfer goes to the owner's retry
// queue. The sender also ends after the transfer's final status once no row
// is left, after a long idle spell, or when told to.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/reportoutbox/MFTInfoQueue.h"

namespace boost {
class thread;
}

class CMFTSenderOwner;
class CPropertyDataBase;
class CTolvCURL;
class CTolvTransferLog;

class CMFTTransferThread : public std::enable_shared_from_this<CMFTTransferThread> {
public:
    // The sender's pace; tests shorten it.
    struct Timing {
        std::chrono::milliseconds tick{200};
        int idleTicks = 150;
        // After a failed post: step times the failures so far, at most max.
        std::chrono::milliseconds failurePauseStep{100};
        std::chrono::milliseconds failurePauseMax{3000};
    };
    static void SetTiming(const Timing& timing);
    static Timing GetTiming();

    static constexpr int kMaxReportsInFlight = 10;
    static constexpr int kMaxFailures = 100; // the next failure ends the sender

    CMFTTransferThread(const std::string& transferId, std::weak_ptr<CMFTSenderOwner> owner);
    ~CMFTTransferThread();
    CMFTTransferThread(const CMFTTransferThread&) = delete;
    CMFTTransferThread& operator=(const CMFTTransferThread&) = delete;

    // Starts the loader, or a new one when the earlier loader has ended;
    // false when no thread can be made.
    bool Run();
    // Waits for the current loader to end.
    void join();

    bool IsTerminate() const { return m_terminate; }
    // True also wakes both threads.
    void IsTerminate(bool terminate);
    bool IsCanTerminate();
    // True ends an idle sender at once (nothing in flight, no row left).
    void IsCanTerminate(bool canTerminate);
    bool IsRetryMftTransfer() const { return m_retryMode; }
    void IsRetryMftTransfer(bool retryMode) { m_retryMode = retryMode; }
    bool IsMFTTransferError() const { return m_transferError; }
    void IsMFTTransferError(bool transferError) { m_transferError = transferError; }
    bool IsRunning() const { return m_running; }
    void IsRunning(bool running) { m_running = running; }
    int GetTransferThreadCount();
    // Starts the sender when reports are queued and none runs.
    bool RunTransferThread();
    const std::string& GetTransferId() const { return m_transferId; }

private:
    void EntryLoadMftInfo();
    void EntryTransfer(const std::string& key);
    // Posts one report; true when it counts as delivered.
    bool Send(CTolvCURL& client, const CPropertyDataBase& properties, const std::wstring& action,
              const std::wstring& contents, const std::wstring& fileList,
              const std::wstring& virtualFileList);
    void RemoveSender(const std::string& key);
    // Waits up to the time given, cut short by terminate.
    void Pause(std::chrono::milliseconds time);

    const std::string m_transferId;
    const std::weak_ptr<CMFTSenderOwner> m_owner;

    std::shared_mutex m_registryMutex;
    std::shared_ptr<boost::thread> m_loader;
    std::map<std::string, std::shared_ptr<boost::thread>> m_senders;
    CMFTInfoQueue m_queue;

    std::atomic<bool> m_terminate{false};
    std::atomic<bool> m_transferError{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_retryMode{false};
    std::atomic<bool> m_finalStatusDelivered{false};
    std::mutex m_canTerminateMutex;
    bool m_canTerminate = true;

    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::mutex m_pauseMutex;
    std::condition_variable m_pause;

    std::shared_ptr<CPropertyDataBase> m_logSettings;
    std::unique_ptr<CTolvTransferLog> m_log;
};
