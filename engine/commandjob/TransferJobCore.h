#pragma once

// The run of a command-started transfer job, the same in the agent and in
// the tray: one thread per run that its owner starts (Run), stops
// (Terminate) and joins; the run's flags; the settings merged from the
// request; the engine of the current run; the retry decisions of the
// engine's error confirmations; the stored request and file rows; the
// monitoring reports; the result reports to the request's callback URL.
//
// A run that ended paused keeps the job with its owner; any other end hands
// the owner the job's erase item, after which the thread touches nothing of
// the job. The engine's callbacks hold the job's plain pointer, which stays
// valid because the job thread joins the engine before it ends.
//
// The host (the program's job class, through TransferJobOf) answers what
// the programs do differently: its owner's erase and cancel items, the
// result deliveries to the agent, the debug names, the settings' source and
// the rules below.
//
// Locks: the flag mutex (held through the whole of Terminate) before the
// running mutex and the engine mutex; the engine's callbacks read the
// engine under the engine mutex alone, which is never held while calling
// out. The job thread holds no job mutex while it calls out.

#include "engine/commandjob/CommandJobServices.h"
#include "engine/commandjob/JobRetries.h"
#include "engine/commandjob/JobRows.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/job/RunEnd.h"
#include "engine/job/TransferJobOwner.h"
#include "engine/jobreport/ResultReportLane.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace boost {
class thread;
}

class CFileInfoList;
class CMFTTransferInfo;
class CPropertyDataBase;
class CTransferError;
class CTransferInfo;
class CTransferManagerBaseThread;
class CTransferStatus;

// What differs between the programs in a job's run.
struct TransferJobRules {
    // Paused is what the last stop asked (the agent), rather than what the
    // engine of the run says (the tray).
    bool pausedByStopRequest = false;
    // A by-command cancel of an idle job that never had an engine files the
    // cancel report and erases the job (the agent); else it is left to the
    // run.
    bool idleCancelWithoutEngine = false;
    // A new run forgets the engine of the previous one (the tray).
    bool forgetEngineAtStart = false;
    // The job's thread holds a share of the job until its last step (the
    // tray's manager may drop the job meanwhile); else the owner joins the
    // thread before it lets the job go (the agent).
    bool threadHoldsJob = false;
    // The monitoring sender is told of the settings only for requests that
    // name a monitoring server (the agent).
    bool monitoringOnlyWithServer = false;
    // The settings are merged on the job's thread as its run begins (the
    // tray), rather than when the run is started (the agent).
    bool settingsOnJobThread = false;
};

// The end of a run as the owner's program hears it.
enum class eJobResult { Start, Pause, Completed, Error };

class CTransferJobCore {
public:
    CTransferJobCore(std::shared_ptr<CTransferInfo> request, std::unique_ptr<CJobRows> rows,
                     CommandJobServices services, TransferJobRules rules);
    virtual ~CTransferJobCore();
    CTransferJobCore(const CTransferJobCore&) = delete;
    CTransferJobCore& operator=(const CTransferJobCore&) = delete;

