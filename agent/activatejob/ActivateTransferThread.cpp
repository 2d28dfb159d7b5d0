#include "agent/activatejob/ActivateTransferThread.h"

#include "agent/config/TolvagentConfig.h"
#include "agent/dispatcher/DispatcherServices.h"
#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/records/TransferInfo.h"
#include "engine/upload/UploadManagerThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <cstdio>

namespace {

// A stop-retry count: the retry scheduler never starts the transfer again.
constexpr std::int32_t kNeverRetry = 999999;

std::shared_ptr<CPropertyDataBase> LoadedSettings()
{
    auto settings = std::make_shared<CPropertyDataBase>();
    // A missing or unreadable file leaves the defaults.
    settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
    return settings;
}

std::wstring DateFolder(const std::wstring& suffix)
{
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                  static_cast<int>(today.day()));
    return digits + suffix;
}

} // namespace

CActivateTransferThread::CActivateTransferThread(std::shared_ptr<CTransferInfo> request,
                                                 CommandJobEnvironment environment)
    : m_settings(LoadedSettings()),
      m_request(std::move(request)),
      m_environment(CompleteCommandJobEnvironment(std::move(environment))),
      m_insertId(CreateUUIDString())
{
    m_transferLog = std::make_shared<CTolvTransferLog>(m_settings, false);
}

CActivateTransferThread::~CActivateTransferThread()
{
    const std::string transferId = m_request->GetTransferId();
    m_environment.monitoring->CanTerminateMftTransferThread(transferId);
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        if (IsRunning())
            engine->Terminate(false);
    }
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseUploadFileInfoTable(transferId);
    db->CloseUploadFileSliceTable(transferId);
    db->DeleteVirtualFileInfoFile(transferId);
    const std::string scheduleId = m_request->GetScheduleId();
    if (!m_environment.schedules->ExistRealTimeThread(scheduleId))
        m_environment.schedules->CloseFileTable(scheduleId);
    // The dispatcher joined the thread before it let the job go; a handle
    // that is still joinable (a job dropped without a join) must not end
    // the process.
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

// ---- control ----

bool CActivateTransferThread::Run()
{
    Init();
    // Running from here on, so that a cancel that arrives before the thread
    // is scheduled is left to the thread rather than erasing the job twice.
    SetRunning(true);
    std::shared_ptr<boost::thread> thread = StartEngineThread([this] { Entry(); });
    if (!thread) {
        SetRunning(false);
        return false;
    }
    if (m_thread && m_thread->joinable())
        m_thread->detach();
    m_thread = std::move(thread);
    return true;
}

void CActivateTransferThread::join()
{
    // Also after the running flag was cleared: the thread still stores the
    // request and appends its erase item then.
    JoinEngineThread(m_thread);
}

void CActivateTransferThread::Terminate(bool pause, bool terminateByCommand, bool stopRetry)
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    m_pause = pause;
    m_terminate = true;
    m_terminateByCommand = terminateByCommand;
    if (stopRetry) {
        m_request->SetRetryTransferCount(kNeverRetry);
        m_request->IsStopRetry(true);
        InsertTransferInfoDB();
    }
    if (IsRunning()) {
        // Without an engine yet the thread sees the flag at its next check.
        if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine())
            engine->Terminate(pause);
    } else if (terminateByCommand) {
        // Idle (paused or ended, with or without an engine): nothing runs
        // that would report the cancel, so the job does it and goes.
        PushYelCancel();
        PushEraseTransferThreadEvent();
    }
    m_environment.monitoring->CanTerminateMftTransferThread(m_request->GetTransferId());
}

bool CActivateTransferThread::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_running;
}

void CActivateTransferThread::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    m_running = running;
}

bool CActivateTransferThread::IsPause()
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    return m_pause;
}

bool CActivateTransferThread::IsTerminate()
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    return m_terminate;
}

void CActivateTransferThread::IsResume(bool value)
{
    m_request->SetResume(value);
}

void CActivateTransferThread::IsRetryTransfer(bool value)
{
    m_request->IsRetryTransfer(value);
}

bool CActivateTransferThread::IsRetryTransfer()
{
    if (m_request->GetRetryTransferCount() > 0)
        m_request->IsRetryTransfer(true);
    return m_request->IsRetryTransfer();
}

