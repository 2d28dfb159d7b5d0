// What a page download tells the page: its state at every poll, the result
// text of each end state, and the completed-files list the engine sends with
// its final request; and the retry decisions of the engine's errors.

#include "tray/jobs/WebpageDownloadThread.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/date_time/posix_time/posix_time.hpp>

bool CWebpageDownloadThread::UseRows() const
{
    return m_webpageInfo->UseDb() && !m_webpageInfo->IsMassFileTransfer();
}

void CWebpageDownloadThread::WalkPageFiles(const FileVisitor& visit)
{
    if (m_webpageInfo->IsMassFileTransfer())
        return;
    WalkDownloadJobFiles(StoredRows(), m_fileInfoList, visit);
}

std::wstring CWebpageDownloadThread::BuildResult(ResultKind kind, bool clearFirstCompleted, bool storeCleared)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const std::string transferId = GetTransferId();
    WalkPageFiles([&](const std::shared_ptr<CFileInfo>& file) {
        auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
        auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
        const bool completed = transfer && transfer->IsTransferCompleted();
        bool firstCompleted = false;
        if (kind == ResultKind::End && completed) {
            firstCompleted = transfer->IsFirstTransferCompleted();
            if (clearFirstCompleted)
                transfer->IsFirstTransferCompleted(false);
            if (storeCleared && download && m_webpageInfo->UseDb())
                CTransferInfoDBManager::Instance()->InsertDownloadFirstTransferCompleted(transferId, download, false);
        }
        const PageResultKind entryKind = kind == ResultKind::Pause          ? PageResultKind::Pause
                                         : kind == ResultKind::Transferring ? PageResultKind::Transferring
                                                                            : PageResultKind::End;
        files.PushBack(
            PageDownloadResultEntry(file, m_fileInfoList, *m_propertyData, entryKind, firstCompleted, allocator),
            allocator);
    });
    if (kind == ResultKind::Transferring)
        return WriteJson(files);
    document.AddMember(L"files", files, allocator);
    return WriteJson(document);
}

void CWebpageDownloadThread::RecordDomain()
{
    if (!m_webpageInfo->UseDb())
        return;
    const WValue* files = m_webpageInfo->GetFiles();
    const std::wstring text = files ? WriteJson(*files) : std::wstring(L"[]");
    CTransferInfoDBManager::Instance()->InsertDomainInfo(m_webpageInfo->GetDomain(), GetTransferId(), text,
                                                         m_webpageInfo->GetResumeId(),
                                                         m_webpageInfo->GetTrayUserName(), m_webpageInfo->IsUpload());
}

// ---- the engine's start and end ----

bool CWebpageDownloadThread::TransferStart()
{
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    m_transferState = WEBPAGE_TRANSFER_TRANSFERRING;
    RecordDomain();
    return true;
}

void CWebpageDownloadThread::TransferCompleted(std::shared_ptr<CFileInfoList>)
{
    if (m_webpageInfo->UseDb())
        CTransferInfoDBManager::Instance()->RemoveDuplicationInfo(GetTransferId());
    const std::wstring result = BuildResult(ResultKind::End, true, false);
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_completedResultJson = result;
    }
    SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
}

void CWebpageDownloadThread::TransferCancel(std::shared_ptr<CFileInfoList>)
{
    RecordDomain();
    const std::wstring result = BuildResult(ResultKind::End, true, true);
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_cancelResultJson = result;
    }
    // A cancel of the watchdog keeps the state: the manager finishes the
    // hand-shake at the page's next poll.
    if (!m_isNeedRetryTransfer.load())
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
}

void CWebpageDownloadThread::TransferPause(std::shared_ptr<CFileInfoList>)
{
    RecordDomain();
    const std::wstring result = BuildResult(ResultKind::Pause, false, false);
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_pauseResultJson = result;
    }
    SetTransferState(WEBPAGE_TRANSFER_PAUSE);
}

void CWebpageDownloadThread::TransferError(std::shared_ptr<CFileInfoList>)
{
    RecordDomain();
    const std::wstring result = BuildResult(ResultKind::End, true, true);
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_errorResultJson = result;
    }
    // The agent hears of the error before the page can read the state.
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    m_transferState = WEBPAGE_TRANSFER_ERROR;
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    CSendLogTransferManager::Instance()->InsertLogInfo(GetTransferId(), m_webpageInfo->GetSendLogUrl(),
                                                       engine ? engine->GetLogPath() : std::wstring());
    CTransferResultDelivery().ErrorInfoDelivery(m_webpageInfo->GetTransferInfoType(), GetTransferId(), L"");
}

bool CWebpageDownloadThread::TransferErrorConfirm(CTransferError& error)
{
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    const auto giveUp = [&] {
        SetStatusId(L"errorSocket", error.GetStatusCodeString(), error.GetTitle());
        if (engine)
            engine->SetRetryTransfer(false);
        return true;
    };
    if (GetRetryCount() > error.GetRetryCount()) {
        m_isStopRetrying = !error.IsConfirm();
        return giveUp();
    }
    if (!error.IsConfirm()) {
        m_isStopRetrying = true;
        if (!m_webpageInfo->IsSkipErrorFile())
            return giveUp();
    }
    // Another thread decides now; the engine waits for that answer rather
    // than reading a stale one.
    if (!SetTransferErrorConfirm(true))
        return false;
    CountRetry(error.GetRetryDelay());
    if (m_webpageInfo->IsSkipErrorFile())
        error.IsSkip(true);
    if (engine)
        engine->SetRetryTransfer(true);
    SetTransferErrorConfirm(false);
    return true;
}

