#include "engine/job/TransferManagerBaseThread.h"

#include <algorithm>
#include <thread>

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/text/StringTable.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/WorkerThreadBases.h"

std::uint64_t CTransferManagerBaseThread::GetTransferSpeed(std::uint64_t transferred, bool adjust,
                                                           std::uint64_t reference)
{
    const auto limitRate =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(propertyData->GetLimitRate()));
    return transferStatus.GetTransferSpeed(transferred, limitRate, adjust, reference);
}

int CTransferManagerBaseThread::GetRunningTransferThreadCount()
{
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    return transferThreadCount;
}

void CTransferManagerBaseThread::ClearAdditionFileInfo()
{
    if (additionFileInfoQueue)
        additionFileInfoQueue->Clear();
}

int CTransferManagerBaseThread::GetAdditionFileInfoQueueCount() const
{
    return additionFileInfoQueue ? additionFileInfoQueue->Count() : 0;
}

void CTransferManagerBaseThread::PushFrontAdditionFileInfo(const std::shared_ptr<CAdditionFileInfo>& item)
{
    if (additionFileInfoQueue)
        additionFileInfoQueue->PushFront(item);
}

std::shared_ptr<CAdditionFileInfo> CTransferManagerBaseThread::PopAdditionFileInfo()
{
    return additionFileInfoQueue ? additionFileInfoQueue->Pop() : nullptr;
}

bool CTransferManagerBaseThread::IsTerminateAdditionFileInfoQueue() const
{
    return additionFileInfoQueue ? additionFileInfoQueue->Terminate() : true;
}

bool CTransferManagerBaseThread::IsAdditionFileInfoQueueStopped() const
{
    return additionFileInfoQueue && additionFileInfoQueue->Terminate();
}

bool CTransferManagerBaseThread::IsRunningCreateFileInfoThread() const
{
    if (!additionFileInfoQueue)
        return true;
    if (additionFileInfoQueue->Count() > 0)
        return true;
    return createFileInfoThread && createFileInfoThread->IsCreatingFileInfo();
}

std::wstring CTransferManagerBaseThread::GetString(const std::wstring& id) const
{
    return stringTable ? stringTable->GetString(id) : std::wstring();
}

std::wstring CTransferManagerBaseThread::GetLogPath() const
{
    return transferLog ? transferLog->GetLogPath() : std::wstring();
}

void CTransferManagerBaseThread::CloseLogFiles()
{
    if (transferLog)
        transferLog->CloseFiles();
}

void CTransferManagerBaseThread::WriteLog(int level, const std::wstring& text, int flags)
{
    if (transferLog)
        transferLog->Write(level, text, flags);
}

void CTransferManagerBaseThread::WriteLog(int level, const std::string& text, int flags)
{
    if (transferLog)
        transferLog->Write(level, text, flags);
}

bool CTransferManagerBaseThread::LogsLevel(int level)
{
    return transferLog && transferLog->Writes(level);
}

void CTransferManagerBaseThread::WritePropertyDataLog()
{
    if (!propertyData)
        return;
    WDocument document;
    propertyData->MakeJsonFromPropertyData(document, true);
    // The log form carries neither; removed again here so that no later
    // change of that form can put a cookie or session id into a log.
    if (document.IsObject()) {
        document.RemoveMember(L"cookie");
        document.RemoveMember(L"JSessionId");
    }
    WriteLog(LOG_LEVEL_BASIC, WriteJson(document, true) + L"\r\n", 0);
}

void CTransferManagerBaseThread::PushMFTStartTransfer(bool upload, bool repeatRun)
{
    if (repeatRun) {
        mftTransferInfo.PassStartTransfer();
        return;
    }
    mftTransferInfo.PushStartTransfer(upload, propertyData->GetTransferMode(), propertyData->GetServerHost(),
                                      propertyData->GetServerId(), propertyData->GetServerGroupId());
}

void CTransferManagerBaseThread::PushMFTServerInfo(const std::shared_ptr<CTransferFileInfo>& file,
                                                   const std::wstring& serverHost,
                                                   const std::wstring& serverId,
                                                   const std::wstring& serverGroupId,
                                                   const std::wstring& latitude,
                                                   const std::wstring& longitude, bool packetMode)
{
    mftTransferInfo.PushTransferServerInfo(file, serverHost, serverId, serverGroupId, latitude, longitude,
                                           packetMode, GetProxyUrlListCallback());
}

void CTransferManagerBaseThread::PushMFTTransferStatus(eTRANSFER_STATE state)
{
    mftTransferInfo.PushTransferStatus(state, propertyData->GetServerHost(), propertyData->GetServerId(),
                                       propertyData->GetServerGroupId(), &transferStatus, GetJobError());
}

bool CTransferManagerBaseThread::BeginJob(const std::wstring& kind)
{
    {
        std::lock_guard<std::mutex> lock(m_jobErrorMutex);
        m_runFailure.reset();
    }
    WriteLog(LOG_LEVEL_BASIC, CTolvLog::GetSendingLogSplit(), 0);
    WriteLogLine(LOG_LEVEL_BASIC, kind + L" Start");
    WritePropertyDataLog();
    if (!CallbackTransferStart()) {
        WriteLogLine(LOG_LEVEL_BASIC, kind + L" Error");
        CallbackTransferError();
        WriteLogLine(LOG_LEVEL_BASIC, kind + L" End");
        return false;
    }
    if (IsTerminate()) {
        WriteLogLine(LOG_LEVEL_BASIC, kind + L" Cancel");
        CallbackTransferCancel();
        WriteLogLine(LOG_LEVEL_BASIC, kind + L" End");
        return false;
    }
    // A file a page adds while the job starts is counted once, by the list
    // or by the add.
    m_files.CountListedFiles();
    IncTotalBytes(m_files.List()->GetTotalFileSize());
    return true;
}

