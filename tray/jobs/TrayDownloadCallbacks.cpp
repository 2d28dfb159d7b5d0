// The tray download job's reports: the callback reports of a run's start
// and end, the retry decisions of the engine's errors, the transfer result
// query and the completed-files list.

#include "tray/jobs/TrayDownloadThread.h"

#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/downloadjob/DownloadJobReports.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/records/TransferDownloadInfo.h"
#include "tray/transfer/TransferResultDelivery.h"

namespace {

constexpr std::int32_t kNeverRetry = 999999;

} // namespace

std::wstring CDownloadThread::GetCallbackUrl()
{
    return JoinCallbackUrl(m_transferInfo->GetCallbackUrl(),
                           CTolvagentConfig::Instance()->GetDestinationCallbackUrl());
}

void CDownloadThread::SendCallbackReport(const std::wstring& resultName, const std::wstring& logPrefix,
                                         const std::shared_ptr<CFileInfoList>& fileList, bool withFiles)
{
    SendTransferResultReport(m_propertyData, GetCallbackUrl(), logPrefix,
                             [&] { return MakeTransferResultQuery(resultName, fileList, withFiles); });
}

bool CDownloadThread::TransferStart()
{
    SendCallbackReport(L"transferStart", L"Callback TransferStart\t", m_fileInfoList, false);
    return true;
}

void CDownloadThread::TransferCompleted(std::shared_ptr<CFileInfoList> fileList)
{
    SendCallbackReport(L"transferCompleted", L"Callback TransferCompleted\t", fileList, true);
    RemoveTransferInfoDB();
}

void CDownloadThread::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    SendCallbackReport(L"transferCancel", L"Callback TransferCancel\t", fileList, true);
    bool byCommand = false;
    {
        std::lock_guard<std::mutex> lock(m_terminateMutex);
        byCommand = m_isTerminateByCommand;
    }
    if (byCommand)
        RemoveTransferInfoDB();
}

void CDownloadThread::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    SendCallbackReport(L"transferError", L"Callback TransferError\t", fileList, true);
    m_transferInfo->SetLastTransferTime(CTolvClock::LocalNow());
    InsertTransferInfoDB();
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    CSendLogTransferManager::Instance()->InsertLogInfo(GetTransferId(), m_transferInfo->GetSendLogUrl(),
                                                       engine ? engine->GetLogPath() : std::wstring());
    CTransferResultDelivery().ErrorInfoDelivery(m_transferInfo->GetTransferInfoType(), GetTransferId(), L"");
}

bool CDownloadThread::TransferErrorConfirm(CTransferError& error)
{
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    bool exhausted = false;
    {
        std::lock_guard<std::mutex> lock(m_retryTimeMutex);
        exhausted = m_retryCount > error.GetRetryCount();
    }
    if (exhausted || !error.IsConfirm()) {
        if (error.IsStopRetryTransfer()) {
            m_transferInfo->SetRetryTransferCount(kNeverRetry);
            m_transferInfo->IsStopRetry(true);
            InsertTransferInfoDB();
        }
        if (engine)
            engine->SetRetryTransfer(false);
        return true;
    }
    // Another thread decides now; the engine waits for that answer rather
    // than reading a stale one.
    if (!SetTransferErrorConfirm(true))
        return false;
    CountRetry(error.GetRetryDelay());
    if (engine)
        engine->SetRetryTransfer(true);
    SetTransferErrorConfirm(false);
    return true;
}

void CDownloadThread::CountRetry(std::int32_t delaySeconds)
{
    std::lock_guard<std::mutex> lock(m_retryTimeMutex);
    const boost::posix_time::ptime now = CTolvClock::LocalNow();
    if (m_lastRetryTime.is_not_a_date_time() ||
        (now - m_lastRetryTime).total_milliseconds() >= static_cast<std::int64_t>(delaySeconds) * 1000) {
        ++m_retryCount;
        m_lastRetryTime = now;
    }
}

void CDownloadThread::ResetRetryCount()
{
    std::lock_guard<std::mutex> lock(m_retryTimeMutex);
    m_retryCount = 0;
}

std::wstring CDownloadThread::MakeTransferResultQuery(const std::wstring& resultName,
                                                      std::shared_ptr<CFileInfoList> fileList, bool withFiles)
{
    return DownloadResultQuery(*m_transferInfo, resultName, StoredRows(), fileList, withFiles);
}

std::wstring CDownloadThread::GetTransferCompletedFileInfo()
{
    return CompletedDownloadFilesList(StoredRows(), m_fileInfoList, m_propertyData->GetPostData());
}

StoredFileRows CDownloadThread::StoredRows()
{
    return StoredFileRows{[this] { return GetDownloadFileInfoCount(); },
                          [this](std::int32_t offset, std::int32_t count) { return LoadFileInfoByIndex(offset, count); }};
}
