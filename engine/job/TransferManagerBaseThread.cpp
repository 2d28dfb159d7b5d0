#include "engine/job/TransferManagerBaseThread.h"

#include <boost/thread/thread.hpp>

#include <algorithm>

#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/LogExcerpt.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/EngineThread.h"
#include "engine/job/PeriodicThreads.h"
#include "engine/job/WorkerThreadBases.h"

CTransferManagerBaseThread::CTransferManagerBaseThread(ITransferJobOwner& owner,
                                                       std::shared_ptr<CPropertyDataBase> settings,
                                                       std::shared_ptr<CFileInfoList> list,
                                                       std::shared_ptr<CAdditionFileInfoQueue> announcedFiles,
                                                       const CSpeedCheckData& speedBands, bool isUpload,
                                                       std::shared_ptr<CStringTable> strings)
    : propertyData(std::move(settings)), speedCheckData(speedBands),
      jobError(propertyData->GetRetryTransferCount(), propertyData->GetRetryTransferDelay()),
      transferStatus(this, list), m_files(std::move(list), m_counters.totalFiles, m_stopRequested),
      stringTable(strings ? std::move(strings) : std::make_shared<CStringTable>()),
      mftTransferInfo(propertyData, isUpload),
      transferLog(std::make_shared<CTolvTransferLog>(propertyData, false)),
      additionFileInfoQueue(std::move(announcedFiles)), m_owner(owner)
{
    // The owner may still be in the making: it is asked only once a record
    // comes.
    mftTransferInfo.SetPushMftInfoCallback(
        [&owner](std::shared_ptr<CMFTTransferInfo> record) { return owner.PushMftInfo(record); },
        [&owner] { return owner.Takes(JobOwnerSlot::PushMftInfo); });
    if (propertyData->IsMultiAdapter())
        adapter.FindAdapterList();
}

CTransferManagerBaseThread::CTransferManagerBaseThread(ITransferJobOwner& owner,
                                                       std::shared_ptr<CPropertyDataBase> settings,
                                                       std::shared_ptr<CFileInfoList> list,
                                                       const CSpeedCheckData& speedBands, bool isUpload,
                                                       std::shared_ptr<CStringTable> strings)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(list), nullptr, speedBands, isUpload,
                                 std::move(strings))
{
}

CTransferManagerBaseThread::~CTransferManagerBaseThread() = default;

bool CTransferManagerBaseThread::Run(bool repeatRun, bool waitMonitoring)
{
    jobThread =
        StartEngineThread("job", [this, repeatRun, waitMonitoring] { Entry(repeatRun, waitMonitoring); });
    return jobThread != nullptr;
}

bool CTransferManagerBaseThread::join()
{
    return JoinEngineThread(jobThread);
}

bool CTransferManagerBaseThread::AddTransferFileInfo(const WValue&)
{
    return true;
}

void CTransferManagerBaseThread::RequestStop()
{
    m_stopRequested = true;
    // Notified under each wait's lock, so a waiter that checked the flag
    // before it was set is already waiting when the notice comes.
    m_files.WakeForStop();
    m_retryAnswers.WakeForStop();
}

void CTransferManagerBaseThread::Terminate(bool pause)
{
    RequestStop();
    {
        std::lock_guard<std::mutex> runLock(runMutex);
        std::unique_lock<CSharedWordMutex> terminateLock(m_terminated.Mutex());
        std::lock_guard<std::mutex> pauseLock(m_pauseMutex);
        if (additionFileInfoQueue)
            additionFileInfoQueue->Terminate(true);
        if (createFileInfoThread)
            createFileInfoThread->IsTerminate(true);
        m_files.NotifyFirstFileInfo();
        PushChildThreadsTerminate();
        m_paused = pause;
        m_terminated.ValueLocked() = true;
        PostTransferCompleted(false);
    }
    WakeStoppedProducer();
    std::lock_guard<std::mutex> recordedLock(m_stopRecordedMutex);
    m_stopRecorded = true;
    m_stopRecordedCondition.notify_all();
}

