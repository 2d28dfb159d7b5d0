// What a page upload tells the page: the result text of each end state,
// set before its state, and the state answer at every poll; and the
// completed-file list the engine sends with its final request.

#include "tray/jobs/WebpageUploadThread.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/filesystem.hpp>

namespace {

// The page reads transfer times in milliseconds.
constexpr std::int64_t kMicrosecondsPerReported = 1000;

const wchar_t* StateWord(eWebpageTransferState state)
{
    switch (state) {
    case WEBPAGE_TRANSFER_TRANSFERRING:
        return L"Transferring";
    case WEBPAGE_TRANSFER_COMPLETE:
        return L"Complete";
    case WEBPAGE_TRANSFER_CANCEL:
        return L"Cancel";
    case WEBPAGE_TRANSFER_PAUSE:
        return L"Pause";
    case WEBPAGE_TRANSFER_ERROR:
        return L"Error";
    default:
        return L"Ready";
    }
}

} // namespace

// ---- end states ----

std::wstring CWebpageUploadThread::BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared)
{
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    WValue files(rapidjson::kArrayType);
    const std::string transferId = m_webpageInfo->GetTransferId();
    const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
    if (ownList && (!m_webpageInfo->IsMassFileTransfer() || m_webpageInfo->IsCompress())) {
        const std::map<std::wstring, std::wstring> settingsPostData = m_propertyData->GetPostData();
        WalkUploadRecords(ownList, [&](const std::shared_ptr<CFileInfo>& file) {
            bool firstCompleted = false;
            const auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
            if (!pause && transfer && transfer->IsTransferCompleted()) {
                firstCompleted = transfer->IsFirstTransferCompleted();
                if (clearFirstCompleted)
                    transfer->IsFirstTransferCompleted(false);
                if (storeCleared)
                    CTransferInfoDBManager::Instance()->InsertUploadFirstTransferCompleted(transferId, file, false);
            }
            files.PushBack(PageUploadFileEntry(file, ownList, settingsPostData,
                                               pause ? ePageUploadEntry::Pause : ePageUploadEntry::End,
                                               firstCompleted, kMicrosecondsPerReported, allocator),
                           allocator);
        });
    }
    document.AddMember(L"files", files, allocator);
    return WriteJson(document);
}

void CWebpageUploadThread::RecordDomain()
{
    if (!UseRows())
        return;
    const WValue* files = m_webpageInfo->GetFiles();
    const std::wstring text = files ? WriteJson(*files) : std::wstring(L"null");
    CTransferInfoDBManager::Instance()->InsertDomainInfo(m_webpageInfo->GetDomain(), m_webpageInfo->GetTransferId(),
                                                         text, m_webpageInfo->GetResumeId(),
                                                         m_webpageInfo->GetTrayUserName(), m_webpageInfo->IsUpload());
}

void CWebpageUploadThread::RemoveCompressFile()
{
    if (m_compressFilePath.empty())
        return;
    // Gone already, or not removable: nothing to report.
    boost::system::error_code error;
    boost::filesystem::remove(WideToUtf8(m_compressFilePath), error);
}

void CWebpageUploadThread::TransferCompleted(std::shared_ptr<CFileInfoList>)
{
    const std::wstring result = BuildResult(false, true, false);
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_completedFilesJson = result;
    }
    SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
    RemoveCompressFile();
}

void CWebpageUploadThread::TransferCancel(std::shared_ptr<CFileInfoList>)
{
    RecordDomain();
    const std::wstring result = BuildResult(false, true, UseRows());
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_cancelFilesJson = result;
    }
    // A cancel of the watchdog keeps the state: the manager lets the job go
    // at the page's next poll.
    if (!m_isNeedRetryTransfer.load())
        SetTransferState(WEBPAGE_TRANSFER_CANCEL);
    RemoveCompressFile();
}

void CWebpageUploadThread::TransferPause(std::shared_ptr<CFileInfoList>)
{
    RecordDomain();
    const std::wstring result = BuildResult(true, false, false);
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_pauseFilesJson = result;
    }
    if (!m_isNeedRetryTransfer.load())
        SetTransferState(WEBPAGE_TRANSFER_PAUSE);
}

void CWebpageUploadThread::TransferError(std::shared_ptr<CFileInfoList>)
{
    RecordDomain();
    const std::wstring result = BuildResult(false, true, UseRows());
    {
        std::lock_guard<std::mutex> lock(m_resultMutex);
        m_errorFilesJson = result;
    }
    // A reader that sees Error does so after the agent was told.
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    m_transferState = WEBPAGE_TRANSFER_ERROR;
    const std::string transferId = m_webpageInfo->GetTransferId();
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    CSendLogTransferManager::Instance()->InsertLogInfo(transferId, m_webpageInfo->GetSendLogUrl(),
                                                       engine ? engine->GetLogPath() : std::wstring());
    CTransferResultDelivery().ErrorInfoDelivery(m_webpageInfo->GetTransferInfoType(), transferId, L"");
}

