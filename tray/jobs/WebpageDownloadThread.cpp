#include "tray/jobs/WebpageDownloadThread.h"

#include "common/constants/ConfigNames.h"
#include "common/crypto/AesSizes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/ecm/KeldaECMDownloadManagerThread.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/transfer/TransferManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <openssl/rand.h>

#include <array>

namespace {

constexpr std::chrono::seconds kGapAllowance{10};

void LogError(const std::string& transferId, const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CWebpageDownloadThread\t" + Utf8ToWide(transferId) + L" " + text + L"\r\n", 1);
}

} // namespace

CWebpageDownloadThread::CWebpageDownloadThread(std::shared_ptr<CWebpageDownloadTransferInfo> transferInfo,
                                               std::wstring agentPath, std::wstring dataPath)
    : CDownloadThread(transferInfo, std::move(agentPath), std::move(dataPath)), m_webpageInfo(std::move(transferInfo))
{
}

CWebpageDownloadThread::~CWebpageDownloadThread() = default;

void CWebpageDownloadThread::Init()
{
    CDownloadThread::Init();
    {
        std::lock_guard<std::mutex> lock(m_browserCheckMutex);
        m_isBrowserChecked = false;
    }
    SetTransferState(WEBPAGE_TRANSFER_READY);
    {
        std::lock_guard<std::mutex> lock(m_duplicateMutex);
        m_isDuplicateApplyAll = false;
        m_duplicateType = -1;
    }
    m_isNeedRetryTransfer = false;
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_isEnableEraseTransferThread = false;
    }
    m_maxTransferBytes = 0;
    m_isStopRetrying = false;
}

// ---- the run ----