    // ---- control ----
    bool StartRun();
    // Also after the running flag was cleared: the thread still stores the
    // request and hands over its erase item then.
    void JoinRun();
    void StopRun(bool pause, bool terminateByCommand, bool stopRetry);
    bool IsTerminate() const { return m_terminate.load(); }
    bool IsTerminateByCommand() const { return m_terminateByCommand.load(); }
    void SetRunning(bool running);
    bool Running();
    bool Paused();
    // Sets the request's retry flag first when its retries are counted;
    // returns the flag.
    bool IsRetryTransfer();
    std::string GetTransferId() const;
    // One error confirmation at a time: true claims it (false while another
    // holds it), false releases it.
    bool SetTransferErrorConfirm(bool claim) { return m_retries.Claim(claim); }
    void CountRetry(std::int64_t delaySeconds) { m_retries.Count(delaySeconds); }
    void ResetRetryCount() { m_retries.ResetCount(); }
    std::int32_t GetRetryCount() { return m_retries.Counted(); }
    std::shared_ptr<CTransferManagerBaseThread> GetEngine();
    // The end a result report of the action ("transferCancel",
    // "transferError", ...) tells the run's unfinished files by: cancelled
    // with a cancel, failed with an error by the failure the engine ended
    // on.
    RunEnd ReportedRunEnd(const std::wstring& action);
    std::shared_ptr<CPropertyDataBase> GetPropertyData() const { return m_propertyData; }
    std::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }

    // ---- the host ----
    // The owner's erase item for this job: its last touch of the job.
    virtual void SendEraseTransferThreadEvent() = 0;
    // The owner's cancel item for this job's request, at the end of a run
    // that ended otherwise than paused.
    virtual void SendTermainteEvent() {}
    // The settings merged from the request before a run.
    virtual void MakePropertyData() = 0;
    // Tells the owner's program of the run's progress.
    virtual void DeliverResult(eJobResult result) { (void)result; }

    // ---- stored request and monitoring ----
    void InsertTransferInfoDB();
    bool InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record);
    void WaitMftCompleted() {}
    // Stores the cancel report of a job that never reported one itself.
    void PushYelCancel();

    // ---- the engine's events ----
    virtual bool InsertFileInfoDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSlicesDB(std::shared_ptr<CFileInfo> file);
    virtual bool InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice);
    virtual std::shared_ptr<CFileSlice> LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                          std::uint64_t offset);
    virtual void FileTransferCompleted(std::shared_ptr<CFileInfo> file) = 0;
    virtual bool TransferStart() = 0;
    virtual void TransferCompleted(std::shared_ptr<CFileInfoList> fileList) = 0;
    virtual void TransferCancel(std::shared_ptr<CFileInfoList> fileList) = 0;
    virtual void TransferError(std::shared_ptr<CFileInfoList> fileList) = 0;
    // Retry while the run's counted retries do not exceed the error's retry
    // count; errors closer together than the retry delay are retried
    // without being counted.
    virtual bool TransferErrorConfirm(CTransferError& error);
    virtual std::wstring GetTransferCompletedFileInfo() = 0;
    virtual std::wstring MakeTransferResultQuery(const std::wstring& action,
                                                 std::shared_ptr<CFileInfoList> fileList, bool withFiles) = 0;
    virtual bool ExcludeFile(const std::wstring& serverUrl, const std::wstring& path,
                             const std::wstring& name, const std::wstring& subFolder, std::uint64_t size,
                             std::int64_t modifiedTime, bool isFolder, std::wstring& integrity);
    virtual bool LoadFromFileInfo(std::shared_ptr<CFileInfo> file) = 0;

    // ---- reports ----
    virtual std::wstring GetCallbackUrl() = 0;
    // Every file record of the transfer: this job's stored rows in pages of
    // 1000, else the list's records; a page that yields nothing ends it.
    void WalkFiles(const std::shared_ptr<CFileInfoList>& fileList,
                   const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit);

