#include "engine/commandjob/TransferJobCore.h"

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/records/TransferInfo.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>

void SetRequestResume(CTransferInfo& request, bool resume)
{
    request.SetResume(resume);
}

void SetRequestRetry(CTransferInfo& request, bool retry)
{
    request.IsRetryTransfer(retry);
}

CTransferJobCore::CTransferJobCore(std::shared_ptr<CTransferInfo> request, std::unique_ptr<CJobRows> rows,
                                   CommandJobServices services, TransferJobRules rules)
    : m_request(std::move(request)), m_insertId(rows->InsertId()), m_rows(std::move(rows)),
      m_services(std::move(services)), m_rules(rules)
{
    // Whoever makes the job composes it with every service (the agent's
    // factory makes none without them): one left out is reported here.
    ServicesComplete(m_services, "transfer job " + (m_request ? m_request->GetTransferId() : std::string()));
}

CTransferJobCore::~CTransferJobCore()
{
    // The owner joined the thread before it let the job go, or the last
    // reference is the job's own thread in its last step: a handle that is
    // still joinable is let go, never joined.
    std::lock_guard<std::mutex> lock(m_threadMutex);
    if (m_thread && m_thread->joinable())
        m_thread->detach();
}

// ---- control ----

bool CTransferJobCore::StartRun()
{
    std::shared_ptr<void> hold = HoldJob();
    if (m_rules.threadHoldsJob && !hold) {
        LogErrorLine(JobName() + "\ta job not owned by a shared pointer cannot run");
        return false;
    }
    Init();
    // Running from here on, so that a cancel that arrives before the thread
    // is scheduled is left to the thread rather than erasing the job twice.
    SetRunning(true);
    // The handle keeps the thread's body, and with it the share, until the
    // handle goes: the body lets go of the job when it ends, or job and
    // handle would keep each other (and the unjoined thread) for good.
    std::shared_ptr<boost::thread> thread = StartEngineThread("command-job", [this, hold]() mutable {
        Entry();
        hold.reset();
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

void CTransferJobCore::JoinRun()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        thread = m_thread;
    }
    JoinEngineThread(thread);
}

void CTransferJobCore::StopRun(bool pause, bool terminateByCommand, bool stopRetry)
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    m_pause = pause;
    m_terminate = true;
    m_terminateByCommand = terminateByCommand;
    if (!StopHandedRun(pause, terminateByCommand, stopRetry))
        StopHere(pause, terminateByCommand, stopRetry);
    // A run held by its start report goes on to its stop.
    m_reports.Notify();
    m_services.monitoring->CanTerminateMftTransferThread(m_request->GetTransferId());
}

void CTransferJobCore::StopHere(bool pause, bool terminateByCommand, bool stopRetry)
{
    if (stopRetry)
        StoreNeverRetry(m_request);
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine && !m_rules.idleCancelWithoutEngine)
        return; // the thread sees the flag at its next check
    if (Running()) {
        // Without an engine yet the thread sees the flag at its next check.
        if (engine)
            engine->Terminate(pause);
    } else if (terminateByCommand) {
        // Idle (paused or ended): nothing runs that would report the
        // cancel, so the job does it and goes.
        PushYelCancel();
        SendEraseTransferThreadEvent();
    }
}

void CTransferJobCore::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    m_running = running;
}

bool CTransferJobCore::Running()
{
    std::lock_guard<std::mutex> lock(m_runningMutex);
    return m_running;
}

bool CTransferJobCore::Paused()
{
    std::lock_guard<std::mutex> flags(m_flagMutex);
    if (m_rules.pausedByStopRequest)
        return m_pause;
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    return engine && engine->IsPause();
}

bool CTransferJobCore::IsRetryTransfer()
{
    if (m_request->GetRetryTransferCount() > 0)
        m_request->IsRetryTransfer(true);
    return m_request->IsRetryTransfer();
}

std::string CTransferJobCore::GetTransferId() const
{
    return m_request->GetTransferId();
}

std::shared_ptr<CTransferManagerBaseThread> CTransferJobCore::GetEngine()
{
    std::lock_guard<std::mutex> lock(m_engineMutex);
    return m_engine;
}