void CWebpageDownloadThread::Entry()
{
    SetStatusId(L"transferPreparation", L"", L"");
    SetRunning(true);
    // A run that ends before its engine sets a final state of its own, so
    // that the page's side of the erase hand-shake can complete.
    const auto endEarly = [this](bool stopped) {
        SetRunning(false);
        SetTransferState(stopped ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
        SendEraseTransferThreadEvent();
    };
    if (IsTerminate())
        return endEarly(true);
    MakePropertyData();
    MakeStringTable();
    CTolvLog log(m_propertyData, false);
    log.Write(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread::Entry start\r\n", 1);
    if (IsTerminate())
        return endEarly(true);
    if (m_webpageInfo->GetIsCrypt() && !m_webpageInfo->GetCryptKey().empty() &&
        (m_webpageInfo->GetCryptKey().size() != AES_KEY_LENGTH || m_webpageInfo->GetCryptIv().size() != AES_IV_LENGTH)) {
        LogError(GetTransferId(), L"encrypted download without a usable key and IV");
        return endEarly(false);
    }
    if (m_webpageInfo->GetIsCrypt() && m_webpageInfo->GetCryptKey().empty()) {
        LogError(GetTransferId(), L"encrypted download without its key and IV");
        return endEarly(false);
    }
    const std::string transferId = GetTransferId();
    CTransferInfoDBManager::Instance()->CreateDownloadFileInfoTable(transferId);
    CTransferInfoDBManager::Instance()->CreateDownloadFileSliceTable(transferId);
    SetStatusId(L"makeTransferList", L"", L"");
    if (!MakeFileList()) {
        log.Write(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread MakeFileList Failed\r\n", 1);
        return endEarly(IsTerminate());
    }
    SetStatusId(L"finishTransferList", L"", L"");
    log.Write(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread CWebpageDownloadThread Start\r\n", 1);
    ExecuteTransferThread();
    log.Write(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread CWebpageDownloadThread End\r\n", 1);
    SetRunning(false);
    if (IsPause())
        return;
    if (GetTransferState() == WEBPAGE_TRANSFER_READY || GetTransferState() == WEBPAGE_TRANSFER_TRANSFERRING) {
        // Stopped before the engine told an end (or it never ran).
        if (!m_isNeedRetryTransfer.load())
            SetTransferState(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
    }
    SendEraseTransferThreadEvent();
}

void CWebpageDownloadThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = std::make_shared<CPropertyDataBase>();
    CPropertyDataBase& settings = *m_propertyData;
    const CWebpageDownloadTransferInfo& request = *m_webpageInfo;
    settings.LoadFromFile(AppendPathToString(m_agentPath, std::string("property.conf")));
    if (settings.GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            settings.SetDownloadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            settings.SetDownloadSessionCount(request.GetSessionCount());
    }
    settings.SetAgentVersion(TOLVANE_VERSION);
    settings.IsOptimizationSession(request.IsOptimizationSession());
    settings.SetCheckOptimizationSessionTime(request.GetCheckOptimizationSessionTime());
    settings.SetOptimizationSessionCount(request.GetOptimizationSessionCount());
    settings.SetProduct(request.GetProduct());
    settings.SetTransferId(request.GetTransferId());
    settings.SetRequestParams(request.GetRequestParamse());
    settings.SetResponseUrl(request.GetResponseServer());
    settings.SetMFTServerUrl(request.GetMonitorServer());
    settings.SetUserId(request.GetUserId());
    settings.SetServerHost(request.GetServerHost());
    settings.SetServerId(request.GetServerId());
    settings.SetServerGroupId(request.GetServerGroupId());
    settings.SetIsCrypt(request.GetIsCrypt());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.IsDownloadIntegrity(request.IsDownloadIntegrity());
    settings.IsDownloadIntegrityFile(request.IsDownloadIntegrityFile());
    settings.SetResume(request.GetResume());
    settings.SetLimitRate(request.GetLimitRate());
    settings.SetResumeInfoPath(m_dataPath);
    settings.PushMFTExtraData(L"UserPart", request.GetUserPart());
    if (request.IsStream())
        settings.SetDownloadType("stream");
    settings.IsHighSpeed(request.IsHighSpeed());
    settings.SetOrigin(request.GetOrigin());
    settings.SetReferer(request.GetReferer());
    settings.SetCookie(request.GetCookie());
    settings.SetRetryTransferCount(request.GetRetryCount());
    settings.SetRetryTransferDelay(request.GetRetryDelay());
    if (!settings.GetUseProxy())
        settings.SetUseProxy(request.IsProxy());
    settings.IsDownloadAction(request.IsDownloadAction());
    settings.SetSocketTimeoutSecond(request.GetSocketTimeoutSecond());
    settings.SetSocketTimeoutSecondsPerBytes(request.GetSocketTimeoutSecondsPerBytes());
    settings.SetSocketTimeoutBytes(request.GetSocketTimeoutBytes());
    settings.SetServerInfoUrl(request.GetServerInfoUrl());
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    settings.IsYelVersion2(request.IsYelVersion2());
    settings.UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings.SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    if (request.IsVirtualTransfer()) {
        settings.IsDisableClientIO(true);
        settings.IsDisableServerIO(true);
        settings.IsDisableDB(true);
    }
    // The content key is the request's, never one of our own; a request
    // without a usable one is refused by Entry.
    if (request.GetIsCrypt() && request.GetCryptKey().size() == AES_KEY_LENGTH &&
        request.GetCryptIv().size() == AES_IV_LENGTH) {
        settings.SetCryptKey(request.GetCryptKey());
        settings.SetCryptIV(request.GetCryptIv());
    }
    MakeCustomHeader();
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

void CWebpageDownloadThread::MakeStringTable()
{
    if (!m_stringTable)
        m_stringTable = std::make_shared<CStringTable>();
    if (!m_webpageInfo->GetResource().empty())
        m_stringTable->SetStringTable(m_webpageInfo->GetLanguage(), m_webpageInfo->GetResource());
}

void CWebpageDownloadThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const std::string transferId = GetTransferId();
    m_webpageInfo->InitTransferTime();
    m_propertyData->SetTransferStartTime(m_webpageInfo->GetFirstTransferTime());
    if (m_webpageInfo->UseDb()) {
        bool applyAll = false;
        int type = -1;
        CTransferInfoDBManager::Instance()->GetDuplicationInfo(transferId, applyAll, type);
        std::lock_guard<std::mutex> lock(m_duplicateMutex);
        m_isDuplicateApplyAll = applyAll;
        m_duplicateType = type;
    }
    if (!m_webpageInfo->GetMonitorServer().empty() && m_webpageInfo->UseDb())
        if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
            manager->InsertPropertyData(transferId, m_propertyData, false);
    std::shared_ptr<CDownloadManagerThread> engine;
    if (m_webpageInfo->IsKeldaECM())
        engine = std::make_shared<CKeldaECMDownloadManagerThread>(m_propertyData, m_fileInfoList,
                                                                  m_additionFileInfoQueue,
                                                                  m_propertyData->GetSpeedCheckData(), m_stringTable);
    else
        engine = std::make_shared<CDownloadManagerThread>(m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
                                                          m_propertyData->GetSpeedCheckData(), m_stringTable);
    InstallCallbacks(*engine);
    const std::shared_ptr<CFileInfoList> fileList = m_fileInfoList;
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { TransferStatus(status); });
    engine->SetTransferPauseCallback([this, fileList] { TransferPause(fileList); });
    engine->SetTransferStatusIdCallback([this](eTRANSFER_STATUS_ID id) { SetTransferStatusId(id); });
    engine->SetDuplicateFileCallback(
        [this](std::shared_ptr<CFileInfoList> list, std::shared_ptr<CFileInfo> file, bool& resume, bool& cancel) {
            return DuplicateFile(list, file, resume, cancel);
        });
    // The page job does not wait for its monitoring reports at the end.
    RunEngine(engine, m_propertyData->GetResume(), false);
}

// ---- page state, status ids ----

void CWebpageDownloadThread::SetTransferState(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    m_transferState = state;
}

eWebpageTransferState CWebpageDownloadThread::GetTransferState()
{
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    return m_transferState;
}

void CWebpageDownloadThread::SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                                         const std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusIdMutex);
    m_resourceId = resourceId;
    m_resourceCode = resourceCode;
    m_customError = customError;
}

void CWebpageDownloadThread::GetStatusId(std::wstring& resourceId, std::wstring& resourceCode,
                                         std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusIdMutex);
    resourceId = m_resourceId;
    resourceCode = m_resourceCode;
    customError = m_customError;
}

void CWebpageDownloadThread::SetTransferStatusId(eTRANSFER_STATUS_ID id)
{
    if (const wchar_t* text = PageStatusIdText(id))
        SetStatusId(text, L"", L"");
}

std::wstring CWebpageDownloadThread::GetResultJson(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    switch (state) {
    case WEBPAGE_TRANSFER_COMPLETE:
        return m_completedResultJson;
    case WEBPAGE_TRANSFER_CANCEL:
        return m_cancelResultJson;
    case WEBPAGE_TRANSFER_PAUSE:
        return m_pauseResultJson;
    case WEBPAGE_TRANSFER_ERROR:
        return m_errorResultJson;
    default:
        return std::wstring();
    }
}

// ---- erase hand-shake and browser watchdog ----

bool CWebpageDownloadThread::SetEnableEraseTransferThread(bool enable)
{
    std::lock_guard<std::mutex> lock(m_eraseMutex);
    if (m_isEnableEraseTransferThread && enable)
        return true;
    m_isEnableEraseTransferThread = enable;
    return false;
}

void CWebpageDownloadThread::SendEraseTransferThreadEvent()
{
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_webpageInfo);
}