protected:
    // The names in the job's debug lines: the job, and the engine it runs.
    virtual std::string JobName() const = 0;
    virtual std::string EngineName() const = 0;
    virtual bool IsUploadJob() const = 0;

    virtual void Init();
    // The run: the stores, the file list, the engine.
    virtual void Entry();
    // The run's own start after its first stop check; false when the run
    // was handed elsewhere (and this thread ends here).
    virtual bool BeginRun() { return true; }
    // The stop of a run that was handed elsewhere (true), told there.
    virtual bool StopHandedRun(bool pause, bool terminateByCommand, bool stopRetry)
    {
        (void)pause, (void)terminateByCommand, (void)stopRetry;
        return false;
    }
    // The stop of a run of this job: stop-retry stored, then the engine
    // told, or an idle job's by-command cancel filed.
    void StopHere(bool pause, bool terminateByCommand, bool stopRetry);
    virtual void OpenStores() = 0;
    virtual bool BuildFileList() = 0;
    virtual void RunTransfer() = 0;
    // The start of a transfer: the request stamped and stored, the retry
    // flag of the run taken, the monitoring sender told. False when the job
    // was stopped meanwhile.
    bool PrepareEngineRun(bool& retry);
    // Makes engine the job's engine; false (nothing changed) after a stop.
    bool InstallEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine);
    // Keeps the engine unless a stop came first; then runs it to its end.
    virtual void RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry,
                           bool waitMonitoring = true);
    // The run ended before or after its engine: paused (request stored,
    // stop-retry, the pause delivered) or forgotten (erase item).
    void EndRun();
    // The engine's owner: the calls the engines of both directions make,
    // bound to this job; a subclass's owner adds its own.
    class EngineOwner : public ITransferJobOwner {
    public:
        explicit EngineOwner(CTransferJobCore& core) : m_core(core) {}

        bool Takes(JobOwnerSlot slot) const override;
        bool TransferStart() override { return m_core.TransferStart(); }
        bool TransferErrorConfirm(CTransferError& error) override
        {
            return m_core.TransferErrorConfirm(error);
        }
        void TransferCompleted() override { m_core.TransferCompleted(m_core.m_fileInfoList); }
        void TransferError() override { m_core.TransferError(m_core.m_fileInfoList); }
        void TransferCancel() override { m_core.TransferCancel(m_core.m_fileInfoList); }
        void FileTransferCompleted(const std::shared_ptr<CFileInfo>& file) override
        {
            m_core.FileTransferCompleted(file);
        }
        bool InsertFileInfoDB(const std::shared_ptr<CFileInfo>& file) override
        {
            return m_core.InsertFileInfoDB(file);
        }
        bool InsertFileSlicesDB(const std::shared_ptr<CFileInfo>& file) override
        {
            return m_core.InsertFileSlicesDB(file);
        }
        bool InsertFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                               const std::shared_ptr<CFileSlice>& slice) override
        {
            return m_core.InsertFileSliceDB(file, slice);
        }
        std::shared_ptr<CFileSlice> LoadFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                    std::uint64_t offset) override
        {
            return m_core.LoadFromFileSlice(file, offset);
        }
        bool PushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record) override
        {
            return m_core.InsertMftInfoDB(record);
        }
        void WaitMftCompleted() override { m_core.WaitMftCompleted(); }
        std::wstring TransferCompletedFileInfo() override { return m_core.GetTransferCompletedFileInfo(); }

    private:
        CTransferJobCore& m_core;
    };
    // The start report, waited for one socket time-out at most (less when
    // the job is stopped meanwhile): one that has not got through by then
    // is sent on beside the transfer.
    void SendStartReport();
    // An end report, after the reports before it, waited for until it got
    // through or was given up (after one try with oneTry).
    void SendResultReport(const std::wstring& action, const std::wstring& logPrefix,
                          const std::shared_ptr<CFileInfoList>& fileList, bool withFiles,
                          bool oneTry = false);
    // The cancel report: tried once when the agent itself ends the run.
    void SendCancelReport(const std::shared_ptr<CFileInfoList>& fileList);
    // The end of a failed run: the request stored with its last transfer
    // time, the error delivered, the owner's cancel item, the log upload.
    void EndFailedRun();
    void WriteDebugLog(const std::string& text);

    std::shared_ptr<CPropertyDataBase> m_propertyData;
    std::shared_ptr<CFileInfoList> m_fileInfoList;
    std::shared_ptr<CAdditionFileInfoQueue> m_additionFileInfoQueue;
    const std::shared_ptr<CTransferInfo> m_request;
    const std::string m_insertId;
    const std::unique_ptr<CJobRows> m_rows;
    const CommandJobServices m_services;
    const TransferJobRules m_rules;

private:
    // A share of the host job for the run's thread, when the rules want one.
    virtual std::shared_ptr<void> HoldJob() = 0;

    // Run replaces the handle while the owner may join the previous one.
    std::mutex m_threadMutex;
    std::shared_ptr<boost::thread> m_thread;
    std::mutex m_runningMutex;
    bool m_running = false;
    std::mutex m_flagMutex;
    // Written under m_flagMutex; read without it, so that nobody waits
    // behind a stop that waits for the engine.
    std::atomic<bool> m_terminate{false};
    std::atomic<bool> m_terminateByCommand{false};
    bool m_pause = false;
    // Set under both m_flagMutex and m_engineMutex; read under m_engineMutex
    // alone.
    std::mutex m_engineMutex;
    std::shared_ptr<CTransferManagerBaseThread> m_engine;
    CJobRetries m_retries;
    // Last: its thread is joined before anything else of the job goes.
    CResultReportLane m_reports;
};

// The program's job interface (its owner's view) bound to a job core.
template <class ProgramJob, class Core> class TransferJobOf : public ProgramJob, public Core {
public:
    using Core::Core;
    using Core::IsRetryTransfer;
    bool Run() override { return this->StartRun(); }
    void join() override { this->JoinRun(); }
    void Terminate(bool pause, bool terminateByCommand, bool stopRetry) override
    {
        this->StopRun(pause, terminateByCommand, stopRetry);
    }
    bool IsRunning() override { return this->Running(); }
    bool IsPause() override { return this->Paused(); }
    void IsResume(bool resume) override;
    void IsRetryTransfer(bool retry) override;
};

void SetRequestResume(CTransferInfo& request, bool resume);
void SetRequestRetry(CTransferInfo& request, bool retry);

template <class ProgramJob, class Core> void TransferJobOf<ProgramJob, Core>::IsResume(bool resume)
{
    SetRequestResume(*this->m_request, resume);
}

template <class ProgramJob, class Core> void TransferJobOf<ProgramJob, Core>::IsRetryTransfer(bool retry)
{
    SetRequestRetry(*this->m_request, retry);
}
