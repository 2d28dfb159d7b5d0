#include "tray/jobs/WebpageDownloadThread.h"

#include "common/constants/ConfigNames.h"
#include "common/crypto/AesSizes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/commandjob/CommandJobSettings.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/ecm/KeldaECMDownloadManagerThread.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/transfer/TransferManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <openssl/rand.h>

#include <array>

CWebpageDownloadThread::CWebpageDownloadThread(std::shared_ptr<CWebpageDownloadTransferInfo> transferInfo,
                                               std::wstring agentPath, std::wstring dataPath)
    : CDownloadThread(transferInfo, std::move(agentPath), std::move(dataPath)),
      m_webpageInfo(std::move(transferInfo)),
      m_watchdog(std::chrono::seconds(m_webpageInfo->GetBrowserCheckTime()), true)
{
}

CWebpageDownloadThread::~CWebpageDownloadThread() = default;

void CWebpageDownloadThread::Init()
{
    CDownloadThread::Init();
    m_watchdog.Forget();
    m_page.Reset();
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
    log.WriteLine(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread::Entry start");
    if (IsTerminate())
        return endEarly(true);
    if (m_webpageInfo->GetIsCrypt() && !m_webpageInfo->GetCryptKey().empty() &&
        (m_webpageInfo->GetCryptKey().size() != AES_KEY_LENGTH ||
         m_webpageInfo->GetCryptIv().size() != AES_IV_LENGTH)) {
        LogPageJobError(L"CWebpageDownloadThread", GetTransferId(),
                        L"encrypted download without a usable key and IV");
        return endEarly(false);
    }
    if (m_webpageInfo->GetIsCrypt() && m_webpageInfo->GetCryptKey().empty()) {
        LogPageJobError(L"CWebpageDownloadThread", GetTransferId(),
                        L"encrypted download without its key and IV");
        return endEarly(false);
    }
    const std::string transferId = GetTransferId();
    CTransferInfoDBManager::Instance()->CreateDownloadFileInfoTable(transferId);
    CTransferInfoDBManager::Instance()->CreateDownloadFileSliceTable(transferId);
    SetStatusId(L"makeTransferList", L"", L"");
    if (!MakeFileList()) {
        log.WriteLine(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread MakeFileList Failed");
        return endEarly(IsTerminate());
    }
    SetStatusId(L"finishTransferList", L"", L"");
    log.WriteLine(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread CWebpageDownloadThread Start");
    ExecuteTransferThread();
    log.WriteLine(LOG_LEVEL_DEBUG, L"CWebpageDownloadThread CWebpageDownloadThread End");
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
    ApplyRequestSlicing(settings, request, false);
    // The content key is the request's, never one of our own, and only a
    // usable one is taken; a request without one is refused by Entry.
    const std::string ownKey(reinterpret_cast<const char*>(settings.GetCryptKey()), AES_KEY_LENGTH);
    const std::string ownIv(reinterpret_cast<const char*>(settings.GetCryptIV()), AES_IV_LENGTH);
    JobSettingRules rules;
    rules.storeFolder = m_dataPath;
    CopyRequestSettings(settings, request, rules);
    if (!request.GetIsCrypt() || request.GetCryptKey().size() != AES_KEY_LENGTH ||
        request.GetCryptIv().size() != AES_IV_LENGTH) {
        settings.SetCryptKey(ownKey);
        settings.SetCryptIV(ownIv);
    }
    settings.IsDownloadIntegrity(request.IsDownloadIntegrity());
    settings.IsDownloadIntegrityFile(request.IsDownloadIntegrityFile());
    if (request.IsStream())
        settings.SetDownloadType("stream");
    settings.IsDownloadAction(request.IsDownloadAction());
    ApplyPageTransferSettings(settings, request, request.IsVirtualTransfer());
    settings.SetServerInfoUrl(request.GetServerInfoUrl());
    MakeCustomHeader();
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

void CWebpageDownloadThread::MakeStringTable()
{
    LoadPageTexts(m_stringTable, m_webpageInfo->GetLanguage(), m_webpageInfo->GetResource());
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
    PrepareEngineOwner(m_engineOwner);
    std::shared_ptr<CDownloadManagerThread> engine;
    if (m_webpageInfo->IsKeldaECM())
        engine = std::make_shared<CKeldaECMDownloadManagerThread>(
            m_engineOwner, m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
            m_propertyData->GetSpeedCheckData(), m_stringTable);
    else
        engine = std::make_shared<CDownloadManagerThread>(m_engineOwner, m_propertyData, m_fileInfoList,
                                                          m_additionFileInfoQueue,
                                                          m_propertyData->GetSpeedCheckData(), m_stringTable);
    // The page job does not wait for its monitoring reports at the end.
    RunEngine(engine, m_propertyData->GetResume(), false);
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
    boost::posix_time::ptime lastPoll;
    if (!m_watchdog.Expired(now, lastPoll))
        return;
    m_isNeedRetryTransfer = true;
    CTolvLog(m_propertyData, false)
        .Write(LOG_LEVEL_DEBUG, CPageWatchdog::TimeoutLine(L"WebpageDownload", lastPoll), LOG_FLAG_TIME);
    // The manager calls the state answer under its own lock.
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->CancelTransfer(m_webpageInfo->GetTransferInfoType(), m_webpageInfo->GetTransferId(), false,
                                false);
}
