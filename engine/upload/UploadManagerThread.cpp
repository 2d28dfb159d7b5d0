#include "engine/upload/UploadManagerThread.h"

#include <algorithm>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ProcessMemory.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/upload/CreateUploadFileInfoThread.h"
#include "engine/upload/UploadScheduleThread.h"
#include "engine/upload/UploadTransferThread.h"

CUploadManagerThread::CUploadManagerThread(ITransferJobOwner& owner,
                                           std::shared_ptr<CPropertyDataBase> settings,
                                           std::shared_ptr<CFileInfoList> fileInfoList,
                                           std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                                           const CSpeedCheckData& speedCheckData,
                                           std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList),
                                 std::move(additionFileInfoQueue), speedCheckData, true,
                                 std::move(stringTable))
{
}

CUploadManagerThread::CUploadManagerThread(ITransferJobOwner& owner,
                                           std::shared_ptr<CPropertyDataBase> settings,
                                           std::shared_ptr<CFileInfoList> fileInfoList,
                                           const CSpeedCheckData& speedCheckData,
                                           std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList), speedCheckData, true,
                                 std::move(stringTable))
{
}

CUploadManagerThread::CUploadManagerThread(ITransferJobOwner& owner,
                                           std::shared_ptr<CPropertyDataBase> settings,
                                           std::shared_ptr<CFileInfoList> fileInfoList,
                                           std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                                           const std::wstring& address, const std::wstring& userId,
                                           const std::wstring& password,
                                           const CSpeedCheckData& speedCheckData,
                                           std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList),
                                 std::move(additionFileInfoQueue), speedCheckData, true,
                                 std::move(stringTable)),
      nasAddress(address), nasUserId(userId), nasPassword(password)
{
}

CUploadManagerThread::CUploadManagerThread(ITransferJobOwner& owner,
                                           std::shared_ptr<CPropertyDataBase> settings,
                                           std::shared_ptr<CFileInfoList> fileInfoList,
                                           const std::wstring& address, const std::wstring& userId,
                                           const std::wstring& password,
                                           const CSpeedCheckData& speedCheckData,
                                           std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList), speedCheckData, true,
                                 std::move(stringTable)),
      nasAddress(address), nasUserId(userId), nasPassword(password)
{
}

CUploadManagerThread::~CUploadManagerThread() = default;

void CUploadManagerThread::IncSendingAttachFileCompleted()
{
    std::lock_guard<std::mutex> lock(sendingAttachFileCompletedMutex);
    ++sendingAttachFileCompletedCount;
}

void CUploadManagerThread::DecSendingAttachFileCompleted()
{
    std::lock_guard<std::mutex> lock(sendingAttachFileCompletedMutex);
    --sendingAttachFileCompletedCount;
}

int CUploadManagerThread::GetSendingAttachFileCompleted() const
{
    std::lock_guard<std::mutex> lock(sendingAttachFileCompletedMutex);
    return sendingAttachFileCompletedCount;
}

std::size_t CUploadManagerThread::AnsweredSliceRowLimit()
{
    return static_cast<std::size_t>(std::max(GetRunningTransferThreadCount(), 1));
}

void CUploadManagerThread::SettleAside(const CFileRetryGates::Items& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        Files().PushCreateFileSlice();
        DecTransferItemCount();
    }
}

bool CUploadManagerThread::CreateFileInfoThread()
{
    if (createFileInfoThread)
        return false;
    createFileInfoThread = std::make_shared<CCreateUploadFileInfoThread>(this, propertyData);
    return createFileInfoThread->Run();
}

bool CUploadManagerThread::CreateScheduleThread()
{
    const auto stopLock = LockTerminateShared();
    CJobFileRegistry::ScheduleHold schedule = Files().HoldSchedule();
    if (IsTerminateLocked() || schedule)
        return false;
    schedule.Set(NewScheduleThread());
    return true;
}

std::shared_ptr<CScheduleBaseThread> CUploadManagerThread::NewScheduleThread()
{
    return std::make_shared<CUploadScheduleThread>(this, propertyData, Files().List(), &transferQueue);
}

bool CUploadManagerThread::CreateTransferThread(int count)
{
    const auto stopLock = LockTerminateShared();
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    if (IsTerminateLocked())
        return false;
    for (int index = 0; index < count; ++index) {
        try {
            transferThreads.push_back(NewTransferThread(index));
        } catch (const boost::thread_resource_error&) {
            LogErrorLine(L"CreateTransferThread\tsender " + std::to_wstring(index) + L" did not start");
        }
    }
    transferThreadCount = static_cast<std::int32_t>(transferThreads.size());
    return !transferThreads.empty();
}

std::shared_ptr<CTransferBaseThread> CUploadManagerThread::NewTransferThread(int index)
{
    return std::make_shared<CUploadTransferThread>(index, this, propertyData, Files().List(), &transferQueue);
}

bool CUploadManagerThread::IncRunThread(int count)
{
    // The schedule lock before transferThreadMutex, the order of the job
    // base's stop (PushChildThreadsTerminate).
    const auto stopLock = LockTerminateShared();
    const CJobFileRegistry::ScheduleHold schedule = Files().HoldSchedule();
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    if (IsTerminateLocked())
        return false;
    count = std::min(count, kMostSessions - transferThreadCount);
    if (count <= 0)
        return false;
    bool started = true;
    for (int i = 0; i < count; ++i) {
        try {
            transferThreads.push_back(NewTransferThread(transferThreadCount));
        } catch (const boost::thread_resource_error&) {
            LogErrorLine("IncRunThread\ta sender did not start");
            started = false;
            break;
        }
        transferThreadCount = static_cast<std::int32_t>(transferThreads.size());
        if (schedule && SchedulesPerSession())
            schedule->IncScheduleThread();
    }
    propertyData->LimitRateDivideSessionCount(std::max(transferThreadCount, 1));
    return started;
}

