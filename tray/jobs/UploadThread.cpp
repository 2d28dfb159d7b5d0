#include "tray/jobs/UploadThread.h"

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "engine/records/TransferInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "tray/transfer/TransferManager.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

namespace {

// A retry count that the retry scheduler never starts again.
constexpr std::int32_t kNeverRetry = 999999;

void DebugLine(const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& text)
{
    CTolvLog(settings, false).Write(LOG_LEVEL_DEBUG, text, 1);
}

} // namespace

CUploadThread::CUploadThread(std::shared_ptr<CTransferInfo> request, std::wstring agentPath, std::wstring sqlitePath)
    : m_requestParams(request ? request->GetRequestParamse() : std::wstring()),
      m_transferInfo(std::move(request)),
      m_agentPath(std::move(agentPath)),
      m_sqlitePath(std::move(sqlitePath)),
      m_insertId(CreateUUIDString())
{
}

CUploadThread::~CUploadThread()
{
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine())
        if (IsRunning())
            engine->Terminate(false);
    const std::string transferId = m_transferInfo->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseUploadFileInfoTable(transferId);
    db->CloseUploadFileSliceTable(transferId);
    db->DeleteVirtualFileInfoFile(transferId);
    const std::string scheduleId = m_transferInfo->GetScheduleId();
    if (!scheduleId.empty() && !CRealTimeScheduleManager::Instance()->ExistThread(scheduleId))
        CFileDBManager::Instance()->CloseFileTable(scheduleId);
    // The last reference may go on the job's own thread (it holds one until
    // Entry returns): the handle is let go, never joined.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

// ---- control ----

bool CUploadThread::Run()
{
    std::shared_ptr<CUploadThread> self = weak_from_this().lock();
    if (!self) {
        CTolvLog().Write(LOG_LEVEL_ERROR, L"CUploadThread\ta job not owned by a shared pointer cannot run\r\n", 1);
        return false;
    }
    Init();
    // The handle keeps the thread's body, and with it this share, until the
    // handle goes: the body lets go of the job when it ends, or job and
    // handle would keep each other (and the unjoined thread) for good.
    std::shared_ptr<boost::thread> thread = StartEngineThread([self]() mutable {
        self->Entry();
        self.reset();
    });
    if (!thread)
        return false;
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // A resume starts only after the previous run cleared its running flag.
    if (m_thread && m_thread->joinable())
        m_thread->detach();
    m_thread = std::move(thread);
    return true;
}

void CUploadThread::join()
{
    // Whenever the thread can be joined and is not the caller: the thread's
    // last steps (the pause report, the erase item) come after the running
    // flag is cleared.
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = m_thread;
    }
    JoinEngineThread(thread);
}

void CUploadThread::Terminate(bool pause, bool terminateByCommand, bool stopRetry)
{
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    m_isTerminate = true;
    m_isTerminateByCommand = terminateByCommand;
    if (stopRetry) {
        m_transferInfo->SetRetryTransferCount(kNeverRetry);
        m_transferInfo->IsStopRetry(true);
        InsertTransferInfoDB();
    }
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return;
    if (IsRunning()) {
        engine->Terminate(pause);
    } else if (terminateByCommand) {
        // Idle and paused: nothing runs that would report the cancel.
        PushYelCancel();
        SendEraseTransferThreadEvent();
    }
}

bool CUploadThread::IsTerminate()
{
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    return m_isTerminate;
}

void CUploadThread::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    m_isRunning = running;
}

bool CUploadThread::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_isRunning;
}

bool CUploadThread::IsPause()
{
    std::lock_guard<std::mutex> lock(m_terminateMutex);
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    return engine && engine->IsPause();
}

void CUploadThread::IsResume(bool resume)
{
    m_transferInfo->SetResume(resume);
}

void CUploadThread::IsRetryTransfer(bool retry)
{
    if (m_transferInfo)
        m_transferInfo->IsRetryTransfer(retry);
}

bool CUploadThread::IsRetryTransfer()
{
    if (m_transferInfo->GetRetryTransferCount() > 0)
        m_transferInfo->IsRetryTransfer(true);
    return m_transferInfo->IsRetryTransfer();
}

std::shared_ptr<CTransferBaseInfo> CUploadThread::GetTransferInfo()
{
    return m_transferInfo;
}

void CUploadThread::SendEraseTransferThreadEvent()
{
    if (std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_transferInfo);
}

