#include "tray/jobs/TrayDownloadThread.h"

#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/records/TransferDownloadInfo.h"
#include "tray/transfer/TransferManager.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/thread/thread.hpp>

namespace {

// A stop-retry count: the transfer is never started again.
constexpr std::int32_t kNeverRetry = 999999;

void ForEachTextMember(const WValue& object, const std::function<void(const std::wstring&, const std::wstring&)>& add)
{
    if (!object.IsObject())
        return;
    for (const auto& member : object.GetObject())
        add(JsonValueToWideString(member.name, L""), JsonValueToWideString(member.value, L""));
}

} // namespace

CDownloadThread::CDownloadThread(std::shared_ptr<CTransferDownloadInfo> transferInfo, std::wstring agentPath,
                                 std::wstring dataPath)
    : m_transferInfo(std::move(transferInfo)),
      m_insertId(CreateUUIDString()),
      m_agentPath(std::move(agentPath)),
      m_dataPath(std::move(dataPath))
{
}

CDownloadThread::~CDownloadThread()
{
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine())
        if (IsRunning())
            engine->Terminate(false);
    const std::string transferId = GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseDownloadFileInfoTable(transferId);
    db->CloseDownloadFileSliceTable(transferId);
    {
        // Partial names of downloads that never ended are free again.
        std::lock_guard<std::mutex> lock(m_partialMutex);
        for (const std::wstring& path : m_partialPaths)
            CDownloadNameRegistry::Instance()->Release(path);
    }
    // The last reference may be the job's own thread, in its last step.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

// ---- life of the job ----

void CDownloadThread::Init()
{
    {
        std::lock_guard<std::mutex> lock(m_retryTimeMutex);
        m_retryCount = 0;
    }
    SetTransferErrorConfirm(false);
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    m_isTerminate = false;
    // A new run makes its own engine; the paused one of the last run must
    // not answer for it meanwhile.
    std::lock_guard<std::mutex> engine(m_engineMutex);
    m_transferManagerThread.reset();
}

bool CDownloadThread::Run()
{
    Init();
    // Running from here on: a cancel that comes before the thread is
    // scheduled is left to the thread rather than erasing the job twice.
    SetRunning(true);
    std::shared_ptr<CDownloadThread> self = shared_from_this();
    // The handle keeps the thread's body, and with it this share, until the
    // handle goes: the body lets go of the job when it ends, or job and
    // handle would keep each other (and the unjoined thread) for good.
    std::shared_ptr<boost::thread> thread = StartEngineThread([self]() mutable {
        self->Entry();
        self.reset();
    });
    if (!thread) {
        SetRunning(false);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread && m_thread->joinable())
        m_thread->detach();
    m_thread = std::move(thread);
    return true;
}

void CDownloadThread::join()
{
    // Also after the running flag was cleared: the thread still stores the
    // request and queues its erase item then.
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = m_thread;
    }
    JoinEngineThread(thread);
}

void CDownloadThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        SendEraseTransferThreadEvent();
        return;
    }
    MakePropertyData();
    WriteDebugLog(L"CDownloadThread::Entry start\r\n");
    if (IsTerminate()) {
        SetRunning(false);
        SendEraseTransferThreadEvent();
        return;
    }
    const std::string transferId = GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateDownloadFileInfoTable(transferId);
    db->CreateDownloadFileSliceTable(transferId);
    db->CreateVirtualFileInfoTable(transferId, false);
    if (!MakeFileList()) {
        SetRunning(false);
        WriteDebugLog(L"CDownloadThread MakeFileList Failed\r\n");
        SendEraseTransferThreadEvent();
        return;
    }
    WriteDebugLog(L"CDownloadThread CDownloadThread Start\r\n");
    ExecuteTransferThread();
    WriteDebugLog(L"CDownloadThread CDownloadThread End\r\n");
    SetRunning(false);
    if (IsPause()) {
        // Kept paused in the manager's map; nothing retries it meanwhile.
        m_transferInfo->IsStopRetry(true);
        InsertTransferInfoDB();
        CTransferResultDelivery().PauseInfoDelivery(m_transferInfo->GetTransferInfoType(), transferId);
        return;
    }
    // The last touch of the job: the manager may drop it at once.
    SendEraseTransferThreadEvent();
}

void CDownloadThread::Terminate(bool pause, bool terminateByCommand, bool stopRetry)
{
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    m_isTerminate = true;
    m_isTerminateByCommand = terminateByCommand;
    if (stopRetry) {
        m_transferInfo->SetRetryTransferCount(kNeverRetry);
        m_transferInfo->IsStopRetry(true);
        InsertTransferInfoDB();
    }
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return;  // the thread sees the flag at its next check
    if (IsRunning()) {
        engine->Terminate(pause);
    } else if (terminateByCommand) {
        // Idle and paused: nothing runs that would report the cancel.
        PushYelCancel();
        SendEraseTransferThreadEvent();
    }
}