RunEnd CTransferJobCore::ReportedRunEnd(const std::wstring& action)
{
    if (action == L"transferCancel")
        return RunEnd::Cancelled();
    if (action != L"transferError")
        return RunEnd();
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    std::optional<RunFailure> failure = engine ? engine->GetRunFailure() : std::nullopt;
    if (!failure && m_fileInfoList)
        failure = FirstFailedFileOf(*m_fileInfoList);
    return RunEnd::Failed(failure ? *failure : RunFailure());
}

// ---- the run ----

void CTransferJobCore::Init()
{
    if (!m_rules.settingsOnJobThread)
        MakePropertyData();
    m_retries.Reset();
    std::lock_guard<std::mutex> flags(m_flagMutex);
    m_terminate = false;
    m_pause = false;
    if (m_rules.forgetEngineAtStart) {
        // A new run makes its own engine and fills the settings again: the
        // paused engine of the last run, which shares them, must not answer
        // for the job meanwhile.
        std::lock_guard<std::mutex> lock(m_engineMutex);
        m_engine.reset();
    }
}

void CTransferJobCore::WriteDebugLog(const std::string& text)
{
    CTolvLog(m_propertyData, false).Write(LOG_LEVEL_DEBUG, text, LOG_FLAG_TIME);
}

void CTransferJobCore::Entry()
{
    SetRunning(true);
    if (IsTerminate())
        return EndRun();
    if (m_rules.settingsOnJobThread)
        MakePropertyData();
    if (!BeginRun())
        return;
    const std::string name = JobName();
    WriteDebugLog(name + "::Entry start\r\n");
    if (IsTerminate())
        return EndRun();
    OpenStores();
    if (!BuildFileList()) {
        SetRunning(false);
        WriteDebugLog(name + " MakeFileList Failed\r\n");
        SendEraseTransferThreadEvent();
        return;
    }
    WriteDebugLog(name + " " + EngineName() + " Start\r\n");
    RunTransfer();
    WriteDebugLog(name + " " + EngineName() + " End\r\n");
    EndRun();
}

void CTransferJobCore::EndRun()
{
    SetRunning(false);
    if (Paused()) {
        // Kept paused by the owner; the retry scheduler must not start it on
        // its own meanwhile.
        m_request->IsStopRetry(true);
        InsertTransferInfoDB();
        DeliverResult(eJobResult::Pause);
        return;
    }
    // The last touch of the job: the owner may drop it at once.
    SendEraseTransferThreadEvent();
}

bool CTransferJobCore::PrepareEngineRun(bool& retry)
{
    if (IsTerminate())
        return false;
    m_request->InitTransferTime();
    m_propertyData->SetTransferStartTime(m_request->GetFirstTransferTime());
    InsertTransferInfoDB();
    retry = IsRetryTransfer();
    if (IsTerminate())
        return false;
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() && m_request->UseDb()) {
        m_services.monitoring->InsertPropertyData(transferId, m_propertyData);
        m_services.monitoring->RunMftTransferThread(transferId);
    }
    return true;
}

bool CTransferJobCore::InstallEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine)
{
    // A stop that came after the last check either sees this engine or is
    // seen here.
    std::lock_guard<std::mutex> flags(m_flagMutex);
    if (m_terminate)
        return false;
    std::lock_guard<std::mutex> lock(m_engineMutex);
    m_engine = engine;
    return true;
}

void CTransferJobCore::RunEngine(const std::shared_ptr<CTransferManagerBaseThread>& engine, bool retry,
                                 bool waitMonitoring)
{
    if (!InstallEngine(engine))
        return;
    if (engine->Run(retry, waitMonitoring))
        engine->join();
}

bool CTransferJobCore::TransferErrorConfirm(CTransferError& error)
{
    return m_retries.Confirm(error, GetEngine(), m_request);
}

bool CTransferJobCore::ExcludeFile(const std::wstring&, const std::wstring&, const std::wstring&,
                                   const std::wstring&, std::uint64_t, std::int64_t, bool, std::wstring&)
{
    return false;
}

// ---- stored request, rows and monitoring ----

void CTransferJobCore::InsertTransferInfoDB()
{
    StoreRequest(m_request);
}

