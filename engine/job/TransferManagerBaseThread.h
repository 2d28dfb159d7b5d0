#pragma once

// The abstract manager of one transfer job. Every upload and download job is
// a subclass: it creates its workers through the factory operations, starts
// them through the base, waits in WaitTransferCompleted, stops the children
// and reports the end. The base owns what all jobs share: settings, the file
// registry (the list, the first-file notice, the schedule and the routing
// between them: CJobFileRegistry, reached through Files()), the job's error,
// the stop, pause and error flags, the queues, the child threads, the status
// counters, the log, the local addresses, the monitoring producer and the
// calls to the job's owner.
//
// The owner builds the job giving itself (ITransferJobOwner), calls Run,
// waits with join and may stop it at any time with Terminate (true: pause,
// false: cancel). Its methods run on the job's threads, never on the owner's.
//
// Lock order (a lock is taken only while none after it in its line is
// held):
//   runMutex > terminate lock > pause lock > first-file lock;
//   pause lock > stop-items lock > schedule lock > transferThreadMutex;
//   schedule lock > first-file lock;
//   terminate lock > error lock > job-error lock;
//   error lock > stop-items lock;
//   error lock > failure-lines lock;
//   retry answers: retry lock > confirm lock > a file record's own lock;
//   cut-slice-row order lock > the owner's store locks (its row writes).
// The schedule and first-file locks are the file registry's (its header
// gives their order with the list's and the schedule's own locks). The
// stop-recorded, skip-file and transfer-start locks and the counters' hold
// no other.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/constants/ErrorCodes.h"
#include "common/log/TolvLog.h"
#include "common/settings/SpeedCheckData.h"
#include "common/util/LockedField.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/http/TransferError.h"
#include "engine/job/CreateMFTTransferInfo.h"
#include "engine/job/CutSliceRows.h"
#include "engine/job/JobCounters.h"
#include "engine/job/JobFileRegistry.h"
#include "engine/job/RetryAnswers.h"
#include "engine/job/RunEnd.h"
#include "engine/job/TransferJobOwner.h"
#include "engine/job/TransferState.h"
#include "engine/job/TransferStatus.h"
#include "engine/job/WorkQueues.h"
#include "engine/network/Adapter.h"

namespace boost {
class thread;
}

class CCreateFileInfoBaseThread;
class CFileInfo;
class CFileInfoList;
class CFileSlice;
class CMFTTransferInfo;
class CPropertyDataBase;
class CScheduleBaseThread;
class CSessionManagerThread;
class CStringTable;
class CTolvTransferLog;
class CTransferBaseThread;
class CTransferFileInfo;
class CTransferStatusThread;

class CTransferManagerBaseThread {
public:
    using SliceRowBatch = ITransferJobOwner::SliceRowBatch;
    using StoredStep = ITransferJobOwner::StoredStep;
    using ProxyUrlListCallback = CCreateMFTTransferInfo::ProxyUrlListCallback;