std::int32_t CTransferManagerBaseThread::ChooseSessions(std::int32_t configuredSessions,
                                                        std::int64_t configuredSliceSize)
{
    constexpr std::int64_t kPlainSliceSize = 2097152;
    constexpr std::int64_t kPresignedMinimumSlice = 5242880;
    std::int32_t sessions = configuredSessions;
    sliceSize = configuredSliceSize;
    if (!propertyData->IsHighSpeed()) {
        sessions = 1;
        sliceSize = kPlainSliceSize;
    }
    // A count below one would start no session and divide by zero; a slice
    // below one byte would never end a file.
    sessions = std::clamp<std::int32_t>(sessions, 1, kMostSessions);
    if (sliceSize < 1)
        sliceSize = kPlainSliceSize;
    if (propertyData->IsPreSignedUrl() && sliceSize < kPresignedMinimumSlice)
        sliceSize = kPresignedMinimumSlice;
    if (const std::shared_ptr<CFileInfo> first = m_files.List()->GetFileInfo(0)) {
        if (propertyData->IsMultiAdapter())
            CheckValidAddressList(first->GetURL(0));
    }
    propertyData->LimitRateDivideSessionCount(sessions);
    if (propertyData->GetDeveloperLog()) {
        WriteLogLine(LOG_LEVEL_BASIC, L"Session Count : " + std::to_wstring(sessions));
        WriteLogLine(LOG_LEVEL_BASIC, L"Maximum Slice Size : " + std::to_wstring(sliceSize));
        WriteLogLine(LOG_LEVEL_BASIC,
                     L"Cpu Thread Count : " + std::to_wstring(std::thread::hardware_concurrency()));
        WriteLogLine(LOG_LEVEL_BASIC, L"Free Memory : " + std::to_wstring(GetFreeMemory()));
    }
    return sessions;
}

void CTransferManagerBaseThread::ThreadStartFailure(CTransferError& error, const std::wstring& line,
                                                    AgentFailure failure, const std::wstring& function)
{
    WriteLog(LOG_LEVEL_BASIC, line, LOG_FLAG_TIME);
    error.SetAgentFailure(failure);
    error.SetConfirm(false);
    error.SetResponse(error.GetErrorMessage());
    error.SetErrorFunction(function);
    SetTransferError(true, error);
    CallbackTransferErrorConfirm(error);
}

void CTransferManagerBaseThread::EndJob(const std::wstring& kind, bool completed, CTransferError& error,
                                        bool waitMonitoring, const std::function<bool()>& limitReached,
                                        const std::function<void()>& stopChildren,
                                        const std::wstring& nasAddress)
{
    std::wstring endWord;
    const auto ended = [&](eTRANSFER_STATE state, const std::wstring& word) {
        PushMFTTransferStatus(state);
        if (waitMonitoring)
            CallbackWaitMftCompleted();
        WriteLogLine(LOG_LEVEL_BASIC, kind + L" " + word);
    };
    if (IsPause()) {
        endWord = L"pause";
        ended(TRANSFER_STATE_PAUSE, L"Pause");
        CallbackTransferPause();
    } else if (IsTerminate()) {
        endWord = L"cancel";
        ended(TRANSFER_STATE_CANCEL, L"Cancel");
        CallbackTransferCancel();
    } else if (IsTransferError() || IsTransferErrorAndSkipFile() || (limitReached && limitReached())) {
        endWord = L"error";
        ended(TRANSFER_STATE_ERROR, L"Error");
        CallbackTransferError();
    } else {
        endWord = L"complete";
        WriteLogLine(LOG_LEVEL_BASIC, kind + L" Completed");
        PushMFTTransferStatus(TRANSFER_STATE_COMPLETE);
        CallbackTransferCompleted();
        if (waitMonitoring)
            CallbackWaitMftCompleted();
    }
    SendTransferCompleted(endWord, error);
    if (completed && stopChildren)
        stopChildren();
    if (!nasAddress.empty() && !SendCancelNas(nasAddress))
        WriteLogLine(LOG_LEVEL_BASIC, L"CacnelNas Failed");
    {
        std::lock_guard<std::mutex> lock(transferThreadMutex);
        transferThreadCount = 0;
    }
    SetTransferStart(false);
    WriteLogLine(LOG_LEVEL_BASIC, kind + L" End");
}

void CTransferManagerBaseThread::StartCommonWorkers(CTransferError& error)
{
    CreateTransferStatusThread();
    if (!RunTransferStatusThread())
        ThreadStartFailure(error, L"RunTransferStatusThread Failed\r\n", AgentFailure::StatusThread,
                           L"RunTransferStatusThread");
    CreateScheduleThread();
    if (!RunScheduleThread())
        ThreadStartFailure(error, L"RunScheduleThread Failed\r\n", AgentFailure::ScheduleThread,
                           L"RunScheduleThread");
    if (!RunSessionManagerThread())
        ThreadStartFailure(error, L"RunSessionManagerThread Failed\r\n", AgentFailure::SessionManagerThread,
                           L"RunSessionManagerThread");
    SetTransferStart(true);
    StartTransferStatus();
}
