#pragma once

// The job of one upload that a management command started: the upload job
// core (engine/commandjob) run for the dispatcher, with the agent's relay
// slice sender and pending relay notices, its stores' clean-up at a cancel
// and the request's settings by the agent's rules.

#include "agent/commandjob/CommandJobBase.h"

class CActivateTransferThread : public CCommandJobBase<CUploadJobCore> {
public:
    CActivateTransferThread(std::shared_ptr<CTransferInfo> request, CommandJobEnvironment environment);
    ~CActivateTransferThread() override;

    void MakePropertyData() override;
    void SendTermainteEvent() override;
    void TrayTransferStart() override { StartRelaySlices(); }
    void TrayTransferCompleted() override { EndRelaySlices(true); }

protected:
    std::string JobName() const override { return "CActivateTransferThread"; }
    void StartRelaySlices() override;
    void EndRelaySlices(bool completed) override;
    void KeepStartNotice(const std::wstring& text) override { KeepPendingNotice(text); }
    void KeepFileList(const std::wstring& text) override { KeepPendingNotice(text); }
    void ForgetRowsAtCancel() override;

private:
    // Stored for the relay notice sender, which delivers it later.
    void KeepPendingNotice(const std::wstring& text);
};