    // The owner is told of the job's course and stores its rows (see
    // ITransferJobOwner); it outlives the job.
    CTransferManagerBaseThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                               std::shared_ptr<CFileInfoList> fileInfoList,
                               std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                               const CSpeedCheckData& speedCheckData, bool isUpload,
                               std::shared_ptr<CStringTable> stringTable);
    CTransferManagerBaseThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                               std::shared_ptr<CFileInfoList> fileInfoList,
                               const CSpeedCheckData& speedCheckData, bool isUpload,
                               std::shared_ptr<CStringTable> stringTable);
    // Neither stops nor joins: the job thread joins its children before
    // Entry returns and the owner joins the job thread first.
    virtual ~CTransferManagerBaseThread();
    CTransferManagerBaseThread(const CTransferManagerBaseThread&) = delete;
    CTransferManagerBaseThread& operator=(const CTransferManagerBaseThread&) = delete;

    // ---- lifecycle (owner) ----
    // Starts the job thread on Entry(repeatRun, waitMonitoring).
    bool Run(bool repeatRun, bool waitMonitoring);
    // False when no thread was started, it was joined already, or the caller
    // is the job thread itself.
    bool join();
    // Stops the job as a pause (true) or a cancel (false). Also ends a
    // first-file wait and every pending error confirmation (as "no retry").
    virtual void Terminate(bool pause);
    // Files announced to a running job; the base takes none.
    virtual bool AddTransferFileInfo(const WValue& files);

    // ---- factory and job body (subclass) ----
    virtual bool IncRunThread(int count) = 0;
    virtual bool CreateFileInfoThread() = 0;
    virtual bool CreateScheduleThread() = 0;
    virtual bool CreateTransferThread(int count) = 0;
    virtual bool WaitTransferCompleted();
    virtual void PushChildThreadsTerminate();
    virtual bool SendTransferCompleted(const std::wstring& endState, CTransferError& error) = 0;

    // ---- for Entry and the workers ----
    // Joins the children; then, when a stop was requested, waits until
    // Terminate has set its pause and cancel flags, so the outcome read
    // next is the stop that was given. Called without runMutex.
    void WaitChildThreads();
    // Blocks until Terminate has carried out a stop that was requested
    // (its pause and cancel flags set). Called without runMutex.
    void WaitStopCarriedOut();
    bool CreateTransferStatusThread();
    bool RunTransferStatusThread();
    bool RunScheduleThread();
    bool RunSessionManagerThread();
    // true: the job's fatal error (kept once); false: only clears the flag.
    void SetTransferError(bool set, const CTransferError& error);
    void SetTransferError(bool set, const CTransferError& error,
                          const std::shared_ptr<CTransferFileInfo>& file);
    void PostTransferCompleted(bool completed);
    // count completion notices in one queue step: the job thread wakes once
    // for the files a merged slice completed, not once for each.
    void PostTransferCompleted(int count);
    void IsFinishAdditionFile(bool finished);

    bool IsTerminate() const { return m_terminated.Get(); }
    // A stop was asked for; set before Terminate waits for runMutex, so a
    // start-up that holds runMutex sees it first.
    bool IsStopRequested() const { return m_stopRequested.load(); }
    // A worker's pause: up to `pause`, ended at once when a stop is asked
    // for; false when it was.
    bool PauseUnlessStopped(std::chrono::milliseconds pause);
    // A worker's wait for its turn under a file's retry rule: until then,
    // ended at once by a stop; a failure of the job, which wakes nothing,
    // is looked at every 100 ms.
    void WaitRetryTurn(std::chrono::steady_clock::time_point until);
    bool IsPause() const;
    bool IsTransferError() const { return m_transferError.Get(); }
    bool IsTransferErrorAndSkipFile() const;
    void IsTransferErrorAndSkipFile(bool value);
    void SetTransferStart(bool value) { m_transferStart.Set(value); }
    bool IsTransferStart() const { return m_transferStart.Get(); }
    CTransferStatus* GetTransferStatus() { return &transferStatus; }
    CTransferError GetJobError() const;
    // What ended this run in error: the first failure a step of it gave up
    // on (the job's own error among them), else the first of its files that
    // failed and was passed over; none when nothing failed.
    std::optional<RunFailure> GetRunFailure() const;
    std::shared_ptr<CPropertyDataBase> GetPropertyData() const { return propertyData; }

    // ---- counters ----
    void IncTransferTotalBytes(std::uint64_t n) { transferStatus.IncTransferTotalBytes(n); }
    void DecTransferTotalBytes(std::uint64_t n) { transferStatus.DecTransferTotalBytes(n); }
    std::uint64_t GetTransferTotalBytes() const { return transferStatus.GetTransferTotalBytes(); }
    void IncTotalBytes(std::uint64_t n) { transferStatus.IncTotalBytes(n); }
    void DecTotalBytes(std::uint64_t n) { transferStatus.DecTotalBytes(n); }
    std::uint64_t GetTotalBytes() const { return transferStatus.GetTotalBytes(); }
    void IncExcludeTransferBytes(std::uint64_t n) { transferStatus.IncExcludeTransferBytes(n); }
    void DecExcludeTransferBytes(std::uint64_t n) { transferStatus.DecExcludeTransferBytes(n); }
    void StartTransferStatus() { transferStatus.Start(); }
    std::uint64_t GetTransferSpeed() { return transferStatus.GetTransferSpeed(); }
    std::uint64_t GetTransferSpeed(std::uint64_t transferred, bool adjust, std::uint64_t reference);
    void PushTransferringId(const std::string& id) { transferStatus.PushTransferringId(id); }
    void PushTransferCompletedId(std::string id) { transferStatus.PushTransferCompletedId(std::move(id)); }
    // Of every run: a resumed transfer's files completed before count too.
    int GetTransferCompletedFileCount() const { return transferStatus.CompletedFileCount(); }
    // A file an earlier run completed: finished for the job's end, and
    // completed in what the job reports.
    void CountEarlierCompletedFiles(int n)
    {
        IncTransferCompletedCount(n);
        transferStatus.AddEarlierCompletedFiles(n);
    }
    void SetTotalFileCount(int count) { m_counters.totalFiles.Set(count); }
    void IncTotalFileCount() { m_counters.totalFiles.Add(1); }
    int GetTotalFileCount() const { return m_counters.totalFiles.Get(); }
    void IncTransferCompletedCount() { m_counters.completedFiles.Add(1); }
    void IncTransferCompletedCount(int n) { m_counters.completedFiles.Add(n); }
    void DecTransferCompletedCount() { m_counters.completedFiles.Add(-1); }
    int GetTransferCompletedCount() const { return m_counters.completedFiles.Get(); }
    void IncTransferringThreadCount() { m_counters.transferringThreads.Add(1); }
    void DecTransferringThreadCount() { m_counters.transferringThreads.Add(-1); }
    int GetTransferringThreadCount() const { return m_counters.transferringThreads.Get(); }
    void IncTransferItemCount() { m_counters.transferItems.Add(1); }
    void DecTransferItemCount() { m_counters.transferItems.Add(-1); }
    int GetTransferItemCount() const { return m_counters.transferItems.Get(); }
    int GetRunningTransferThreadCount();
    // Ends the wait for room of a producer whose stop flag is set.
    void WakeStoppedProducer();
    void PushFrontTransferQueue(const std::shared_ptr<CTransferItem>& item) { transferQueue.PushFront(item); }

    // ---- files ----
    // The job's files, the first-file notice, and the routing of files and
    // slices between the list and the schedule.
    CJobFileRegistry& Files() { return m_files; }
    const CJobFileRegistry& Files() const { return m_files; }
    // The schedule pointer, copied under the schedule lock.
    std::shared_ptr<CScheduleBaseThread> GetScheduleThread() { return m_files.Schedule(); }

    // ---- announced files ----
    void ClearAdditionFileInfo();
    int GetAdditionFileInfoQueueCount() const;
    void PushFrontAdditionFileInfo(const std::shared_ptr<CAdditionFileInfo>& item);
    std::shared_ptr<CAdditionFileInfo> PopAdditionFileInfo();
    bool IsTerminateAdditionFileInfoQueue() const;
    // The job's queue of announced files was stopped (only a stop of the
    // job does so); false for a job without one.
    bool IsAdditionFileInfoQueueStopped() const;
    bool IsRunningCreateFileInfoThread() const;

    // ---- services ----
    std::set<std::wstring> GetAddressList() const { return adapter.GetAdapterList(); }
    std::wstring GetAddressList(int session) const { return adapter.GetAdapterList(session); }
    void CheckValidAddressList(const std::wstring& url) { adapter.CheckValidAdapterList(url); }
    std::wstring GetString(const std::wstring& id) const;
    std::wstring GetLogPath() const;
    // Closes the transfer log's files; a later line opens its file again.
    void CloseLogFiles();
    void WriteLog(int level, const std::wstring& text, int flags);
    void WriteLog(int level, const std::string& text, int flags);
    // The transfer log's CTolvLog::WriteLine and WriteDump.
    void WriteLogLine(int level, const std::wstring& text) { WriteLog(level, text + L"\r\n", LOG_FLAG_TIME); }
    void WriteLogLine(int level, const std::string& text) { WriteLog(level, text + "\r\n", LOG_FLAG_TIME); }
    void WriteLogDump(int level, const std::wstring& text) { WriteLog(level, text, LOG_FLAGS_DUMP); }
    // Whether the transfer log writes entries of the kind `level` now.
    bool LogsLevel(int level);
    // The one line of a failed file (or of the failed step, when no file is
    // named) in the job's error log: transfer id, file, what failed (HTTP
    // status or libcurl error), the error's message and step, and the
    // system's text when there is one.
    void LogFailure(const std::wstring& file, const CTransferError& error);
    void LogFailedFile(const CTransferFileInfo& file, const CTransferError& error);
    // SetTransferError with the name its line gives the file.
    void SetTransferErrorOf(bool set, const CTransferError& error, const std::wstring& file);
    void WritePropertyDataLog();

    // ---- monitoring ----
    void PushMFTStartTransfer(bool upload, bool repeatRun);
    void PushMFTServerInfo(const std::shared_ptr<CTransferFileInfo>& file, const std::wstring& serverHost,
                           const std::wstring& serverId, const std::wstring& serverGroupId,
                           const std::wstring& latitude, const std::wstring& longitude, bool packetMode);
    void PushMFTTransferStatus(eTRANSFER_STATE state);

    // ---- requests to the transfer server ----
    bool SendGetServerInfo(CTransferError& error, bool nasMode);
    bool SendConnectNas(const std::wstring& address, const std::wstring& id, const std::wstring& password,
                        CTransferError& error);
    bool SendCancelNas(const std::wstring& address);

    // ---- the owner's calls, as the job's threads make them ----
    bool OwnerTakes(JobOwnerSlot slot) const { return m_owner.Takes(slot); }
    bool CallbackTransferStart();
    void CallbackTransferCompleted();
    void CallbackFileTransferCompleted(const std::shared_ptr<CFileInfo>& file);
    // The owner's batch form (by default each file on its own).
    void CallbackFilesTransferCompleted(const std::vector<std::shared_ptr<CFileInfo>>& files);
    void CallbackFileSliceCompleted(const std::shared_ptr<CFileInfo>& file,
                                    const std::shared_ptr<CFileSlice>& slice);
    void CallTransferStatus();
    void CallbackTransferCancel();
    void CallbackTransferError();
    void CallbackTransferPause();
    // The job form: a start-up failure shown to the owner.
    bool CallbackTransferErrorConfirm(CTransferError& error);
    // A step of the job that fails is tried again within the run (a page of
    // a file list, a folder of a document walk): true when the owner grants
    // the retry and the retry delay has passed since, the first retry as
    // the later ones; false when it was refused, or the job stopped or
    // failed meanwhile.
    bool ConfirmRetryInRun(CTransferError& error);
    // The file form: a worker's failed request for the file; true means retry.
    bool CallbackTransferErrorConfirm(const std::shared_ptr<CTransferFileInfo>& file, CTransferError& error);
    bool CallbackTransferSkip(const std::shared_ptr<CFileInfo>& file);
    bool CallbackInsertFileInfoDB(const std::shared_ptr<CFileInfo>& file);
    // The files' rows in one go where the owner stores such batches, else
    // one by one.
    bool CallbackInsertFileRowBatchDB(const std::vector<std::shared_ptr<CFileInfo>>& files);
    // Whether the owner stores batches of file rows.
    bool StoresFileRowBatches() const { return SlotUsable(JobOwnerSlot::InsertFileRowBatchDB); }
    // The row of a file the server has completed, then the step: the
    // owner's StoreCompletedFileDB, which may store it with the removal of
    // the file's slice rows and run the step later (by default the file's
    // row alone and the step at once).
    void CallbackStoreCompletedFileDB(const std::shared_ptr<CFileInfo>& file, StoredStep then);
    bool CallbackInsertFileSlicesDB(const std::shared_ptr<CFileInfo>& file);
    std::shared_ptr<CFileSlice> CallbackLoadFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                        std::uint64_t offset);
    bool CallbackInsertFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                   const std::shared_ptr<CFileSlice>& slice);
    bool CallbackInsertCompletedFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                            const std::shared_ptr<CFileSlice>& slice);
    // The batch in one go where the owner stores batches, else row by row
    // (each file's row once); the stored slices then merge with their
    // neighbours as after CallbackInsertFileSliceDB.
    bool CallbackInsertSliceRowBatchDB(const SliceRowBatch& batch);
    // The row of a file registered anew with its first slice's row, then the
    // step: where the owner takes such writes, its StoreNewFileSliceDB,
    // which may run the step later, else a batch of the two and the step at
    // once.
    void CallbackStoreNewFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                     const std::shared_ptr<CFileSlice>& slice, StoredStep then);
    bool CallbackDeleteFileSliceDB(const std::string& uniqueId);
    // The row of a slice just cut waits for the job's next slice-row write
    // (`CCutSliceRows`); held before the slice is handed out.
    void HoldCutSliceRow(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice);
    // Stores the held rows now (a writer that stops).
    bool StoreCutSliceRows();
    void CallbackTransferStatusId(eTRANSFER_STATUS_ID id);
    bool CallbackDuplicateFile(const std::shared_ptr<CFileInfo>& file, bool& first, bool& second);
    void CallbackFinalNameHeld(const std::shared_ptr<CFileInfo>& file, bool made, std::uint64_t device,
                               std::uint64_t inode);
    bool CallbackPushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record);
    void CallbackWaitMftCompleted();
    void CallbackStartRelayDownload();
    std::wstring CallbackTransferCompletedFileInfoCallback();
    // The owner's proxy lists for a request; empty where the owner gives none.
    ProxyUrlListCallback GetProxyUrlListCallback() const;

    // The owner's answer to an error confirmation; wakes every waiter.
    void SetRetryTransfer(bool retry);
    bool IsRetryTransfer() const;

