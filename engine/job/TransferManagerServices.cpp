#include "engine/job/TransferManagerBaseThread.h"

#include "common/json/JsonWriter.h"
#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/WorkerThreadBases.h"

std::uint64_t CTransferManagerBaseThread::GetTransferSpeed(std::uint64_t transferred, bool adjust,
                                                          std::uint64_t reference)
{
    const auto limitRate = static_cast<std::uint64_t>(static_cast<std::int64_t>(propertyData->GetLimitRate()));
    return transferStatus.GetTransferSpeed(transferred, limitRate, adjust, reference);
}

int CTransferManagerBaseThread::GetRunningTransferThreadCount()
{
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    return transferThreadCount;
}

int CTransferManagerBaseThread::GetWorkFileInfoCount()
{
    std::lock_guard<std::mutex> lock(scheduleMutex);
    return scheduleThread ? scheduleThread->GetWorkFileInfoCount() : 0;
}

int CTransferManagerBaseThread::GetCreateFileSliceCount()
{
    const std::shared_ptr<CScheduleBaseThread> schedule = scheduleThread;
    return schedule ? schedule->GetCreateFileSliceCount() : 0;
}

bool CTransferManagerBaseThread::IsMaxFileError() const
{
    return fileInfoList->IsMaxFileError();
}

void CTransferManagerBaseThread::InsertFileInfo(const std::shared_ptr<CFileInfo>& file)
{
    std::lock_guard<std::mutex> lock(scheduleMutex);
    const bool taken = scheduleThread ? scheduleThread->InsertWorkingFileInfo(file) : fileInfoList->InsertFileInfo(file);
    if (taken)
        IncTotalFileCount();
    // Given whether the file was taken or not: a waiting Entry re-checks.
    NofityFirstFileInfo();
}

void CTransferManagerBaseThread::EraseFileInfo(const std::shared_ptr<CFileInfo>& file)
{
    if (file && fileInfoList->UseDb())
        fileInfoList->EraseFileInfo(file->GetUniqueId());
}

std::shared_ptr<CFileInfo> CTransferManagerBaseThread::GetFileInfo(const std::string& uniqueId) const
{
    return fileInfoList->GetFileInfo(uniqueId);
}

void CTransferManagerBaseThread::InsertFileSlice(const std::string& uniqueId, const std::shared_ptr<CFileSlice>& slice)
{
    std::lock_guard<std::mutex> lock(scheduleMutex);
    fileInfoList->InsertFileSlice(uniqueId, slice);
    if (scheduleThread && slice)
        scheduleThread->PushCreateFileSlice(uniqueId, slice->GetTransferStartOffset(), slice->GetTransferEndOffset());
}

bool CTransferManagerBaseThread::PushCreateFileSlice()
{
    const std::shared_ptr<CScheduleBaseThread> schedule = scheduleThread;
    if (!schedule)
        return false;
    schedule->PushCreateFileSlice(std::string());
    return true;
}

bool CTransferManagerBaseThread::PushCreateFileSlice(const std::string& uniqueId,
                                                     const std::shared_ptr<CFileSlice>& slice)
{
    const std::shared_ptr<CScheduleBaseThread> schedule = scheduleThread;
    if (!schedule || !slice)
        return false;
    schedule->PushCreateFileSlice(uniqueId, slice->GetTransferStartOffset(), slice->GetTransferEndOffset());
    return true;
}

bool CTransferManagerBaseThread::PushAttachFileCompleted(const std::string& uniqueId)
{
    const std::shared_ptr<CScheduleBaseThread> schedule = scheduleThread;
    if (!schedule)
        return false;
    schedule->PushAttachFileCompleted(uniqueId);
    return true;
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
                                                   const std::wstring& serverHost, const std::wstring& serverId,
                                                   const std::wstring& serverGroupId, const std::wstring& latitude,
                                                   const std::wstring& longitude, bool packetMode)
{
    mftTransferInfo.PushTransferServerInfo(file, serverHost, serverId, serverGroupId, latitude, longitude, packetMode,
                                           GetProxyUrlListCallback());
}

void CTransferManagerBaseThread::PushMFTTransferStatus(eTRANSFER_STATE state)
{
    mftTransferInfo.PushTransferStatus(state, propertyData->GetServerHost(), propertyData->GetServerId(),
                                       propertyData->GetServerGroupId(), &transferStatus, GetJobError());
}