bool CDownloadThread::IsPause()
{
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    return engine && engine->IsPause();
}

bool CDownloadThread::IsTerminate()
{
    return m_isTerminate.load();
}

void CDownloadThread::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    m_isRunning = running;
}

bool CDownloadThread::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_isRunning;
}

bool CDownloadThread::SetTransferErrorConfirm(bool claim)
{
    std::lock_guard<std::mutex> lock(m_errorConfirmMutex);
    if (!claim) {
        m_isErrorConfirm = false;
        return false;
    }
    if (m_isErrorConfirm)
        return false;
    m_isErrorConfirm = true;
    return true;
}

void CDownloadThread::IsResume(bool resume)
{
    m_transferInfo->SetResume(resume);
}

void CDownloadThread::IsRetryTransfer(bool retry)
{
    if (m_transferInfo)
        m_transferInfo->IsRetryTransfer(retry);
}

bool CDownloadThread::IsRetryTransfer()
{
    if (m_transferInfo->GetRetryTransferCount() > 0)
        m_transferInfo->IsRetryTransfer(true);
    return m_transferInfo->IsRetryTransfer();
}

std::string CDownloadThread::GetTransferId() const
{
    return m_transferInfo->GetTransferId();
}

std::shared_ptr<CTransferBaseInfo> CDownloadThread::GetTransferInfo()
{
    return m_transferInfo;
}

void CDownloadThread::SendEraseTransferThreadEvent()
{
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_transferInfo);
}

void CDownloadThread::PushYelCancel()
{
    if (!m_propertyData)
        MakePropertyData();
    auto record = std::make_shared<CMFTTransferStatusInfo>(false, m_propertyData->IsYelVersion2());
    record->SetAction(MFT_ACTION_TRANSFER_STATUS_CANCEL);
    record->SetTransferStatus(TRANSFER_STATE_CANCEL);
    record->SetTransferId(m_propertyData->GetTransferId());
    record->CreateString();
    InsertMftInfoDB(record);
}

std::int32_t CDownloadThread::GetRetryCount()
{
    std::lock_guard<std::mutex> lock(m_retryTimeMutex);
    return m_retryCount;
}

void CDownloadThread::WriteDebugLog(const std::wstring& text)
{
    CTolvLog(m_propertyData, false).Write(LOG_LEVEL_DEBUG, text, 1);
}

std::shared_ptr<CTransferManagerBaseThread> CDownloadThread::GetEngine()
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_transferManagerThread;
}

// ---- settings ----

void CDownloadThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = std::make_shared<CPropertyDataBase>();
    CPropertyDataBase& settings = *m_propertyData;
    const CTransferDownloadInfo& request = *m_transferInfo;
    // A missing or unreadable file leaves the values as they are.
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
    settings.SetCryptKey(request.GetCryptKey());
    settings.SetCryptIV(request.GetCryptIv());
    settings.SetIntegritySlice(request.GetIntegritySlice());
    settings.SetIntegrityFile(request.GetIntegrityFile());
    settings.SetResume(request.GetResume());
    // A proxy switched on by the property file stays on.
    if (!settings.GetUseProxy())
        settings.SetUseProxy(request.IsProxy());
    settings.SetResumeInfoPath(m_dataPath);
    settings.PushMFTExtraData(L"UserPart", request.GetUserPart());
    if (request.IsStream())
        settings.SetDownloadType("stream");
    settings.SetLimitRate(request.GetLimitRate());
    settings.IsHighSpeed(request.IsHighSpeed());
    settings.SetOrigin(request.GetOrigin());
    settings.SetReferer(request.GetReferer());
    settings.SetCookie(request.GetCookie());
    settings.SetRetryTransferCount(request.GetRetryCount());
    settings.SetRetryTransferDelay(request.GetRetryDelay());
    settings.SetServerInfoUrl(request.GetServerInfoUrl());
    settings.SetCharset(request.GetCharset());
    settings.IsViaTransfer(request.IsViaTransfer());
    settings.IsPreSignedUrl(request.IsPresignedUrl());
    settings.IsYelVersion2(request.IsYelVersion2());
    settings.UseSendTransferCompleted(request.UseSendTransferCompleted());
    settings.SetTransferCompletedUrl(request.GetTransferCompletedUrl());
    settings.SetDownloadSliceInfoUrl(request.GetDownloadSliceInfoUrl());
    settings.SetRelayTransferId(request.GetRelayTransferId());
    settings.SetDeviceId(CTolvagentConfig::Instance()->GetUniqueId());
    settings.UseYelTransferServerInfoAction(false);
    // Every duplicate-name decision of the tray process in turn.
    settings.UseOneDuplicationFileMutex(true);
    settings.IsNewRelayTransfer(request.IsNewRelayTransfer());
    MakeCustomHeader();
    MakePostData();
    MakeMftExtraData();
    MakeNoProxyDomain();
}