protected:
    virtual void Entry(bool repeatRun, bool waitMonitoring) = 0;

    // The stop lock as a reader, for a subclass's operations that must not
    // overlap a stop (taken before transferThreadMutex and the schedule lock);
    // IsTerminateLocked reads the flag while it is held.
    std::shared_lock<CSharedWordMutex> LockTerminateShared() const
    {
        return std::shared_lock<CSharedWordMutex>(m_terminated.Mutex());
    }
    bool IsTerminateLocked() const { return m_terminated.ValueLocked(); }
    // Whether the record is a file of the transfer, whose row the owner
    // stores; a variant's record that stands for the whole transfer is not.
    virtual bool HasFileRow(const CFileInfo&) const { return true; }
    // Replaces the job's error record without marking the job failed (the
    // page's limits, found at the end).
    void SetJobErrorRecord(const CTransferError& error);

    // The opening of a job's Entry: the log's separator, "<kind> Start" and
    // the settings; then the owner's start question and a stop given before
    // the start, each ending the job ("<kind> Error" or "<kind> Cancel", the
    // owner told, "<kind> End"): false. Else the file and byte totals of the
    // list are taken: true.
    bool BeginJob(const std::wstring& kind);
    // Sessions and slice size: as configured in high-speed mode, else one
    // session of 2 MiB slices; one session at least and kMostSessions at
    // most, whatever the request asks; at least 5 MiB slices with
    // pre-signed URLs. Keeps the slice size, checks the first file's
    // local addresses, divides the rate limit among the sessions and logs
    // the choice when the developer log is on. Returns the session count.
    std::int32_t ChooseSessions(std::int32_t configuredSessions, std::int64_t configuredSliceSize);
    // The most sessions a job runs, also as the optimiser adds them.
    static constexpr std::int32_t kMostSessions = 64;
    // The end of a job's Entry, first match wins: pause, cancel, error, the
    // limit row (limitReached, which fills the record it reports), complete;
    // each reported to monitoring and the owner, then the end report with
    // its word. A completed job's workers are stopped after the report
    // (stopChildren); a NAS job (address given) releases the storage; the
    // session count goes to 0 and "<kind> End" closes the log.
    void EndJob(const std::wstring& kind, bool completed, CTransferError& error, bool waitMonitoring,
                const std::function<bool()>& limitReached, const std::function<void()>& stopChildren,
                const std::wstring& nasAddress);
    // A worker group that did not start: logged, the job's error ("Runtime",
    // no confirmation), the owner told.
    void ThreadStartFailure(CTransferError& error, const std::wstring& line, AgentFailure failure,
                            const std::wstring& function);
    // The worker groups every job starts last, in this order (status,
    // schedule, session manager); then the job counts as started.
    void StartCommonWorkers(CTransferError& error);

    std::shared_ptr<boost::thread> jobThread;
    std::shared_ptr<CPropertyDataBase> propertyData;
    CSpeedCheckData speedCheckData;
    // Guarded by transferThreadMutex; the schedule threads read it through a pointer.
    std::int32_t transferThreadCount = 0;
    std::int64_t sliceSize = 1048576;
    // Held by the subclass's Entry from its start until it enters
    // WaitTransferCompleted; Terminate takes it.
    std::mutex runMutex;
    std::mutex transferThreadMutex;
    CTransferError jobError;
    CTransferStatus transferStatus;
    CTransferCompletedQueue transferCompletedQueue;
    CTransferQueue transferQueue;
    std::shared_ptr<CCreateFileInfoBaseThread> createFileInfoThread;
    // The list, the first-file notice and the schedule. Declared after the
    // queues, so the schedule is destroyed before the queues its threads
    // used; made with the job's file count and stop request, declared later:
    // it keeps references to them and uses neither while it is made.
    CJobFileRegistry m_files;
    std::vector<std::shared_ptr<CTransferBaseThread>> transferThreads;
    std::shared_ptr<CTransferStatusThread> transferStatusThread;
    std::shared_ptr<CSessionManagerThread> sessionManagerThread;
    std::shared_ptr<CStringTable> stringTable;
    CCreateMFTTransferInfo mftTransferInfo;
    std::shared_ptr<CTolvTransferLog> transferLog;
    CAdapter adapter;
    std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue;