void CWebpageDownloadThread::TransferStatus(CTransferStatus*)
{
    CheckBrowser(CTolvClock::SteadyNow());
}

void CWebpageDownloadThread::CheckBrowser(CTolvClock::SteadyTime now)
{
    const std::chrono::seconds period(m_webpageInfo->GetBrowserCheckTime());
    boost::posix_time::ptime lastAnswer;
    {
        std::lock_guard<std::mutex> lock(m_browserCheckMutex);
        const bool gap = !m_hasLastStatusTime || now - m_lastStatusTime >= period;
        m_lastStatusTime = now;
        m_hasLastStatusTime = true;
        if (!m_isBrowserChecked || period.count() == 0)
            return;
        // After a pause of the ticks (an engine restart, a suspended
        // machine) the page gets a little time to ask again, but never
        // less than it had.
        if (gap)
            m_lastBrowserCheckTime = std::max(m_lastBrowserCheckTime, now - kGapAllowance);
        if (now - m_lastBrowserCheckTime < period)
            return;
        lastAnswer = m_lastBrowserCheckWall;
        m_isNeedRetryTransfer = true;
    }
    CTolvLog(m_propertyData, false)
        .Write(LOG_LEVEL_DEBUG,
               Utf8ToWide("WebpageDownload CheckTimeout " + boost::posix_time::to_simple_string(lastAnswer) + "\t" +
                          boost::posix_time::to_simple_string(CTolvClock::LocalNow()) + "\r\n"),
               1);
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->CancelTransfer(m_webpageInfo->GetTransferInfoType(), GetTransferId(), false, false);
}