void CUploadManagerThread::FinalErrorExit(CTransferError& error, bool waitMonitoring)
{
    error.SetConfirm(false);
    error.IsStopRetryTransfer(true);
    CallbackTransferErrorConfirm(error);
    CallbackTransferError();
    PushMFTTransferStatus(TRANSFER_STATE_ERROR);
    if (waitMonitoring)
        CallbackWaitMftCompleted();
    WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error");
}

bool CUploadManagerThread::OpenJob()
{
    return BeginJob(L"Upload");
}

void CUploadManagerThread::NoFileToSend(CTransferError&) {}

void CUploadManagerThread::StopProducerAtEarlyEnd(std::unique_lock<std::mutex>& runLock)
{
    runLock.unlock();
    PushChildThreadsTerminate();
    WaitChildThreads();
}

bool CUploadManagerThread::BeforeWorkers(CTransferError& error, bool repeatRun, bool waitMonitoring,
                                         std::unique_lock<std::mutex>& runLock)
{
    if (!SendGetServerInfo(error, IsNasMode())) {
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error - GetServerInfo Failed");
        error.SetConfirm(false);
        CallbackTransferErrorConfirm(error);
        CallbackTransferError();
        StopProducerAtEarlyEnd(runLock);
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload End");
        return false;
    }
    PushMFTStartTransfer(true, repeatRun);
    if (propertyData->IsVerifyKey() && (propertyData->GetVerifyKey().empty() || !SendGetVerifyKey(error))) {
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error - GetVerifyKey Failed");
        FinalErrorExit(error, waitMonitoring);
        StopProducerAtEarlyEnd(runLock);
        return false;
    }
    if (IsNasMode() && !SendConnectNas(nasAddress, nasUserId, nasPassword, error)) {
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error - ConnectNas Failed");
        FinalErrorExit(error, waitMonitoring);
        StopProducerAtEarlyEnd(runLock);
        return false;
    }
    return true;
}

void CUploadManagerThread::Entry(bool repeatRun, bool waitMonitoring)
{
    std::unique_lock<std::mutex> runLock(runMutex);
    CTransferError error(propertyData->GetRetryTransferCount(), propertyData->GetRetryTransferDelay());
    if (!OpenJob())
        return;

    CJobFileRegistry& files = Files();
    const CFileInfoList& list = *files.List();
    std::uint64_t seen = files.GetFirstFileInfoNoticeCount();
    if (!CreateFileInfoThread()) {
        ThreadStartFailure(error, L"Upload Error - CreateFileInfoThread Failed\r\n",
                           AgentFailure::FileInfoThread, L"CreateFileInfoThread");
        CallbackTransferError();
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload End");
        return;
    }
    const auto waitingForFirstFile = [&list] {
        return list.JobFileCount() < 1 && list.JobOrderSize() < 1 && !list.IsFinishAdditionFile();
    };
    while (waitingForFirstFile() && !IsStopRequested()) {
        files.WaitFirstFileInfo(seen);
        seen = files.GetFirstFileInfoNoticeCount();
    }

    bool startedUp = false;
    if (IsStopRequested() && waitingForFirstFile()) {
        // The stop ended the wait; it is carried out once runMutex is free.
        runLock.unlock();
        WaitStopCarriedOut();
    } else if (IsTransferError()) {
        runLock.unlock();
    } else if (list.IsFinishAdditionFile() && (list.JobFileCount() < 1 || list.JobOrderSize() < 1)) {
        runLock.unlock();
        if (list.JobFileCount() < 1)
            NoFileToSend(error);
    } else {
        const std::int32_t sessions =
            ChooseSessions(propertyData->GetUploadSessionCount(), propertyData->GetUploadSliceSize());
        if (!BeforeWorkers(error, repeatRun, waitMonitoring, runLock))
            return;

        if (!CreateTransferThread(sessions))
            ThreadStartFailure(error, L"CreateTransferThread  Failed\r\n", AgentFailure::TransferThread,
                               L"CreateTransferThread");
        StartCommonWorkers(error);
        if (StartsRelayDownloads())
            CallbackStartRelayDownload();
        runLock.unlock();
        startedUp = true;
    }

    const bool completed = startedUp && WaitTransferCompleted();
    if (completed) {
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Transfer Completed");
    } else {
        PushChildThreadsTerminate();
        WaitChildThreads();
    }
    EndJob(
        L"Upload", completed, error, waitMonitoring, [this] { return ReportFileLimit(); },
        [this] {
            PushChildThreadsTerminate();
            WaitChildThreads();
        },
        IsNasMode() ? nasAddress : std::wstring());
    // The sessions and schedule workers are gone; so is what their threads
    // allocated, whose pages go back now.
    ReturnFreeMemory();
}

bool CUploadManagerThread::ReportFileLimit()
{
    if (!Files().IsMaxFileError())
        return false;
    CTransferError limit(propertyData->GetRetryTransferCount(), propertyData->GetRetryTransferDelay());
    limit.SetErrorType(ErrorType::License);
    if (Files().List()->IsMaxFileCountError()) {
        limit.SetAgentFailure(AgentFailure::MaxFileCount);
    } else if (Files().List()->IsMaxTotalFileSizeError()) {
        limit.SetAgentFailure(AgentFailure::MaxTotalFileSize);
    }
    SetJobErrorRecord(limit);
    return true;
}