void CDownloadThread::MakeCustomHeader()
{
    if (!m_propertyData)
        return;
    ForEachTextMember(m_transferInfo->GetCustomHeader(), [this](const std::wstring& name, const std::wstring& value) {
        m_propertyData->AddCustomHeader(name, value);
    });
}

void CDownloadThread::MakePostData()
{
    if (!m_propertyData)
        return;
    ForEachTextMember(m_transferInfo->GetPostData(), [this](const std::wstring& name, const std::wstring& value) {
        m_propertyData->PushPostData(name, value);
    });
}

void CDownloadThread::MakeMftExtraData()
{
    if (!m_propertyData)
        return;
    ForEachTextMember(m_transferInfo->GetMftExtraData(), [this](const std::wstring& name, const std::wstring& value) {
        m_propertyData->PushMFTExtraData(name, value);
    });
}

void CDownloadThread::MakeNoProxyDomain()
{
    if (!m_propertyData)
        return;
    const WValue& domains = m_transferInfo->GetNoProxyDomain();
    if (!domains.IsArray())
        return;
    for (const WValue& domain : domains.GetArray())
        m_propertyData->SetNoProxyDomain(JsonValueToString(domain, ""));
}

// ---- the engine ----

void CDownloadThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    m_transferInfo->InitTransferTime();
    m_propertyData->SetTransferStartTime(m_transferInfo->GetFirstTransferTime());
    InsertTransferInfoDB();
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    if (!m_transferInfo->GetMonitorServer().empty() && m_transferInfo->UseDb())
        if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
            manager->InsertPropertyData(GetTransferId(), m_propertyData, false);
    auto engine = std::make_shared<CDownloadManagerThread>(m_propertyData, m_fileInfoList,
                                                           m_propertyData->GetSpeedCheckData(),
                                                           std::make_shared<CStringTable>());
    InstallCallbacks(*engine);
    engine->SetDuplicateFileCallback(
        [this](std::shared_ptr<CFileInfoList> list, std::shared_ptr<CFileInfo> file, bool& resume, bool& cancel) {
            return DuplicateFile(list, file, resume, cancel);
        });
    RunEngine(engine, retry);
}

void CDownloadThread::InstallCallbacks(CTransferManagerBaseThread& engine)
{
    const std::shared_ptr<CFileInfoList> fileList = m_fileInfoList;
    engine.SetFileTransferCompletedCallback([this](std::shared_ptr<CFileInfo> file) { FileTransferCompleted(file); });
    engine.SetInsertFileInfoDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileInfoDB(file); });
    engine.SetInsertFileSlicesDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileSlicesDB(file); });
    engine.SetInsertFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
        return InsertFileSliceDB(file, slice);
    });
    engine.SetLoadFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::uint64_t start) {
        return LoadFromFileSlice(file, start);
    });
    engine.SetDeleteFileSliceDBCallback([this](const std::string& uniqueId) { return DeleteFileSlice(uniqueId); });
    engine.SetTransferStartCallback([this] { return TransferStart(); });
    engine.SetTransferCompletedCallback([this, fileList] { TransferCompleted(fileList); });
    engine.SetTransferErrorCallback([this, fileList] { TransferError(fileList); });
    engine.SetTransferCancelCallback([this, fileList] { TransferCancel(fileList); });
    engine.SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine.SetPushMftInfoCallback([this](std::shared_ptr<CMFTTransferInfo> record) { return InsertMftInfoDB(record); });
    engine.SetWaitMftCompletedCallback([this] { WaitMftCompleted(); });
    engine.SetTransferCompletedFileInfoCallback([this] { return GetTransferCompletedFileInfo(); });
}

void CDownloadThread::RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry,
                                bool waitMonitoring)
{
    {
        // Under the terminate mutex: a stop either came before (and the
        // engine never runs) or finds the engine and stops it.
        std::lock_guard<std::mutex> terminate(m_terminateMutex);
        if (m_isTerminate)
            return;
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_transferManagerThread = engine;
    }
    HandKeptNotices(engine);
    if (engine->Run(retry, waitMonitoring))
        engine->join();
}