void CTransferManagerBaseThread::WakeStoppedProducer()
{
    // Without the job's locks: the wait looks at the producer's flag under
    // the work-list lock, which is taken inside them elsewhere.
    if (std::shared_ptr<CScheduleBaseThread> schedule = GetScheduleThread())
        schedule->WakeWorkListWaiters();
}

void CTransferManagerBaseThread::PushChildThreadsTerminate()
{
    std::lock_guard<std::mutex> stopItemsLock(m_stopItemsMutex);
    m_stopItemsPushed = true;
    const CJobFileRegistry::ScheduleHold schedule = m_files.HoldSchedule();
    std::lock_guard<std::mutex> threadLock(transferThreadMutex);
    if (schedule)
        schedule->PushTerminate();
    if (transferThreadCount > 0) {
        transferQueue.PushTerminateTransferThread(transferThreadCount);
        for (int i = 0; i < transferThreadCount && i < static_cast<int>(transferThreads.size()); ++i) {
            if (transferThreads[i])
                transferThreads[i]->Terminate();
        }
    }
}

void CTransferManagerBaseThread::WaitChildThreads()
{
    if (additionFileInfoQueue)
        additionFileInfoQueue->Terminate(true);
    if (createFileInfoThread) {
        createFileInfoThread->IsTerminate(true);
        WakeStoppedProducer();
        createFileInfoThread->join();
    }
    if (transferStatusThread) {
        transferStatusThread->Terminate();
        transferStatusThread->join();
    }
    if (sessionManagerThread) {
        sessionManagerThread->Terminate();
        sessionManagerThread->join();
    }
    if (std::shared_ptr<CScheduleBaseThread> schedule = GetScheduleThread())
        schedule->join();
    std::vector<std::shared_ptr<CTransferBaseThread>> threads;
    {
        std::lock_guard<std::mutex> threadLock(transferThreadMutex);
        threads.assign(transferThreads.begin(),
                       transferThreads.begin() +
                           std::min<std::size_t>(transferThreads.size(),
                                                 static_cast<std::size_t>(std::max(transferThreadCount, 0))));
    }
    for (const std::shared_ptr<CTransferBaseThread>& thread : threads) {
        if (thread)
            thread->join();
    }
    // The stop request wakes the confirmation waits before Terminate can
    // take runMutex; one that ended as "no retry" may already have set the
    // job error. Pause and cancel are read first, so wait until they are set.
    std::unique_lock<std::mutex> recordedLock(m_stopRecordedMutex);
    m_stopRecordedCondition.wait(recordedLock, [this] { return !m_stopRequested || m_stopRecorded; });
}

void CTransferManagerBaseThread::WaitStopCarriedOut()
{
    std::unique_lock<std::mutex> recordedLock(m_stopRecordedMutex);
    m_stopRecordedCondition.wait(recordedLock, [this] { return m_stopRecorded; });
}

bool CTransferManagerBaseThread::CreateTransferStatusThread()
{
    if (transferStatusThread)
        return false;
    transferStatusThread = std::make_shared<CTransferStatusThread>(this, propertyData);
    return true;
}

bool CTransferManagerBaseThread::RunTransferStatusThread()
{
    if (IsTerminate() || IsTransferError() || !transferStatusThread)
        return false;
    if (!transferStatusThread->RunTransferStatus())
        return false;
    return transferStatusThread->RunMftStatus();
}

bool CTransferManagerBaseThread::RunScheduleThread()
{
    // The stop lock first, as Terminate takes it: a stop waits until the
    // threads started here can be given their stop items.
    std::shared_lock<CSharedWordMutex> terminateLock(m_terminated.Mutex());
    // The error flag before the schedule lock, never under it: a failing worker
    // holds the error lock while it takes the stop-items lock, which a stop
    // holds while it takes the schedule lock.
    if (m_terminated.ValueLocked() || IsTransferError())
        return false;
    const CJobFileRegistry::ScheduleHold schedule = m_files.HoldSchedule();
    if (!schedule)
        return false;
    int sessions = 0;
    {
        std::lock_guard<std::mutex> threadLock(transferThreadMutex);
        sessions = transferThreadCount;
    }
    const int missing =
        schedule->SlicesAheadPerSession(sliceSize) * sessions - schedule->GetCreateFileSliceCount();
    for (int i = 0; i < missing; ++i)
        schedule->PushCreateFileSlice(std::string());
    schedule->Run(sliceSize, &transferThreadCount);
    return schedule->ThreadCount() != 0;
}