bool CUploadThread::SetTransferErrorConfirm(bool value)
{
    std::lock_guard<std::mutex> lock(m_errorConfirmMutex);
    if (!value) {
        m_isTransferErrorConfirm = false;
        return false;
    }
    if (m_isTransferErrorConfirm)
        return false;
    m_isTransferErrorConfirm = true;
    return true;
}

std::shared_ptr<CTransferManagerBaseThread> CUploadThread::GetEngine()
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_transferManagerThread;
}

std::int32_t CUploadThread::GetRetryCount()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    return m_retryCount;
}

// ---- the run ----

void CUploadThread::Init()
{
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        m_retryCount = 0;
    }
    SetTransferErrorConfirm(false);
    SetRunning(false);
    {
        std::lock_guard<std::mutex> lock(m_terminateMutex);
        m_isTerminate = false;
        // A new run makes its own engine and fills the settings again: the
        // paused engine of the last run, which shares them, must not answer
        // for the job meanwhile.
        std::lock_guard<std::mutex> engine(m_engineMutex);
        m_transferManagerThread.reset();
    }
    m_archive.Reset();
}

void CUploadThread::Entry()
{
    SetRunning(true);
    if (IsTerminate()) {
        SetRunning(false);
        SendEraseTransferThreadEvent();
        return;
    }
    MakePropertyData();
    DebugLine(m_propertyData, L"CUploadThread::Entry start\r\n");
    if (IsTerminate()) {
        SetRunning(false);
        SendEraseTransferThreadEvent();
        return;
    }
    const std::string transferId = m_transferInfo->GetTransferId();
    const std::string scheduleId = m_transferInfo->GetScheduleId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateUploadFileInfoTable(transferId);
    db->CreateUploadFileSliceTable(transferId);
    if (!scheduleId.empty())
        CFileDBManager::Instance()->CreateFileTable(scheduleId);
    if (m_transferInfo->IsNewRelayTransfer())
        db->CreateSendRelayFileSliceTable(transferId);
    if (!m_transferInfo->GetLastFolderMonitoringUrl().empty())
        db->CreateLastFolderTable(transferId);

    static const WValue kNoFiles;
    const WValue* files = m_transferInfo->GetFiles();
    if (!MakeFileList(files ? *files : kNoFiles, true)) {
        SetRunning(false);
        DebugLine(m_propertyData, L"CUploadThread MakeFileList Failed\r\n");
        SendEraseTransferThreadEvent();
        return;
    }
    // The packing has finished with its per-entry lists.
    m_archive.Reset();
    DebugLine(m_propertyData, L"CUploadThread CUploadManagerThread Start\r\n");
    ExecuteTransferThread(true);
    DebugLine(m_propertyData, L"CUploadThread CUploadManagerThread End\r\n");
    SetRunning(false);
    if (IsPause()) {
        m_transferInfo->IsStopRetry(true);
        InsertTransferInfoDB();
        CTransferResultDelivery().PauseInfoDelivery(m_transferInfo->GetTransferInfoType(), transferId);
        return;
    }
    SendEraseTransferThreadEvent();
}

