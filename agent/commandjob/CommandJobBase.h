#pragma once

// The agent's side of the command-started jobs: the job core of the upload
// or download (engine/commandjob) bound to the dispatcher. The job hands its
// cancel and erase items to the dispatcher, its request to the retry
// scheduler, and may hand its whole transfer to the user's tray program
// (tray mode, where the desktop user's rights run it).
//
// The dispatcher joins the job's thread before it lets the job go.

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/TransferJobs.h"
#include "engine/commandjob/CommandJobSettings.h"
#include "engine/commandjob/DownloadJobCore.h"
#include "engine/commandjob/UploadJobCore.h"

#include <atomic>
#include <memory>

class CPropertyDataBase;
class CTransferInfo;

template <class Core> class CCommandJobBase : public TransferJobOf<CCommandTransferJob, Core> {
public:
    template <class Request, class Rules>
    CCommandJobBase(std::shared_ptr<Request> request, CommandJobEnvironment environment, Rules rules);

    // ---- control (dispatcher thread) ----
    void SetRunning(bool running) override { Core::SetRunning(running); }
    bool IsTransferError() override { return m_transferError.load(); }
    void PushRetryTransferEvent() override;
    void PushYelCancel() override { Core::PushYelCancel(); }
    void SendEraseTransferThreadEvent() override;
    virtual bool CheckUserPermission() { return false; }
    // The run's answer of CheckUserPermission: the user's tray program runs
    // the transfer (tray mode).
    bool IsUserPermission() const { return m_userPermission.load(); }
    bool IsRunInTray() override { return IsUserPermission(); }
    virtual void NotExistTray();
    void TrayTransferCancel() override {}
    void TrayTransferError() override { m_transferError = true; }
    std::int64_t RequesterUid() const override;

protected:
    void Init() override;
    bool BeginRun() override;
    bool StopHandedRun(bool pause, bool terminateByCommand, bool stopRetry) override;
    void DeliverResult(eJobResult result) override;
    std::shared_ptr<void> HoldJob() override { return nullptr; }
    // Tray mode: the transfer handed to the user's tray program; the job's
    // thread ends after it. A job without a tray mode ends the run.
    virtual void RunInTray() { this->EndRun(); }
    // Tray mode's part of Terminate: the tray told to pause or cancel.
    virtual void TerminateInTray(bool pause, bool terminateByCommand, bool stopRetry)
    {
        (void)pause, (void)terminateByCommand, (void)stopRetry;
    }

    CommandJobEnvironment m_environment;
    std::atomic<bool> m_transferError{false};
    std::atomic<bool> m_userPermission{false};
};

extern template class CCommandJobBase<CUploadJobCore>;
extern template class CCommandJobBase<CDownloadJobCore>;

// The property data file over the compiled-in defaults.
std::shared_ptr<CPropertyDataBase> LoadedCommandJobSettings();
// The agent's settings rules: the stores of its database folder, files
// with the rights of the request's sender.
JobSettingRules AgentJobSettingRules();
// The request values every job copies into its settings, by the agent's rules.
void CopyRequestSettings(CPropertyDataBase& settings, const CTransferInfo& request);
// The agent's rules of a job's run: paused is what the stop asked, an idle
// by-command cancel is filed by the job, the dispatcher joins the thread.
TransferJobRules AgentJobRunRules();