bool CTransferManagerBaseThread::RunSessionManagerThread()
{
    if (IsTerminate() || IsTransferError())
        return false;
    if (!sessionManagerThread)
        sessionManagerThread = std::make_shared<CSessionManagerThread>(this, propertyData);
    return sessionManagerThread->Run();
}

void CTransferManagerBaseThread::SetTransferError(bool set, const CTransferError& error)
{
    SetTransferErrorOf(set, error, error.GetFilePath().empty() ? error.GetFileName() : error.GetFilePath());
}

void CTransferManagerBaseThread::SetTransferErrorOf(bool set, const CTransferError& error,
                                                    const std::wstring& file)
{
    const std::shared_ptr<CScheduleBaseThread> schedule = GetScheduleThread();
    // Held shared throughout: a stop does not push its stop items while the
    // queues are cleared here, and one that already did is seen.
    std::shared_lock<CSharedWordMutex> terminateLock(m_terminated.Mutex());
    std::unique_lock<CSharedWordMutex> errorLock(m_transferError.Mutex());
    const bool wasSet = m_transferError.ValueLocked();
    m_transferError.ValueLocked() = set;
    if (!set || wasSet)
        return;

    LogFailure(file, error);
    {
        std::lock_guard<std::mutex> lock(m_jobErrorMutex);
        jobError = error;
    }
    GaveUp(error);
    // A stop (or the end of the job) already pushed its stop items: clearing
    // the queues now would drop them and leave the workers waiting for ever.
    {
        std::lock_guard<std::mutex> stopItemsLock(m_stopItemsMutex);
        if (!m_terminated.ValueLocked() && !m_stopItemsPushed) {
            if (schedule)
                schedule->ClearScheduleQueue();
            transferQueue.Clear();
        }
    }
    transferQueue.StopFromPushing();
    PostTransferCompleted(false);
}

void CTransferManagerBaseThread::LogFailure(const std::wstring& file, const CTransferError& error)
{
    // An error that names nothing has nothing to tell.
    if (file.empty() && error.GetErrorType().empty() && error.GetStatusCode() == 0 &&
        error.GetUrl().empty() && error.GetErrorMessage().empty() && error.GetErrorFunction().empty() &&
        error.GetSystemError().empty())
        return;
    std::wstring line = LogExcerpt(Utf8ToWide(propertyData ? propertyData->GetTransferId() : std::string()));
    const std::wstring function = error.GetErrorFunction();
    for (const std::wstring& part :
         {file, error.GetCauseText(), error.GetUrl(), error.GetErrorMessage(),
          function.empty() ? function : function + L" Failed", error.GetSystemError()}) {
        if (!part.empty())
            line += L"\t" + LogExcerpt(part);
    }
    {
        // A few lines back suffice: the second telling follows the first
        // within the same failing step.
        constexpr std::size_t kRemembered = 8;
        std::lock_guard<std::mutex> lock(m_failureLinesMutex);
        if (std::find(m_failureLines.begin(), m_failureLines.end(), line) != m_failureLines.end())
            return;
        m_failureLines.push_back(line);
        if (m_failureLines.size() > kRemembered)
            m_failureLines.pop_front();
    }
    WriteLogLine(LOG_LEVEL_TRANSFER_ERROR, line);
}

void CTransferManagerBaseThread::SetTransferError(bool set, const CTransferError& error,
                                                  const std::shared_ptr<CTransferFileInfo>& file)
{
    // Named as the file's own line names it.
    if (!file) {
        SetTransferError(set, error);
        return;
    }
    const std::wstring path = file->GetFilePath();
    SetTransferErrorOf(set, error, path.empty() ? file->GetFileName() : path);
}

