#include "agent/activatejob/CommandJobBase.h"

#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "common/json/JsonWriter.h"
#include "engine/config/TolvagentConfig.h"
#include "agent/dispatcher/DispatcherServices.h"
#include "common/log/TolvLog.h"
#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/constants/ConfigNames.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/records/TransferInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <cstdio>

namespace {

// A stop-retry count: the retry scheduler never starts the transfer again.
constexpr std::int32_t kNeverRetry = 999999;
constexpr std::int32_t kRowPage = 1000;

void ForEachTextMember(const WValue& object, const std::function<void(const std::wstring&, const std::wstring&)>& add)
{
    if (!object.IsObject())
        return;
    for (const auto& member : object.GetObject())
        add(JsonValueToWideString(member.name, L""), JsonValueToWideString(member.value, L""));
}

} // namespace

std::shared_ptr<CPropertyDataBase> LoadedCommandJobSettings()
{
    auto settings = std::make_shared<CPropertyDataBase>();
    // A missing or unreadable file leaves the defaults.
    settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
    return settings;
}

void CopyRequestSettings(CPropertyDataBase& settings, const CTransferInfo& request)
{
    settings.SetAgentVersion(TOLVANE_VERSION);
    settings.IsOptimizationSession(request.IsOptimizationSession());
    settings.SetCheckOptimizationSessionTime(request.GetCheckOptimizationSessionTime());
    settings.SetOptimizationSessionCount(request.GetOptimizationSessionCount());
    settings.SetProduct(request.GetProduct());
    // This also names the transfer's log folder.
    settings.SetTransferId(request.GetTransferId());
    settings.SetRequestParams(request.GetRequestParamse());
    settings.SetResponseUrl(request.GetResponseServer());
    settings.SetMFTServerUrl(request.GetMonitorServer());
    settings.SetUserId(request.GetUserId());
    settings.SetServerHost(request.GetServerHost());
    settings.SetServerId(request.GetServerId());
    settings.SetServerGroupId(request.GetServerGroupId());
    settings.SetIsCrypt(request.GetIsCrypt());
    settings.SetCryptKey(request.GetCryptKey());
    settings.SetCryptIV(request.GetCryptIv());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.SetResumeInfoPath(Utf8ToWide(CTolvagentConfig::Instance()->GetSqliteDbPath()));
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
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    settings.IsYelVersion2(request.IsYelVersion2());
    settings.UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings.SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    settings.SetFileUser(RequesterFileUser(request.GetRequesterUid()));
    // Encrypted copies of slices are made in the store folder: the process's own.
    settings.AddOwnFileFolder(settings.GetResumeInfoPath());
}

std::wstring LocalDateFolder(const std::wstring& suffix)
{
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                  static_cast<int>(today.day()));
    return digits + suffix;
}

CCommandJobBase::CCommandJobBase(std::shared_ptr<CTransferInfo> request, CommandJobEnvironment environment)
    : m_settings(LoadedCommandJobSettings()),
      m_request(std::move(request)),
      m_environment(CompleteCommandJobEnvironment(std::move(environment))),
      m_insertId(CreateUUIDString())
{
    m_transferLog = std::make_shared<CTolvTransferLog>(m_settings, false);
}

CCommandJobBase::~CCommandJobBase()
{
    // The dispatcher joined the thread before it let the job go; a handle
    // that is still joinable (a job dropped without a join) must not end
    // the process.
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

// ---- control ----

bool CCommandJobBase::Run()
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

void CCommandJobBase::join()
{
    // Also after the running flag was cleared: the thread still stores the
    // request and appends its erase item then.
    JoinEngineThread(m_thread);
}

void CCommandJobBase::Terminate(bool pause, bool terminateByCommand, bool stopRetry)
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    m_pause = pause;
    m_terminate = true;
    m_terminateByCommand = terminateByCommand;
    if (IsUserPermission()) {
        TerminateInTray(pause, terminateByCommand, stopRetry);
    } else {
        TerminateHere(pause, terminateByCommand, stopRetry);
    }
    m_environment.monitoring->CanTerminateMftTransferThread(m_request->GetTransferId());
}