bool CTransferJobCore::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    return m_rows->InsertFile(file);
}

bool CTransferJobCore::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    return m_rows->InsertSlices(file);
}

bool CTransferJobCore::InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
{
    return m_rows->InsertSlice(file, slice);
}

std::shared_ptr<CFileSlice> CTransferJobCore::LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                                std::uint64_t offset)
{
    return m_rows->LoadSlice(file, offset);
}

bool CTransferJobCore::InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record)
{
    if (!m_request->UseDb())
        return true;
    const std::string transferId = m_request->GetTransferId();
    CMonitoringOutbox& outbox = *m_services.monitoring;
    if ((!m_rules.monitoringOnlyWithServer || !m_request->GetMonitorServer().empty()) &&
        !outbox.ExistMftTransferThread(transferId)) {
        outbox.InsertPropertyData(transferId, m_propertyData);
        outbox.RunMftTransferThread(transferId);
    }
    return outbox.PushMftTransferInfo(std::move(record));
}

void CTransferJobCore::PushYelCancel()
{
    if (!m_propertyData)
        MakePropertyData();
    auto record = std::make_shared<CMFTTransferStatusInfo>(IsUploadJob(), m_propertyData->IsYelVersion2());
    record->SetAction(MFT_ACTION_TRANSFER_STATUS_CANCEL);
    record->SetTransferStatus(TRANSFER_STATE_CANCEL);
    // The request's id: a job made only to file this report never ran, so
    // its settings need not carry the id yet.
    record->SetTransferId(m_request->GetTransferId());
    record->CreateString();
    InsertMftInfoDB(record);
}

// ---- walks and reports ----

void CTransferJobCore::WalkFiles(const std::shared_ptr<CFileInfoList>& fileList,
                                 const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    WalkFileRecords(
        m_rows->Count(),
        [this](std::int32_t start, std::int32_t count) { return m_rows->Load(start, count); }, fileList,
        visit);
}

bool CTransferJobCore::EngineOwner::Takes(JobOwnerSlot slot) const
{
    switch (slot) {
    case JobOwnerSlot::TransferErrorConfirm:
    case JobOwnerSlot::InsertFileSlicesDB:
    case JobOwnerSlot::InsertFileSliceDB:
    case JobOwnerSlot::PushMftInfo:
        return true;
    default:
        return false;
    }
}

void CTransferJobCore::SendStartReport()
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty())
        return;
    // Made once: a start report names no file, so no try would make another.
    m_reports.Send({m_propertyData, url, L"Callback TransferStart\t",
                    MakeTransferResultQuery(L"transferStart", m_fileInfoList, false)},
                   std::chrono::seconds(std::max<std::int32_t>(m_propertyData->GetSocketTimeoutSecond(), 0)),
                   [this] { return IsTerminate(); });
}

void CTransferJobCore::SendCancelReport(const std::shared_ptr<CFileInfoList>& fileList)
{
    // A cancel that is not its owner's is the agent's own stop, which a
    // receiver that fails must not hold up for the report's paced tries.
    SendResultReport(L"transferCancel", L"Callback TransferCancel\t", fileList, true,
                     !IsTerminateByCommand());
}

void CTransferJobCore::SendResultReport(const std::wstring& action, const std::wstring& logPrefix,
                                        const std::shared_ptr<CFileInfoList>& fileList, bool withFiles,
                                        bool oneTry)
{
    const std::wstring url = GetCallbackUrl();
    if (url.empty())
        return;
    // Made once: the run has ended, so its records no longer change.
    m_reports.Send(
        {m_propertyData, url, logPrefix, MakeTransferResultQuery(action, fileList, withFiles), oneTry},
        std::nullopt, nullptr);
}

void CTransferJobCore::EndFailedRun()
{
    m_request->SetLastTransferTime(CTolvClock::LocalNow());
    InsertTransferInfoDB();
    // Delivered before the cancel item, whose handling asks for it.
    DeliverResult(eJobResult::Error);
    SendTermainteEvent();
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    m_services.logUpload->InsertLogInfo(m_request->GetTransferId(), m_request->GetSendLogUrl(),
                                        engine ? engine->GetLogPath() : std::wstring());
}
