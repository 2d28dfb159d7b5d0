#pragma once

// The tray's job for one upload started by a command: the upload job core
// (engine/commandjob) run for the tray's transfer manager by the tray's
// rules, telling the agent "resultStart", "resultCompleted", "resultError"
// and "resultPause". A paused run keeps the job with the transfer manager
// for a resume; any other end queues the job's erase item.
//
// The job is made through std::make_shared: its thread holds a shared
// reference until Entry returns, so the object outlives the manager's
// reference through the run's last steps.

#include "engine/commandjob/UploadJobCore.h"
#include "tray/transfer/TrayTransferJob.h"

class CUploadThread : public TransferJobOf<CTrayTransferJob, CUploadJobCore>,
                      public std::enable_shared_from_this<CUploadThread> {
public:
    CUploadThread(std::shared_ptr<CTransferInfo> request, std::wstring agentPath, std::wstring sqlitePath);

    std::shared_ptr<CTransferBaseInfo> GetTransferInfo() override;
    void SendEraseTransferThreadEvent() override;
    // The agent folder's "property.conf" over the built-in defaults (or the
    // previous run's values), then the request by the tray's rules.
    void MakePropertyData() override;

protected:
    std::string JobName() const override { return "CUploadThread"; }
    void DeliverResult(eJobResult result) override;
    void EndRelaySlices(bool completed) override;
    void KeepStartNotice(const std::wstring& text) override;
    void KeepFileList(const std::wstring& text) override;
    void ForgetRowsAtCancel() override;

    const std::wstring m_agentPath;
    const std::wstring m_sqlitePath;

private:
    std::shared_ptr<void> HoldJob() override { return weak_from_this().lock(); }
};

// The tray's rules of a job's run: paused is what the engine says, the
// thread holds the job, a new run forgets the last run's engine.
TransferJobRules TrayJobRunRules();
