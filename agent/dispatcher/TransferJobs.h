#pragma once

// What the dispatcher needs of the jobs it runs. Each transfer is one job
// object with a thread of its own: Run starts it (false when it cannot
// start), join waits for it, Terminate asks it to end paused or cancelled.
// Only the dispatcher thread creates, runs, terminates and drops jobs; a job
// leaves its table only once its thread has been joined or never started.
//
// The jobs' own threads never call into the dispatcher except to append
// work items.

#include "common/json/JsonValue.h"
#include "common/util/TextConversion.h"
#include "engine/job/WebpageTransferState.h"
#include "engine/pagejob/PageStateText.h"

#include <cstdint>
#include <string>

class CTransferJob {
public:
    virtual ~CTransferJob() = default;

    virtual bool Run() = 0;
    // Waits for the job's thread whenever it is joinable; never on its own
    // thread.
    virtual void join() = 0;
    // Page uploads ignore stopRetry.
    virtual void Terminate(bool pause, bool terminateByCommand, bool stopRetry) = 0;
    virtual bool IsPause() = 0;
    // True while the thread is inside its run.
    virtual bool IsRunning() = 0;
    virtual void IsResume(bool value) = 0;
    // The user's tray program started the transfer it runs for the job.
    virtual void TrayTransferStart() {}
    // The user id of the local user who asked for the transfer; -1: none
    // (the agent's own side's).
    virtual std::int64_t RequesterUid() const { return -1; }
    // The job waits for a turn of its user's before it runs; its state
    // says so to whoever asks.
    virtual void ShowWaiting() {}
};

// Command-started uploads and downloads.
class CCommandTransferJob : public CTransferJob {
public:
    virtual void IsRetryTransfer(bool value) = 0;
    virtual bool IsTransferError() = 0;
    // Hands the job's request to the retry scheduler.
    virtual void PushRetryTransferEvent() = 0;
    // Stores the transfer's cancel monitoring report.
    virtual void PushYelCancel() = 0;
    virtual void SetRunning(bool running) = 0;
    // The job handed its transfer to the user's tray program, which runs
    // it: the job counts as running, but its own thread has ended.
    virtual bool IsRunInTray() { return false; }
    // Results of the transfer that the user's tray ran for the job.
    virtual void TrayTransferCompleted() = 0;
    virtual void TrayTransferCancel() = 0;
    virtual void TrayTransferError() = 0;
    // Downloads only: files added to the running transfer.
    virtual bool AddDownloadFiles(const WValue& files, bool finish, const std::wstring& text)
    {
        (void)files;
        (void)finish;
        (void)text;
        return false;
    }
};

// Page-started uploads and downloads.
class CPageTransferJob : public CTransferJob {
public:
    virtual eWebpageTransferState GetTransferState() = 0;
    // Fills state with the page state document and returns the state.
    virtual eWebpageTransferState GetWebpageTransferState(std::wstring& state) = 0;
    // The same in UTF-8, the form the page is sent; a job that can write
    // it without a wide copy does.
    virtual eWebpageTransferState GetWebpageTransferStateUtf8(PageStateText& state)
    {
        std::wstring wide;
        const eWebpageTransferState shown = GetWebpageTransferState(wide);
        state = PageStateText();
        state.before = WideToUtf8(wide);
        return shown;
    }
    virtual void WriteLog(const std::wstring& text) = 0;
    virtual void RemoveResumeDb() = 0;
    virtual void CreateTransferCancelMftInfo() = 0;
    // A paused job cancelled while no engine runs: what its files left in
    // their folders goes, as at a running job's cancel.
    virtual void CancelWhilePaused() {}
    // The erase handshake: each sets its own flag and answers whether the
    // other was already set.
    virtual bool SetEnableEraseTransferThread(bool value) = 0;
    virtual bool SetCheckEraseThreadEvent(bool value) = 0;
    virtual bool CheckEraseThreadEvent() = 0;
    // Appends the job's kind 19 item.
    virtual void PushEraseTransferThreadEvent() = 0;
    virtual void TrayTransferCompleted(const std::wstring& result) = 0;
    virtual void TrayTransferCancel(const std::wstring& result) = 0;
    virtual void TrayTransferError(const std::wstring& result) = 0;
    // Uploads only: a batch of files for the job's file-list thread.
    virtual bool AddMakeFilesInfo(const std::wstring& filesJson)
    {
        (void)filesJson;
        return false;
    }
    // Downloads only: the user's answer to the duplicate-name question, and
    // the wake-up of the job's wait for it.
    virtual void SetAskResumeResult(const std::wstring& answer) { (void)answer; }
    virtual void ConditionNotify() {}
};