// ---- what the page reads ----

eWebpageTransferState CWebpageDownloadThread::GetWebpageTransferState(std::wstring& answer)
{
    const eWebpageTransferState state = GetTransferState();
    {
        std::lock_guard<std::mutex> lock(m_browserCheckMutex);
        m_isBrowserChecked = false;
    }
    std::uint64_t totalBytes = 0;
    std::uint64_t transferBytes = 0;
    std::uint64_t speed = 0;
    std::int32_t fileCount = 0;
    std::int32_t completedCount = 0;
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        totalBytes = engine->GetTotalBytes();
        transferBytes = engine->GetTransferTotalBytes();
        speed = engine->GetTransferSpeed(transferBytes, m_webpageInfo->IsVirtualTransfer(), 0);
        if (m_webpageInfo->IsSpeedCheck())
            speed = engine->GetTransferSpeed();
        fileCount = engine->GetTotalFileCount();
        completedCount = engine->GetTransferCompletedFileCount();
        if (transferBytes > m_maxTransferBytes) {
            // Progress: the errors before it are forgiven.
            m_maxTransferBytes = transferBytes;
            ResetRetryCount();
        }
    }
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    ObjectBuilder reply(allocator);
    reply.Text(L"controlID", m_webpageInfo->GetControlID())
        .Text(L"transferID", Utf8ToWide(GetTransferId()))
        .Number(L"transferBytes", transferBytes)
        .Number(L"totalBytes", totalBytes)
        .Number(L"transferSpeed", speed);
    WValue object = reply.Take();
    object.AddMember(L"totalFileCount", WValue(fileCount), allocator);
    object.AddMember(L"transferCompletedFileCount", WValue(completedCount), allocator);
    const wchar_t* word = L"Ready";
    switch (state) {
    case WEBPAGE_TRANSFER_TRANSFERRING: {
        word = L"Transferring";
        if (m_webpageInfo->IsShowTransferFileStatus()) {
            WDocument files;
            if (m_webpageInfo->IsMassFileTransfer() || !ParseJson(files, BuildResult(ResultKind::Transferring, false, false)))
                files.SetArray();
            WValue copy;
            CopyJsonValue(copy, files, allocator);
            object.AddMember(L"files", copy, allocator);
        }
        break;
    }
    case WEBPAGE_TRANSFER_COMPLETE:
    case WEBPAGE_TRANSFER_CANCEL:
    case WEBPAGE_TRANSFER_PAUSE:
    case WEBPAGE_TRANSFER_ERROR: {
        word = state == WEBPAGE_TRANSFER_COMPLETE ? L"Complete"
               : state == WEBPAGE_TRANSFER_CANCEL ? L"Cancel"
               : state == WEBPAGE_TRANSFER_PAUSE  ? L"Pause"
                                                  : L"Error";
        WDocument result;
        if (ParseJson(result, GetResultJson(state))) {
            WValue files;
            if (result.IsObject() && result.HasMember(L"files"))
                CopyJsonValue(files, result[L"files"], allocator);
            object.AddMember(L"files", files, allocator);
        }
        break;
    }
    default:
        break;
    }
    std::wstring resourceId;
    std::wstring resourceCode;
    std::wstring customError;
    GetStatusId(resourceId, resourceCode, customError);
    object.AddMember(L"transferState", WValue(word, allocator), allocator);
    object.AddMember(L"client_ip", WValue(GetLocalIP().c_str(), allocator), allocator);
    object.AddMember(L"resourceID", WValue(resourceId.c_str(), allocator), allocator);
    object.AddMember(L"resourceCode", WValue(resourceCode.c_str(), allocator), allocator);
    object.AddMember(L"customError",
                     customError.empty() ? WValue(rapidjson::kNullType) : WValue(customError.c_str(), allocator),
                     allocator);
    object.AddMember(L"stopRetrying", WValue(m_isStopRetrying.load()), allocator);
    answer = WriteJson(object);
    {
        std::lock_guard<std::mutex> lock(m_browserCheckMutex);
        m_lastBrowserCheckTime = CTolvClock::SteadyNow();
        m_lastBrowserCheckWall = CTolvClock::LocalNow();
        m_isBrowserChecked = true;
    }
    return state;
}

std::wstring CWebpageDownloadThread::GetTransferCompletedFileInfo()
{
    WDocument list;
    list.SetArray();
    if (m_webpageInfo->IsMassFileTransfer())
        return L"[]";
    WAllocator& allocator = list.GetAllocator();
    WalkPageFiles([&](const std::shared_ptr<CFileInfo>& file) {
        list.PushBack(PageDownloadCompletedEntry(file, m_fileInfoList, *m_propertyData, allocator), allocator);
    });
    return WriteJson(list);
}