bool CActivateTransferThread::SetTransferErrorConfirm(bool value)
{
    std::lock_guard<std::mutex> lock(m_confirmMutex);
    if (!value) {
        m_confirm = false;
        return false;
    }
    if (m_confirm)
        return false;
    m_confirm = true;
    return true;
}

std::int32_t CActivateTransferThread::GetRetryCounter()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    return m_retryCounter;
}

void CActivateTransferThread::WriteLog(int level, const std::wstring& text, int flags)
{
    m_transferLog->Write(level, text, flags);
}

std::shared_ptr<CTransferManagerBaseThread> CActivateTransferThread::GetEngine()
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engine;
}

void CActivateTransferThread::PushTermainteEvent()
{
    m_environment.dispatcher->PushTerminateUpload(m_request, m_terminateByCommand.load(), false);
}

void CActivateTransferThread::PushEraseTransferThreadEvent()
{
    m_environment.dispatcher->PushErase(m_request);
}

void CActivateTransferThread::PushRetryTransferEvent()
{
    m_environment.retryScheduler->Push(m_request);
}

void CActivateTransferThread::NotExistTray()
{
    m_transferError = true;
    PushEraseTransferThreadEvent();
}

void CActivateTransferThread::TrayTransferCompleted()
{
    const std::string transferId = m_request->GetTransferId();
    if (m_environment.relay->FinishRelayFileSlice(transferId))
        m_environment.relay->PushRelaySliceSender(transferId, m_request->GetFileListUrl(), true);
}

// ---- the run ----

void CActivateTransferThread::Init()
{
    MakePropertyData();
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        m_retryCounter = 0;
    }
    SetTransferErrorConfirm(false);
    SetRunning(false);
    {
        std::lock_guard<std::mutex> flags(m_flagMutex);
        m_terminate = false;
        m_pause = false;
    }
    m_transferError = false;
    m_archive.Reset();
}

void CActivateTransferThread::EndRun()
{
    SetRunning(false);
    if (IsPause()) {
        // Kept paused in the dispatcher's table; the retry scheduler must not
        // start it on its own meanwhile.
        m_request->IsStopRetry(true);
        InsertTransferInfoDB();
        return;
    }
    // The last touch of the job: the dispatcher may destroy it at once.
    PushEraseTransferThreadEvent();
}

void CActivateTransferThread::Entry()
{
    SetRunning(true);
    if (IsTerminate())
        return EndRun();
    CheckUserPermission();
    CTolvLog log(m_settings, false);
    log.Write(LOG_LEVEL_DEBUG, "CActivateTransferThread::Entry start\r\n", 1);
    if (IsTerminate())
        return EndRun();

    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateUploadFileInfoTable(transferId);
    db->CreateUploadFileSliceTable(transferId);
    if (!m_request->GetScheduleId().empty())
        m_environment.schedules->CreateFileTable(m_request->GetScheduleId());
    if (m_request->IsNewRelayTransfer())
        db->CreateSendRelayFileSliceTable(transferId);
    if (!m_request->GetLastFolderMonitoringUrl().empty())
        db->CreateLastFolderTable(transferId);

    static const WValue kNoFiles;
    const WValue* files = m_request->GetFiles();
    if (!MakeFileList(files ? *files : kNoFiles, true)) {
        SetRunning(false);
        log.Write(LOG_LEVEL_DEBUG, "CActivateTransferThread MakeFileList Failed\r\n", 1);
        PushEraseTransferThreadEvent();
        return;
    }
    // The packing has finished with the per-entry lists.
    m_archive.Reset();
    log.Write(LOG_LEVEL_DEBUG, "CActivateTransferThread CUploadManagerThread Start\r\n", 1);
    ExecuteTransferThread();
    log.Write(LOG_LEVEL_DEBUG, "CActivateTransferThread CUploadManagerThread End\r\n", 1);
    EndRun();
}

void CActivateTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    m_request->IsSentFileInfoList(m_request->UseDb() ? db->IsSentFileInfoList(transferId) : false);
    m_request->InitTransferTime();
    m_settings->SetTransferStartTime(m_request->GetFirstTransferTime());
    InsertTransferInfoDB();
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    if (!m_request->GetMonitorServer().empty() && m_request->UseDb()) {
        m_environment.monitoring->InsertPropertyData(transferId, m_settings);
        m_environment.monitoring->RunMftTransferThread(transferId);
    }

    if (m_request->IsMergeTransfer()) {
        // The merge variant of the engine is not part of this agent yet.
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         "CActivateTransferThread\tmerge transfer " + transferId + " cannot run here\r\n", 1);
        return;
    }
    auto engine = std::make_shared<CUploadManagerThread>(m_settings, m_fileInfoList, m_additionFileInfoQueue,
                                                         m_settings->GetSpeedCheckData(), nullptr);
    const std::shared_ptr<CFileInfoList> fileList = m_fileInfoList;
    engine->SetTransferStartCallback([this] { return TransferStart(); });
    engine->SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine->SetTransferCompletedCallback([this, fileList] { TransferCompleted(fileList); });
    engine->SetTransferErrorCallback([this, fileList] { TransferError(fileList); });
    engine->SetTransferCancelCallback([this, fileList] { TransferCancel(fileList); });
    engine->SetFileTransferCompletedCallback([this](std::shared_ptr<CFileInfo> file) { FileTransferCompleted(file); });
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { TransferStatus(status); });
    engine->SetInsertFileInfoDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileInfoDB(file); });
    engine->SetInsertFileSlicesDBCallback(
        [this](std::shared_ptr<CFileInfo> file) { return InsertFileSlicesDB(file); });
    engine->SetInsertFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
        return InsertFileSliceDB(file, slice);
    });
    engine->SetLoadFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::uint64_t start) {
        return LoadFromFileSlice(file, start);
    });
    engine->SetInsertCompletedFileSliceDBCallback(
        [this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
            return InsertSendRelayFileSliceDB(file, slice);
        });
    engine->SetPushMftInfoCallback([this](std::shared_ptr<CMFTTransferInfo> record) {
        return InsertMftInfoDB(record);
    });
    engine->SetWaitMftCompletedCallback([this] { WaitMftCompleted(); });
    engine->SetStartRelayDownloadCallback([this] { SendStartRelayDownload(); });
    engine->SetTransferCompletedFileInfoCallback([this] { return GetTransferCompletedFileInfo(); });

    {
        // A terminate that came after the last check above finds the engine
        // here, or the run ends without it.
        std::lock_guard<std::mutex> flags(m_flagMutex);
        if (m_terminate)
            return;
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engine = engine;
    }
    if (engine->Run(retry, true))
        engine->join();
}

bool CActivateTransferThread::TransferErrorConfirm(CTransferError& error)
{
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    bool exhausted = false;
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        exhausted = m_retryCounter > error.GetRetryCount();
    }
    if (exhausted || !error.IsConfirm()) {
        if (error.IsStopRetryTransfer()) {
            m_request->SetRetryTransferCount(kNeverRetry);
            m_request->IsStopRetry(true);
            InsertTransferInfoDB();
        }
        if (engine)
            engine->SetRetryTransfer(false);
        return true;
    }
    if (!SetTransferErrorConfirm(true))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        const boost::posix_time::ptime now = CTolvClock::LocalNow();
        const bool counted = m_lastRetryTime.is_not_a_date_time();
        const std::int64_t elapsed = counted ? 0 : (now - m_lastRetryTime).total_milliseconds();
        if (counted || elapsed >= static_cast<std::int64_t>(error.GetRetryDelay()) * 1000) {
            ++m_retryCounter;
            m_lastRetryTime = now;
        }
    }
    if (engine)
        engine->SetRetryTransfer(true);
    SetTransferErrorConfirm(false);
    return true;
}

// ---- transfer settings ----