std::wstring CWebpageUploadThread::GetTransferCompletedFileInfo()
{
    if (m_webpageInfo->IsMassFileTransfer())
        return L"[]";
    return CUploadThread::GetTransferCompletedFileInfo();
}

// ---- the state answer ----

eWebpageTransferState CWebpageUploadThread::GetWebpageTransferState(std::wstring& answer)
{
    const eWebpageTransferState state = GetTransferState();
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_isStateRead = false;
    }
    std::uint64_t totalBytes = 0;
    std::uint64_t transferBytes = 0;
    std::uint64_t speed = 0;
    std::int32_t fileCount = 0;
    std::int32_t completedCount = 0;
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        totalBytes = engine->GetTotalBytes();
        transferBytes = engine->GetTransferTotalBytes();
        speed = m_webpageInfo->IsSpeedCheck()
                    ? engine->GetTransferSpeed()
                    : engine->GetTransferSpeed(transferBytes, m_webpageInfo->IsVirtualTransfer(), 0);
        if (m_webpageInfo->UseSmoothGraph())
            speed = SmoothGraphSpeed(m_lastTransferSpeed, speed);
        m_lastTransferSpeed = speed;
        fileCount = engine->GetTotalFileCount();
        completedCount = engine->GetTransferCompletedFileCount();
        if (transferBytes > m_lastTransferBytes) {
            // Progress: the errors before it are forgiven.
            m_lastTransferBytes = transferBytes;
            ResetRetryCount();
        }
    }
    WDocument document;
    document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    const std::wstring controlId = m_webpageInfo->GetControlID();
    const std::wstring transferId = Utf8ToWide(m_webpageInfo->GetTransferId());
    document.AddMember(L"controlID", WValue(controlId.c_str(), allocator), allocator);
    document.AddMember(L"transferID", WValue(transferId.c_str(), allocator), allocator);
    document.AddMember(L"transferBytes", WValue(static_cast<uint64_t>(transferBytes)), allocator);
    document.AddMember(L"totalBytes", WValue(static_cast<uint64_t>(totalBytes)), allocator);
    document.AddMember(L"transferSpeed", WValue(static_cast<uint64_t>(speed)), allocator);
    document.AddMember(L"totalFileCount", WValue(fileCount), allocator);
    document.AddMember(L"transferCompletedFileCount", WValue(completedCount), allocator);
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        if (m_webpageInfo->IsShowTransferFileStatus() && !m_webpageInfo->IsMassFileTransfer()) {
            WValue files(rapidjson::kArrayType);
            const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
            if (ownList) {
                const std::map<std::wstring, std::wstring> settingsPostData = m_propertyData->GetPostData();
                WalkUploadRecords(ownList, [&](const std::shared_ptr<CFileInfo>& file) {
                    files.PushBack(PageUploadFileEntry(file, ownList, settingsPostData, ePageUploadEntry::Transferring,
                                                       false, kMicrosecondsPerReported, allocator),
                                   allocator);
                });
            }
            document.AddMember(L"files", files, allocator);
        }
    } else if (state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL ||
               state == WEBPAGE_TRANSFER_PAUSE || state == WEBPAGE_TRANSFER_ERROR) {
        WDocument result;
        if (ParseJson(result, GetResultJson(state))) {
            WValue files;
            if (result.IsObject() && result.HasMember(L"files"))
                CopyJsonValue(files, result[L"files"], allocator);
            document.AddMember(L"files", files, allocator);
        }
    }
    document.AddMember(L"transferState", WValue(StateWord(state), allocator), allocator);
    const std::wstring localIp = GetLocalIP();
    document.AddMember(L"client_ip", WValue(localIp.c_str(), allocator), allocator);
    std::wstring resourceId;
    std::wstring resourceCode;
    std::wstring customError;
    GetStatusId(resourceId, resourceCode, customError);
    const std::int32_t listTotal = m_listFileTotal.load();
    if (resourceId == L"makeTransferList" && listTotal > 0) {
        WValue progress(rapidjson::kObjectType);
        progress.AddMember(L"completedFileCount", WValue(m_listedFileCount.load()), allocator);
        progress.AddMember(L"totalFileCount", WValue(listTotal), allocator);
        document.AddMember(L"makeTransferList", progress, allocator);
    }
    document.AddMember(L"resourceID", WValue(resourceId.c_str(), allocator), allocator);
    document.AddMember(L"resourceCode", WValue(resourceCode.c_str(), allocator), allocator);
    document.AddMember(L"customError",
                       customError.empty() ? WValue(rapidjson::kNullType) : WValue(customError.c_str(), allocator),
                       allocator);
    document.AddMember(L"stopRetrying", WValue(m_isStopRetrying.load()), allocator);
    answer = WriteJson(document);
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_lastStateReadTime = CTolvClock::SteadyNow();
        m_lastStateReadWall = CTolvClock::LocalNow();
        m_isStateRead = true;
    }
    return state;
}
