#pragma once

// One upload job. The owner builds it with the transfer's settings and file
// list (and, for files announced while it runs, the announced-file queue),
// sets the owner callbacks, starts it with Run(repeatRun, waitMonitoring),
// waits with join and may stop it with Terminate(pause) at any time. The
// job asks the transfer server for its information, exchanges a verify key
// when asked to, starts the file-info producer, one sender thread and one
// schedule worker per session, the status timers and the session manager,
// waits for its files and ends as a pause, a cancel, an error or a
// completion: the owner hears exactly one of those, the monitoring reports
// get the final state, and the completion request carries the end word.
//
// Lock order: the terminate lock, the schedule lock (the file registry's),
// transferThreadMutex.

#include <memory>
#include <mutex>
#include <string>

#include "engine/job/FileRetryGates.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/AnsweredSliceRows.h"

class CUploadManagerThread : public CTransferManagerBaseThread {
public:
    CUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                         std::shared_ptr<CFileInfoList> fileInfoList,
                         std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                         const CSpeedCheckData& speedCheckData, std::shared_ptr<CStringTable> stringTable);
    CUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                         std::shared_ptr<CFileInfoList> fileInfoList, const CSpeedCheckData& speedCheckData,
                         std::shared_ptr<CStringTable> stringTable);
    // A job in NAS mode (address and user id both given) connects the
    // network storage before the transfer and releases it afterwards.
    CUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                         std::shared_ptr<CFileInfoList> fileInfoList,
                         std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                         const std::wstring& nasAddress, const std::wstring& nasUserId,
                         const std::wstring& nasPassword, const CSpeedCheckData& speedCheckData,
                         std::shared_ptr<CStringTable> stringTable);
    CUploadManagerThread(ITransferJobOwner& owner, std::shared_ptr<CPropertyDataBase> settings,
                         std::shared_ptr<CFileInfoList> fileInfoList, const std::wstring& nasAddress,
                         const std::wstring& nasUserId, const std::wstring& nasPassword,
                         const CSpeedCheckData& speedCheckData, std::shared_ptr<CStringTable> stringTable);
    ~CUploadManagerThread() override;

    bool IncRunThread(int count) override;
    bool CreateFileInfoThread() override;
    bool CreateScheduleThread() override;
    bool CreateTransferThread(int count) override;
    // uploadCompleted with the end word ("pause", "cancel", "error",
    // "complete"); true when nothing was to be sent or the server took it.
    bool SendTransferCompleted(const std::wstring& endState, CTransferError& error) override;
    // getVerifyKey with the configured key.
    bool SendGetVerifyKey(CTransferError& error);

    // File completion requests in flight (the senders read the count).
    void IncSendingAttachFileCompleted();
    void DecSendingAttachFileCompleted();
    int GetSendingAttachFileCompleted() const;
    // Where the senders leave the rows of slices the server has taken.
    CAnsweredSliceRows& AnsweredSliceRows() { return answeredSliceRows; }
    // Rows a batch of them holds before it is stored: one per session.
    std::size_t AnsweredSliceRowLimit();
    // The retry rule of each file's requests (slices, registration,
    // completion), whatever the number of sessions.
    CFileRetryGates& RetryGates() { return retryGates; }
    // Slices a file's gate let go of once its retries ended: settled, as a
    // failed slice of it would be, never sent.
    void SettleAside(const CFileRetryGates::Items& items);

protected:
    void Entry(bool repeatRun, bool waitMonitoring) override;
    // ---- the steps of Entry a variant changes ----
    // The opening of the job: false when it ended already.
    virtual bool OpenJob();
    // The list is complete and holds no file.
    virtual void NoFileToSend(CTransferError& error);
    // Between the choice of sessions (the slice size is kept) and the start
    // of the workers, under runMutex: the server information and what else
    // the job needs first. False: the job has ended (the owner told).
    virtual bool BeforeWorkers(CTransferError& error, bool repeatRun, bool waitMonitoring,
                               std::unique_lock<std::mutex>& runLock);
    // An end of the start-up once the file producer runs: the producer must
    // not outlive the job, so it is stopped and joined (runMutex let go).
    void StopProducerAtEarlyEnd(std::unique_lock<std::mutex>& runLock);
    // The sender of one session (CreateTransferThread and IncRunThread);
    // throws boost::thread_resource_error when its thread cannot start.
    virtual std::shared_ptr<CTransferBaseThread> NewTransferThread(int index);
    // The job's schedule object (CreateScheduleThread).
    virtual std::shared_ptr<CScheduleBaseThread> NewScheduleThread();
    // Whether every added session also gets a schedule worker.
    virtual bool SchedulesPerSession() const { return true; }
    // Whether the owner is asked to start its relay downloads once the
    // workers run.
    virtual bool StartsRelayDownloads() const { return true; }
    // The page's file limits, found at the end: true (with the record of
    // the limit as the job's error record) when one was exceeded.
    bool ReportFileLimit();

private:
    bool IsNasMode() const { return !nasUserId.empty() && !nasAddress.empty(); }
    // The end of a start that failed after the server information: no
    // retry, the owner told, monitoring state 5.
    void FinalErrorExit(CTransferError& error, bool waitMonitoring);

    CAnsweredSliceRows answeredSliceRows{
        [this](const CAnsweredSliceRows::Batch& batch) { return CallbackInsertSliceRowBatchDB(batch); }};
    CFileRetryGates retryGates;
    mutable std::mutex sendingAttachFileCompletedMutex;
    int sendingAttachFileCompletedCount = 0;
    std::wstring nasAddress;
    std::wstring nasUserId;
    std::wstring nasPassword;
};
