#pragma once

// The job of one download that a management command (or a retry of one)
// started: the download job core (engine/commandjob) run for the
// dispatcher by the agent's rules, or handed whole to the user's tray
// program (tray mode), which a thread of the job watches until it is gone.

#include "agent/commandjob/CommandJobBase.h"

#include <condition_variable>
#include <mutex>
#include <vector>

class CTransferDownloadInfo;

class CActivateDownloadTransferThread : public CCommandJobBase<CDownloadJobCore> {
public:
    CActivateDownloadTransferThread(std::shared_ptr<CTransferDownloadInfo> request,
                                    CommandJobEnvironment environment);
    ~CActivateDownloadTransferThread() override;

    void MakePropertyData() override;
    void SendTermainteEvent() override;
    void TrayTransferCompleted() override {}
    // In tray mode the request text goes to the tray program, which runs
    // the transfer.
    bool AddDownloadFiles(const WValue& files, bool finish, const std::wstring& text) override;
    // The proxies the user's desktop uses for url, from the tray program.
    virtual std::vector<std::wstring> GetProxyUrlList(const std::wstring& url);

    // ---- tray mode ----
    // Starts the thread that watches the tray program, once; false when it
    // cannot start.
    bool RunCheckExistTrayThread();
    // Asks the watching thread to end, at once.
    void TerminateCheckExistTrayThread();

protected:
    std::string JobName() const override { return "CActivateDownloadTransferThread"; }
    std::string EngineName() const override { return "CActivateDownloadTransferThread"; }
    void Init() override;
    // The transfer handed to the user's tray program (tray mode), watched
    // until the tray program is gone.
    void RunInTray() override;
    void TerminateInTray(bool pause, bool terminateByCommand, bool stopRetry) override;
    // The watching thread: every second, whether the tray program still runs.
    void CheckExistTray();
    // Ends the watching thread and waits for it; a derived job with a tray
    // mode calls it first in its own destructor, so that the thread never
    // calls into a job being destroyed.
    void StopCheckExistTrayThread();

    std::mutex m_trayCheckMutex;
    std::condition_variable m_trayCheckSignal;
    bool m_stopTrayCheck = false;
    std::shared_ptr<boost::thread> m_trayCheckThread; // set and joined on the dispatcher's or job's thread
};
