#include "engine/merge/MergeUploadManagerThread.h"

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/merge/MergeUploadScheduleThread.h"
#include "engine/merge/MergeUploadTransferThread.h"

CMergeUploadManagerThread::CMergeUploadManagerThread(
    ITransferJobOwner& owner, std::shared_ptr<CMergeUploadFileInfo> mergeRecord,
    std::shared_ptr<CPropertyDataBase> settings, std::shared_ptr<CFileInfoList> fileInfoList,
    std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue, const CSpeedCheckData& speedCheckData,
    std::shared_ptr<CStringTable> stringTable)
    : CUploadManagerThread(owner, std::move(settings), std::move(fileInfoList),
                           std::move(additionFileInfoQueue), speedCheckData, std::move(stringTable)),
      m_mergeRecord(std::move(mergeRecord))
{
}

CMergeUploadManagerThread::CMergeUploadManagerThread(ITransferJobOwner& owner,
                                                     std::shared_ptr<CMergeUploadFileInfo> mergeRecord,
                                                     std::shared_ptr<CPropertyDataBase> settings,
                                                     std::shared_ptr<CFileInfoList> fileInfoList,
                                                     const CSpeedCheckData& speedCheckData,
                                                     std::shared_ptr<CStringTable> stringTable)
    : CUploadManagerThread(owner, std::move(settings), std::move(fileInfoList), speedCheckData,
                           std::move(stringTable)),
      m_mergeRecord(std::move(mergeRecord))
{
}

CMergeUploadManagerThread::~CMergeUploadManagerThread() = default;

bool CMergeUploadManagerThread::HasFileRow(const CFileInfo& file) const
{
    return &file != static_cast<const CFileInfo*>(m_mergeRecord.get());
}

std::shared_ptr<CTransferBaseThread> CMergeUploadManagerThread::NewTransferThread(int index)
{
    return std::make_shared<CMergeUploadTransferThread>(index, this, propertyData, Files().List(),
                                                        &transferQueue);
}

std::shared_ptr<CScheduleBaseThread> CMergeUploadManagerThread::NewScheduleThread()
{
    DropEarlierRecordSlices();
    return std::make_shared<CMergeUploadScheduleThread>(this, propertyData, Files().List(), &transferQueue);
}

void CMergeUploadManagerThread::DropEarlierRecordSlices()
{
    const std::shared_ptr<CFileInfoList> list = Files().List();
    const std::deque<std::string> ids = list->GetFileInfoOrder();
    for (const std::shared_ptr<CFileInfo>& file : list->GetFileInfos(ids)) {
        auto member = std::dynamic_pointer_cast<CUploadFileInfo>(file);
        if (member && !member->IsTransferCompleted())
            member->ClearFileSlice();
    }
}

bool CMergeUploadManagerThread::OpenJob()
{
    if (!m_mergeRecord) {
        WriteLog(LOG_LEVEL_BASIC, CTolvLog::GetSendingLogSplit(), 0);
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Start");
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error");
        CallbackTransferError();
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload End");
        return false;
    }
    if (!BeginJob(L"Upload"))
        return false;
    IncTotalFileCount();
    return true;
}

void CMergeUploadManagerThread::NoFileToSend(CTransferError& error)
{
    error.SetErrorType(ErrorType::FileAccess);
    error.SetTitle(FILE_ACCESS_ERROR_MESSAGE);
    error.SetStatusCode(StatusCode(FileAccessCode::Open));
    error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    error.IsStopRetryTransfer(true);
    error.SetErrorFunction(L"open_files");
    SetTransferError(true, error);
    CallbackTransferErrorConfirm(error);
}

bool CMergeUploadManagerThread::BeforeWorkers(CTransferError& error, bool repeatRun, bool,
                                              std::unique_lock<std::mutex>& runLock)
{
    m_mergeRecord->SetSliceSize(sliceSize);
    if (!SendGetServerInfo(error, false)) {
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload Error - GetServerInfo Failed");
        error.SetConfirm(false);
        CallbackTransferErrorConfirm(error);
        CallbackTransferError();
        StopProducerAtEarlyEnd(runLock);
        WriteLogLine(LOG_LEVEL_BASIC, L"Upload End");
        return false;
    }
    PushMFTStartTransfer(true, repeatRun);
    return true;
}