void CCommandJobBase::TerminateHere(bool pause, bool terminateByCommand, bool stopRetry)
{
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
}

bool CCommandJobBase::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_running;
}

void CCommandJobBase::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    m_running = running;
}

bool CCommandJobBase::IsPause()
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    return m_pause;
}

bool CCommandJobBase::IsTerminate()
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    return m_terminate;
}

void CCommandJobBase::IsResume(bool value)
{
    m_request->SetResume(value);
}

void CCommandJobBase::IsRetryTransfer(bool value)
{
    m_request->IsRetryTransfer(value);
}

bool CCommandJobBase::IsRetryTransfer()
{
    if (m_request->GetRetryTransferCount() > 0)
        m_request->IsRetryTransfer(true);
    return m_request->IsRetryTransfer();
}

bool CCommandJobBase::SetTransferErrorConfirm(bool value)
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

std::int32_t CCommandJobBase::GetRetryCounter()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    return m_retryCounter;
}

void CCommandJobBase::WriteLog(int level, const std::wstring& text, int flags)
{
    m_transferLog->Write(level, text, flags);
}

std::shared_ptr<CTransferManagerBaseThread> CCommandJobBase::GetEngine()
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engine;
}

void CCommandJobBase::PushEraseTransferThreadEvent()
{
    m_environment.dispatcher->PushErase(m_request);
}

void CCommandJobBase::PushRetryTransferEvent()
{
    m_environment.retryScheduler->Push(m_request);
}

void CCommandJobBase::NotExistTray()
{
    m_transferError = true;
    PushEraseTransferThreadEvent();
}

// ---- the run ----

void CCommandJobBase::Init()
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
    m_userPermission = false;
}

void CCommandJobBase::EndRun()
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

void CCommandJobBase::Entry()
{
    SetRunning(true);
    if (IsTerminate())
        return EndRun();
    m_userPermission = CheckUserPermission();
    if (m_userPermission)
        return RunInTray();
    CTolvLog log(m_settings, false);
    const std::string name = JobName();
    log.Write(LOG_LEVEL_DEBUG, name + "::Entry start\r\n", 1);
    if (IsTerminate())
        return EndRun();
    OpenStores();
    if (!BuildFileList()) {
        SetRunning(false);
        log.Write(LOG_LEVEL_DEBUG, name + " MakeFileList Failed\r\n", 1);
        PushEraseTransferThreadEvent();
        return;
    }
    log.Write(LOG_LEVEL_DEBUG, name + " " + EngineName() + " Start\r\n", 1);
    ExecuteTransferThread();
    log.Write(LOG_LEVEL_DEBUG, name + " " + EngineName() + " End\r\n", 1);
    EndRun();
}

bool CCommandJobBase::PrepareEngineRun(bool& retry)
{
    if (IsTerminate())
        return false;
    m_request->InitTransferTime();
    m_settings->SetTransferStartTime(m_request->GetFirstTransferTime());
    InsertTransferInfoDB();
    retry = IsRetryTransfer();
    if (IsTerminate())
        return false;
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() && m_request->UseDb()) {
        m_environment.monitoring->InsertPropertyData(transferId, m_settings);
        m_environment.monitoring->RunMftTransferThread(transferId);
    }
    return true;
}

void CCommandJobBase::RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry)
{
    {
        std::lock_guard<std::mutex> flags(m_flagMutex);
        if (m_terminate)
            return;
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engine = engine;
    }
    if (engine->Run(retry, true))
        engine->join();
}