void CActivateTransferThread::MakePropertyData()
{
    if (!m_settings)
        m_settings = LoadedSettings();
    CPropertyDataBase& settings = *m_settings;
    const CTransferInfo& request = *m_request;
    const std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();

    if (settings.GetAutoSetting()) {
        if (request.GetSliceSize() > 0)
            settings.SetUploadSliceSize(request.GetSliceSize());
        if (request.GetSessionCount() > 0)
            settings.SetUploadSessionCount(request.GetSessionCount());
    }
    settings.SetAgentVersion(TOLVANE_VERSION);
    settings.IsVerifyKey(!request.IsSliceTransfer());
    settings.SetVerifyKey(config->GetVerifyKey());
    settings.IsOptimizationSession(request.IsOptimizationSession());
    settings.SetCheckOptimizationSessionTime(request.GetCheckOptimizationSessionTime());
    settings.SetOptimizationSessionCount(request.GetOptimizationSessionCount());

    std::wstring savePath = request.GetSavePath();
    std::wstring subDir = request.GetDataSubDir();
    if (subDir.empty()) {
        if (request.GetTargetSubMode() == L"datefolder")
            subDir = DateFolder(L"");
        else if (request.GetTargetSubMode() == L"date")
            subDir = DateFolder(request.GetInputDir());
    }
    if (!subDir.empty()) {
        savePath = AppendPath(savePath, subDir);
        // Every later run, and the stored request, keeps this folder.
        m_request->SetDataSubDir(subDir);
    }

    settings.SetProduct(request.GetProduct());
    settings.SetTransferId(request.GetTransferId());
    settings.SetRequestParams(request.GetRequestParamse());
    settings.SetResponseUrl(request.GetResponseServer());
    settings.SetMFTServerUrl(request.GetMonitorServer());
    settings.SetRootPath(request.GetRootPath());
    if (!request.IsSliceTransfer())
        settings.SetSubDir(savePath);
    settings.SetUserId(request.GetUserId());
    settings.SetServerHost(request.GetServerHost());
    settings.SetServerId(request.GetServerId());
    settings.SetServerGroupId(request.GetServerGroupId());
    settings.SetDuplicationFile(request.GetDuplicationFile());
    settings.SetIsCrypt(request.GetIsCrypt());
    settings.SetCryptKey(request.GetCryptKey());
    settings.SetCryptIV(request.GetCryptIv());
    settings.IsEncryptMetaData(request.IsEncryptMetaData());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.SetResumeInfoPath(Utf8ToWide(config->GetSqliteDbPath()));
    settings.PushMFTExtraData(L"UserPart", request.GetUserPart());
    settings.SetResume(request.GetResume());
    settings.SetLimitRate(request.GetLimitRate());
    settings.IsHighSpeed(request.IsHighSpeed());
    settings.SetOrigin(request.GetOrigin());
    settings.SetReferer(request.GetReferer());
    settings.SetCookie(request.GetCookie());
    settings.SetRetryTransferCount(request.GetRetryCount());
    settings.SetRetryTransferDelay(request.GetRetryDelay());
    // A proxy switched on by the property data file stays on.
    if (!settings.GetUseProxy())
        settings.SetUseProxy(request.IsProxy());
    settings.SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                  : request.GetTransferServer());
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    settings.SetAttachFileSize(request.GetAttachFileSize());
    settings.IsYelVersion2(request.IsYelVersion2());
    settings.UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings.SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    settings.IsEncryptMetaDataV2(true);
    settings.IsCancelModifiedUploadFile(request.IsCancelModifiedUploadFile());
    settings.UseYelTransferServerInfoAction(false);
    settings.UseOneDuplicationFileMutex(true);
    settings.SetMaxFileCount(request.GetMaxFileCount());
    settings.SetMaxTotalFileSize(request.GetMaxTotalFileSize());

    MakeCustomHeader();
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

namespace {

void ForEachTextMember(const WValue& object, const std::function<void(const std::wstring&, const std::wstring&)>& add)
{
    if (!object.IsObject())
        return;
    for (const auto& member : object.GetObject())
        add(JsonValueToWideString(member.name, L""), JsonValueToWideString(member.value, L""));
}

} // namespace

void CActivateTransferThread::MakeCustomHeader()
{
    if (!m_settings)
        return;
    ForEachTextMember(m_request->GetCustomHeader(), [this](const std::wstring& name, const std::wstring& value) {
        m_settings->AddCustomHeader(name, value);
    });
}

void CActivateTransferThread::MakePostData()
{
    if (!m_settings)
        return;
    ForEachTextMember(m_request->GetPostData(), [this](const std::wstring& name, const std::wstring& value) {
        m_settings->PushPostData(name, value);
    });
}

void CActivateTransferThread::MakeMftExtraData()
{
    if (!m_settings)
        return;
    ForEachTextMember(m_request->GetMftExtraData(), [this](const std::wstring& name, const std::wstring& value) {
        m_settings->PushMFTExtraData(name, value);
    });
}

void CActivateTransferThread::MakeNoProxyDomain()
{
    if (!m_settings)
        return;
    const WValue& domains = m_request->GetNoProxyDomain();
    if (!domains.IsArray())
        return;
    for (const WValue& domain : domains.GetArray())
        m_settings->SetNoProxyDomain(JsonValueToString(domain, ""));
}