void CTransferManagerBaseThread::SetJobErrorRecord(const CTransferError& error)
{
    {
        std::lock_guard<std::mutex> lock(m_jobErrorMutex);
        jobError = error;
    }
    GaveUp(error);
}

void CTransferManagerBaseThread::GaveUp(const CTransferError& error)
{
    std::lock_guard<std::mutex> lock(m_jobErrorMutex);
    // Later failures are those of a run already ending: the sessions still
    // under way when it gave up fail as they are stopped.
    if (!m_runFailure)
        m_runFailure = RunFailure{error.GetStatusCodeString(), error.GetErrorMessage(), error.GetTitle()};
}

std::optional<RunFailure> CTransferManagerBaseThread::GetRunFailure() const
{
    {
        std::lock_guard<std::mutex> lock(m_jobErrorMutex);
        if (m_runFailure)
            return m_runFailure;
    }
    // A file that failed alone and was passed over (its source gone or
    // changed, refused at its listing) gave up on nothing: the first of
    // them names the run's failure.
    const std::shared_ptr<CFileInfoList> list = m_files.List();
    return list ? FirstFailedFileOf(*list) : std::nullopt;
}

CTransferError CTransferManagerBaseThread::GetJobError() const
{
    std::lock_guard<std::mutex> lock(m_jobErrorMutex);
    return jobError;
}

void CTransferManagerBaseThread::PostTransferCompleted(bool completed)
{
    transferCompletedQueue.Push(std::make_shared<CTransferCompletedItem>(completed));
}

void CTransferManagerBaseThread::PostTransferCompleted(int count)
{
    if (count > 0)
        transferCompletedQueue.PushCompleted(count);
}

void CTransferManagerBaseThread::IsFinishAdditionFile(bool finished)
{
    m_files.List()->IsFinishAdditionFile(finished);
    if (finished)
        PostTransferCompleted(false);
}

bool CTransferManagerBaseThread::WaitTransferCompleted()
{
    for (;;) {
        // The finish flag first: files are counted before it is raised, so
        // counts read after it include every file; read the other way round,
        // files added in between could be missing from a total that still
        // matched the completed count.
        const bool finished = m_files.List()->IsFinishAdditionFile();
        const int total = GetTotalFileCount();
        const int completed = GetTransferCompletedCount();
        // Made only for a log that takes them: this runs once per file, and
        // for a job of many small files the unwritten lines cost more than
        // the counting.
        const bool logged = LogsLevel(LOG_LEVEL_BASIC);
        if (logged)
            WriteLogLine(LOG_LEVEL_BASIC, L"WaitTransferCompleted : " + std::to_wstring(total) + L" - " +
                                              std::to_wstring(completed) + L" - " +
                                              (finished ? L"true" : L"false"));
        if (finished && total == completed) {
            if (!additionFileInfoQueue)
                return true;
            const int queued = additionFileInfoQueue->Count();
            const bool creating = IsRunningCreateFileInfoThread();
            if (logged)
                WriteLogLine(LOG_LEVEL_BASIC, L"WaitTransferCompleted : " + std::to_wstring(queued) + L" - " +
                                                  (creating ? L"true" : L"false"));
            if (queued == 0 && !creating)
                return true;
        }
        const std::shared_ptr<CTransferCompletedItem> notice = transferCompletedQueue.Pop();
        if (IsTerminate() || IsTransferError())
            return false;
        if (notice && notice->IsTransferCompleted())
            IncTransferCompletedCount();
    }
}

bool CTransferManagerBaseThread::IsPause() const
{
    std::lock_guard<std::mutex> lock(m_pauseMutex);
    return m_paused;
}

bool CTransferManagerBaseThread::IsTransferErrorAndSkipFile() const
{
    std::lock_guard<std::mutex> lock(m_skipFileMutex);
    return m_transferErrorAndSkipFile;
}

void CTransferManagerBaseThread::IsTransferErrorAndSkipFile(bool value)
{
    std::lock_guard<std::mutex> lock(m_skipFileMutex);
    m_transferErrorAndSkipFile = value;
}