private:
    // Sets the stop request and wakes a first-file wait and every error
    // confirmation; taken before runMutex, so a stop reaches a job whose
    // start-up waits.
    void RequestStop();
    // Whether the owner's rows are written: the transfer keeps state in the
    // database, and (SlotUsable) the owner takes the write.
    bool StoreUsable() const;
    bool SlotUsable(JobOwnerSlot slot) const { return m_owner.Takes(slot) && StoreUsable(); }
    // The slice-row writes as the owner's slots take them, with no held row.
    bool WriteSliceRow(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice);
    bool WriteSliceRowBatch(const SliceRowBatch& batch);
    // The held rows and then the batch's (one row of CallbackInsertFileSliceDB
    // when `oneRow`), as a batch: each file's row before its slices' rows;
    // under the held rows' write order.
    bool WriteWithCutSliceRows(const SliceRowBatch& batch, bool oneRow);
    // A step gave up on the failure: the run's failure, unless one came first.
    void GaveUp(const CTransferError& error);

    LockedField<bool> m_terminated{false};
    // Set once the workers' stop items were pushed; an error after that must
    // not clear the queues that hold them.
    std::mutex m_stopItemsMutex;
    bool m_stopItemsPushed = false;
    mutable std::mutex m_pauseMutex;
    bool m_paused = false;
    LockedField<bool> m_transferError{false};
    mutable std::mutex m_jobErrorMutex;
    // The first failure given up on in this run; under m_jobErrorMutex.
    std::optional<RunFailure> m_runFailure;
    // The last failure lines written: a failure is met by the step that gave
    // up on it and again by the job's error that step sets, and is told once.
    std::mutex m_failureLinesMutex;
    std::deque<std::wstring> m_failureLines;
    LockedField<bool> m_transferStart{false};
    mutable std::mutex m_skipFileMutex;
    bool m_transferErrorAndSkipFile = false;
    // Set once by Terminate before it waits for runMutex; the waits for a
    // first file and for an owner's answer check it under their own locks.
    std::atomic<bool> m_stopRequested{false};
    // The owner's answers to confirmations and the pacing of retries; their
    // waits end at m_stopRequested.
    CRetryAnswers m_retryAnswers{m_stopRequested};
    // Set by Terminate once its flags are set. A confirmation that the stop
    // request ended as "no retry" may set the job error before then.
    std::mutex m_stopRecordedMutex;
    std::condition_variable m_stopRecordedCondition;
    bool m_stopRecorded = false;
    JobCounters m_counters;
    CCutSliceRows m_cutSliceRows;

    ITransferJobOwner& m_owner;
};