bool CCommandJobBase::TransferErrorConfirm(CTransferError& error)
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
        if (m_lastRetryTime.is_not_a_date_time() ||
            (now - m_lastRetryTime).total_milliseconds() >= static_cast<std::int64_t>(error.GetRetryDelay()) * 1000) {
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

void CCommandJobBase::MakePropertyData()
{
    if (!m_settings)
        m_settings = LoadedCommandJobSettings();
    CPropertyDataBase& settings = *m_settings;
    const CTransferInfo& request = *m_request;
    if (settings.GetAutoSetting())
        MergeTransferSizes();
    CopyRequestSettings(settings, request);
    settings.UseYelTransferServerInfoAction(false);
    MergeOwnSettings();
    MakeCustomHeader();
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

void CCommandJobBase::MakeCustomHeader()
{
    if (!m_settings)
        return;
    ForEachTextMember(m_request->GetCustomHeader(), [this](const std::wstring& name, const std::wstring& value) {
        m_settings->AddCustomHeader(name, value);
    });
}

void CCommandJobBase::MakePostData()
{
    if (!m_settings)
        return;
    ForEachTextMember(m_request->GetPostData(), [this](const std::wstring& name, const std::wstring& value) {
        m_settings->PushPostData(name, value);
    });
}

void CCommandJobBase::MakeMftExtraData()
{
    if (!m_settings)
        return;
    ForEachTextMember(m_request->GetMftExtraData(), [this](const std::wstring& name, const std::wstring& value) {
        m_settings->PushMFTExtraData(name, value);
    });
}

void CCommandJobBase::MakeNoProxyDomain()
{
    if (!m_settings)
        return;
    const WValue& domains = m_request->GetNoProxyDomain();
    if (!domains.IsArray())
        return;
    for (const WValue& domain : domains.GetArray())
        m_settings->SetNoProxyDomain(JsonValueToString(domain, ""));
}

// ---- stored request and monitoring ----

void CCommandJobBase::InsertTransferInfoDB()
{
    if (!m_request->UseDb())
        return;
    CTransferInfoDBManager::Instance()->InsertTransferInfo(m_request);
}

bool CCommandJobBase::InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record)
{
    const std::string transferId = m_request->GetTransferId();
    CMonitoringOutbox& outbox = *m_environment.monitoring;
    if (!m_request->GetMonitorServer().empty() && !outbox.ExistMftTransferThread(transferId) && m_request->UseDb()) {
        outbox.InsertPropertyData(transferId, m_settings);
        outbox.RunMftTransferThread(transferId);
    }
    if (!m_request->UseDb())
        return true;
    return outbox.PushMftTransferInfo(std::move(record));
}

void CCommandJobBase::WaitMftCompleted()
{
    // The outbox sends on its own; nothing to wait for.
}

void CCommandJobBase::PushYelCancel()
{
    auto record = std::make_shared<CMFTTransferStatusInfo>(IsUploadJob(), m_settings->IsYelVersion2());
    record->SetAction(MFT_ACTION_TRANSFER_STATUS_CANCEL);
    record->SetTransferStatus(TRANSFER_STATE_CANCEL);
    // The request's id: a job made only to file this report never ran, so
    // its settings do not carry the id yet.
    record->SetTransferId(m_request->GetTransferId());
    record->CreateString();
    InsertMftInfoDB(record);
}

// ---- walks and reports ----

void CCommandJobBase::WalkFiles(const std::shared_ptr<CFileInfoList>& fileList,
                                const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    WalkFileRecords(
        GetStoredFileCount(), [this](std::int32_t start, std::int32_t n) { return LoadStoredFiles(start, n); },
        fileList, visit);
}

void CCommandJobBase::WalkVirtualFiles(const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const std::int32_t count = db->GetVirutalFileInfoCount(transferId);
    for (std::int32_t start = 0; start < count;) {
        const auto page = db->LoadVirtualFileInfo(transferId, start, std::min(kRowPage, count - start));
        if (page.empty())
            break;
        for (const auto& file : page)
            if (file)
                visit(file);
        start += static_cast<std::int32_t>(page.size());
    }
}

std::wstring CCommandJobBase::ResultDocument(const std::wstring& action, const std::shared_ptr<CFileInfoList>& fileList,
                                            bool withFiles, const EntryWriter& fileEntry,
                                            const EntryWriter& virtualEntry)
{
    WDocument files;
    files.SetArray();
    if (withFiles) {
        WAllocator& allocator = files.GetAllocator();
        WalkFiles(fileList, [&](const std::shared_ptr<CFileInfo>& file) {
            files.PushBack(fileEntry(file, allocator), allocator);
        });
        if (action == L"transferCompleted")
            WalkVirtualFiles([&](const std::shared_ptr<CFileInfo>& file) {
                files.PushBack(virtualEntry(file, allocator), allocator);
            });
    }
    return MakeTransferResultDocument(m_request->GetCallbackRequestBody(), action, m_request->GetTransferId(),
                                      withFiles ? &files : nullptr, m_request->GetMftExtraData());
}

std::wstring CCommandJobBase::CompletedFilesList(const EntryHead& head)
{
    WDocument list;
    list.SetArray();
    WAllocator& allocator = list.GetAllocator();
    const std::map<std::wstring, std::wstring> settingsPostData = m_settings->GetPostData();
    const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
    WalkFiles(ownList, [&](const std::shared_ptr<CFileInfo>& file) {
        ObjectBuilder entry(allocator);
        head(entry, file);
        AppendCompletedFileValues(entry, std::dynamic_pointer_cast<CTransferFileInfo>(file), ownList,
                                  settingsPostData);
        list.PushBack(entry.Take(), allocator);
    });
    return WriteJson(list);
}

void CCommandJobBase::InstallCommonCallbacks(CTransferManagerBaseThread& engine)
{
    const std::shared_ptr<CFileInfoList> fileList = m_fileInfoList;
    engine.SetTransferStartCallback([this] { return TransferStart(); });
    engine.SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine.SetTransferCompletedCallback([this, fileList] { TransferCompleted(fileList); });
    engine.SetTransferErrorCallback([this, fileList] { TransferError(fileList); });
    engine.SetTransferCancelCallback([this, fileList] { TransferCancel(fileList); });
    engine.SetFileTransferCompletedCallback([this](std::shared_ptr<CFileInfo> file) { FileTransferCompleted(file); });
    engine.SetInsertFileInfoDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileInfoDB(file); });
    engine.SetInsertFileSlicesDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileSlicesDB(file); });
    engine.SetInsertFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
        return InsertFileSliceDB(file, slice);
    });
    engine.SetLoadFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::uint64_t start) {
        return LoadFromFileSlice(file, start);
    });
    engine.SetPushMftInfoCallback([this](std::shared_ptr<CMFTTransferInfo> record) { return InsertMftInfoDB(record); });
    engine.SetWaitMftCompletedCallback([this] { WaitMftCompleted(); });
    engine.SetTransferCompletedFileInfoCallback([this] { return GetTransferCompletedFileInfo(); });
}

void CCommandJobBase::SendResultReport(const std::wstring& action, const std::wstring& logPrefix,
                                       const std::shared_ptr<CFileInfoList>& fileList, bool withFiles)
{
    SendTransferResultReport(m_settings, GetCallbackUrl(), logPrefix,
                             [&] { return MakeTransferResultQuery(action, fileList, withFiles); });
}

void CCommandJobBase::EndFailedRun()
{
    m_request->SetLastTransferTime(CTolvClock::LocalNow());
    InsertTransferInfoDB();
    PushTermainteEvent();
    m_transferError = true;
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    m_environment.logUpload->InsertLogInfo(m_request->GetTransferId(), m_request->GetSendLogUrl(),
                                           engine ? engine->GetLogPath() : std::wstring());
}