void CUploadThread::ExecuteTransferThread(bool waitMft)
{
    if (IsTerminate())
        return;
    const std::string transferId = m_transferInfo->GetTransferId();
    m_transferInfo->IsSentFileInfoList(
        m_transferInfo->UseDb() ? CTransferInfoDBManager::Instance()->IsSentFileInfoList(transferId) : false);
    m_transferInfo->InitTransferTime();
    m_propertyData->SetTransferStartTime(m_transferInfo->GetFirstTransferTime());
    InsertTransferInfoDB();
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    if (!m_transferInfo->GetMonitorServer().empty() && m_transferInfo->UseDb())
        if (std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
            manager->InsertPropertyData(transferId, m_propertyData, false);

    std::shared_ptr<CTransferManagerBaseThread> engine;
    if (m_transferInfo->IsMergeTransfer()) {
        // One merge record stands for the whole transfer, named after its id.
        auto record = std::make_shared<CMergeUploadFileInfo>();
        record->SetURL(m_transferInfo->GetTransferServer());
        record->SetUniqueId(transferId);
        record->SetUniqueFileName(transferId);
        record->SetFilePath(Utf8ToWide(transferId));
        record->SetFileName(Utf8ToWide(transferId));
        record->IsSliceTransfer(m_transferInfo->IsSliceTransfer());
        engine = std::make_shared<CMergeUploadManagerThread>(record, m_propertyData, m_fileInfoList,
                                                             m_additionFileInfoQueue,
                                                             m_propertyData->GetSpeedCheckData(),
                                                             std::make_shared<CStringTable>());
    } else {
        engine = std::make_shared<CUploadManagerThread>(m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
                                                        m_propertyData->GetSpeedCheckData(),
                                                        std::make_shared<CStringTable>());
    }
    WireEngine(*engine);
    RunEngine(engine, retry, waitMft);
}

void CUploadThread::WireEngine(CTransferManagerBaseThread& engine)
{
    const std::shared_ptr<CFileInfoList> fileList = m_fileInfoList;
    engine.SetTransferStartCallback([this] { return TransferStart(); });
    engine.SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine.SetTransferCompletedCallback([this, fileList] { TransferCompleted(fileList); });
    engine.SetTransferErrorCallback([this, fileList] { TransferError(fileList); });
    engine.SetTransferCancelCallback([this, fileList] { TransferCancel(fileList); });
    engine.SetFileTransferCompletedCallback([this](std::shared_ptr<CFileInfo> file) { FileTransferCompleted(file); });
    engine.SetTransferStatusCallback([this](CTransferStatus* status) { TransferStatus(status); });
    engine.SetInsertFileInfoDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileInfoDB(file); });
    engine.SetInsertFileSlicesDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileSlicesDB(file); });
    engine.SetInsertFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
        return InsertFileSliceDB(file, slice);
    });
    engine.SetLoadFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::uint64_t offset) {
        return LoadFromFileSlice(file, offset);
    });
    engine.SetInsertCompletedFileSliceDBCallback(
        [this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
            return InsertSendRelayFileSliceDB(file, slice);
        });
    engine.SetPushMftInfoCallback([this](std::shared_ptr<CMFTTransferInfo> record) { return InsertMftInfoDB(record); });
    engine.SetWaitMftCompletedCallback([this] { WaitMftCompleted(); });
    engine.SetStartRelayDownloadCallback([this] { SendStartRelayDownload(); });
    engine.SetTransferCompletedFileInfoCallback([this] { return GetTransferCompletedFileInfo(); });
}

bool CUploadThread::InstallEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine)
{
    // A stop that came after the last check either sees this engine or is
    // seen here.
    std::lock_guard<std::mutex> stop(m_terminateMutex);
    if (m_isTerminate)
        return false;
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_transferManagerThread = engine;
    return true;
}

void CUploadThread::RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry, bool waitMft)
{
    if (!InstallEngine(engine))
        return;
    if (engine->Run(retry, waitMft))
        engine->join();
}

void CUploadThread::CountRetry(std::int64_t delaySeconds)
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    const boost::posix_time::ptime now = CTolvClock::LocalNow();
    if (m_lastRetryTime.is_not_a_date_time() ||
        (now - m_lastRetryTime).total_milliseconds() >= delaySeconds * 1000) {
        ++m_retryCount;
        m_lastRetryTime = now;
    }
}

void CUploadThread::ResetRetryCount()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    m_retryCount = 0;
}

bool CUploadThread::TransferErrorConfirm(CTransferError& error)
{
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (GetRetryCount() > error.GetRetryCount() || !error.IsConfirm()) {
        if (error.IsStopRetryTransfer()) {
            m_transferInfo->SetRetryTransferCount(kNeverRetry);
            m_transferInfo->IsStopRetry(true);
            InsertTransferInfoDB();
        }
        if (engine)
            engine->SetRetryTransfer(false);
        return true;
    }
    // Another thread answers; the engine waits for that answer.
    if (!SetTransferErrorConfirm(true))
        return false;
    CountRetry(error.GetRetryDelay());
    if (engine)
        engine->SetRetryTransfer(true);
    SetTransferErrorConfirm(false);
    return true;
}

std::wstring CUploadThread::GetCallbackUrl()
{
    return JoinCallbackUrl(m_transferInfo->GetCallbackUrl(), CTolvagentConfig::Instance()->GetOriginCallbackUrl());
}

void CUploadThread::PushYelCancel()
{
    if (!m_propertyData)
        MakePropertyData();
    auto record = std::make_shared<CMFTTransferStatusInfo>(true, m_propertyData->IsYelVersion2());
    record->SetAction(MFT_ACTION_TRANSFER_STATUS_CANCEL);
    record->SetTransferStatus(TRANSFER_STATE_CANCEL);
    record->SetTransferId(m_propertyData->GetTransferId());
    record->CreateString();
    InsertMftInfoDB(record);
}
