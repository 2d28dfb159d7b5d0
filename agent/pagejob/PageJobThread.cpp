#include "agent/pagejob/PageJobThread.h"

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/util/Clock.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "engine/commandjob/CommandJobServices.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/CreateMFTTransferInfo.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/records/TransferInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

CPageJobThread::CPageJobThread(std::shared_ptr<CTransferInfo> request,
                               CActivateTransferManagerThread* dispatcher, std::uint32_t browserCheckTime,
                               std::shared_ptr<CMonitoringOutbox> monitoring)
    : m_request(std::move(request)), m_dispatcher(dispatcher), m_monitoring(std::move(monitoring)),
      m_watchdog(std::chrono::seconds(browserCheckTime), false)
{
    NeighbourCheck("page job " + (m_request ? m_request->GetTransferId() : std::string()))
        .Require(m_monitoring, "monitoring outbox")
        .Complete();
}

std::int64_t CPageJobThread::RequesterUid() const
{
    return m_request ? m_request->GetRequesterUid() : -1;
}

CPageJobThread::~CPageJobThread()
{
    // The dispatcher joins before it drops a job; a job dropped otherwise
    // (never run, or a test) must not leave its thread behind.
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        thread = m_thread;
    }
    JoinThread(thread);
}

// ---- thread and flags ----

bool CPageJobThread::Run()
{
    std::shared_ptr<boost::thread> previous;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        previous = m_thread;
    }
    JoinThread(previous);
    Init();
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        // Running from now on, so that an erase item or a second start seen
        // before the thread is scheduled finds the job busy.
        m_running = true;
    }
    std::shared_ptr<boost::thread> thread = StartEngineThread("page-job", [this] { ThreadBody(); });
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    m_thread = thread;
    if (!thread)
        m_running = false;
    return thread != nullptr;
}

void CPageJobThread::ThreadBody()
{
    Entry();
}

void CPageJobThread::join()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        thread = m_thread;
    }
    JoinThread(thread);
}

// The dispatcher's erase and a page's final state poll may join the same
// thread at once; a thread object joined from two threads together is torn
// down under the second one's wait.
void CPageJobThread::JoinThread(const std::shared_ptr<boost::thread>& thread)
{
    if (!thread || thread->get_id() == boost::this_thread::get_id())
        return;
    std::lock_guard<std::mutex> lock(m_joinMutex);
    JoinEngineThread(thread);
}

void CPageJobThread::Init()
{
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        m_pause = false;
        m_terminate = false;
        m_errorConfirm = false;
        m_engine.reset();
    }
    m_page.Reset();
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        m_retryCounter = 0;
        m_maxTransferBytes = 0;
    }
    m_watchdog.Forget();
    std::lock_guard<std::mutex> lock(m_eraseMutex);
    m_finalStateRead = false;
    m_eraseEventSeen = false;
}

void CPageJobThread::Terminate(bool pause, bool terminateByCommand, bool stopRetry)
{
    (void)terminateByCommand;
    (void)stopRetry;
    std::shared_ptr<CTransferManagerBaseThread> engine;
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        m_terminate = true;
        m_pause = pause;
        engine = m_engine;
        running = m_running;
    }
    StopWaits();
    if (engine && running)
        engine->Terminate(pause);
}

bool CPageJobThread::IsPause()
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_pause;
}

bool CPageJobThread::IsRunning()
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_running;
}

void CPageJobThread::IsResume(bool value)
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    m_resume = value;
}

bool CPageJobThread::IsResumeRun()
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_resume;
}

bool CPageJobThread::IsTerminate()
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_terminate;
}

void CPageJobThread::SetRunning(bool running)
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    m_running = running;
}

bool CPageJobThread::InstallEngine(std::shared_ptr<CTransferManagerBaseThread> engine)
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    if (m_terminate)
        return false;
    m_engine = std::move(engine);
    return true;
}

std::shared_ptr<CTransferManagerBaseThread> CPageJobThread::GetEngine()
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_engine;
}

void CPageJobThread::EndRun(bool engineStep)
{
    CloseRunStores();
    bool paused = false;
    std::shared_ptr<CTransferManagerBaseThread> engine;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        paused = engineStep && m_pause && m_terminate;
        engine = m_engine;
    }
    // The engine stays for the state replies, which write no line to its log.
    if (engine)
        engine->CloseLogFiles();
    if (!paused) {
        RemoveOwnFiles();
        SetFinalStateIfNone();
    }
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        m_running = false;
    }
    // From here on the dispatcher may drop the job at any moment: nothing
    // of the job is touched after the item is appended.
    if (!paused)
        PushEraseTransferThreadEvent();
}

void CPageJobThread::SetFinalStateIfNone()
{
    m_page.SetStateIfNoEnd(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
}

RunEnd CPageJobThread::EndRunStatus(eWebpageTransferState state)
{
    return EndPageRun(m_page, state, GetEngine().get(), m_fileList.get());
}

void CPageJobThread::PushEraseTransferThreadEvent()
{
    m_dispatcher->PushEraseTransfer(m_request);
}

// ---- page state ----

void CPageJobThread::TrayTransferCompleted(const std::wstring&)
{
    SetTransferState(WEBPAGE_TRANSFER_COMPLETE);
}

void CPageJobThread::TrayTransferCancel(const std::wstring&)
{
    SetTransferState(WEBPAGE_TRANSFER_CANCEL);
}

void CPageJobThread::TrayTransferError(const std::wstring&)
{
    SetTransferState(WEBPAGE_TRANSFER_ERROR);
}

void CPageJobThread::WriteLog(const std::wstring& text)
{
    CTolvLog(m_settings).Write(LOG_LEVEL_DEBUG, text, LOG_FLAG_TIME);
}

bool CPageJobThread::SetEnableEraseTransferThread(bool value)
{
    bool both = false;
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_finalStateRead = value;
        both = value && m_eraseEventSeen;
    }
    if (both)
        HandshakeCompleted();
    return both;
}

bool CPageJobThread::SetCheckEraseThreadEvent(bool value)
{
    bool both = false;
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_eraseEventSeen = value;
        both = value && m_finalStateRead;
    }
    if (both)
        HandshakeCompleted();
    return both;
}

bool CPageJobThread::CheckEraseThreadEvent()
{
    std::lock_guard<std::mutex> lock(m_eraseMutex);
    return m_eraseEventSeen;
}

// ---- monitoring reports ----

void CPageJobThread::StartMonitoringSender()
{
    if (m_request->GetMonitorServer().empty() || !m_request->UseDb())
        return;
    const std::string transferId = m_request->GetTransferId();
    m_monitoring->InsertPropertyData(transferId, m_settings);
    m_monitoring->RunMftTransferThread(transferId);
}

bool CPageJobThread::InsertMftInfoDB(std::shared_ptr<CMFTTransferInfo> record)
{
    const std::string transferId = m_request->GetTransferId();
    if (!m_request->GetMonitorServer().empty() && m_request->UseDb() &&
        !m_monitoring->ExistMftTransferThread(transferId)) {
        m_monitoring->InsertPropertyData(transferId, m_settings);
        m_monitoring->RunMftTransferThread(transferId);
    }
    if (!m_request->UseDb())
        return true;
    return m_monitoring->PushMftTransferInfo(std::move(record));
}

void CPageJobThread::CreateTransferCancelMftInfo()
{
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine || !m_settings || m_request->GetMonitorServer().empty() || !m_request->UseDb())
        return;
    StartMonitoringSender();
    CCreateMFTTransferInfo reports(m_settings, KindName() == L"Upload");
    reports.SetPushMftInfoCallback(
        [this](std::shared_ptr<CMFTTransferInfo> record) { return InsertMftInfoDB(record); });
    // The paused engine's counters: its run has ended, nothing moves them.
    reports.PushTransferStatus(TRANSFER_STATE_CANCEL, m_settings->GetServerHost(), m_settings->GetServerId(),
                               m_settings->GetServerGroupId(), engine->GetTransferStatus(), CTransferError());
}

// ---- status texts ----

void CPageJobThread::ResetRetryCounter()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    m_retryCounter = 0;
}

// ---- retries ----

bool CPageJobThread::ClaimConfirmation(bool claim)
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    if (!claim) {
        m_errorConfirm = false;
        return false;
    }
    if (m_errorConfirm)
        return false;
    m_errorConfirm = true;
    return true;
}

std::int32_t CPageJobThread::RetriesCounted()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    return m_retryCounter;
}

void CPageJobThread::CountRetryAfter(std::int64_t delaySeconds)
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
    if (!m_lastRetryTime || now - *m_lastRetryTime >= std::chrono::seconds(delaySeconds)) {
        ++m_retryCounter;
        m_lastRetryTime = now;
    }
}

bool CPageJobThread::TransferErrorConfirm(CTransferError& error)
{
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return true;
    PageRetryRules rules;
    rules.giveUpWhenCountedOut = true;
    return ConfirmPageError(error, engine.get(), m_request->IsSkipErrorFile(), m_page, *this, rules);
}

// ---- watchdog ----

void CPageJobThread::CheckTimeout()
{
    boost::posix_time::ptime lastPoll;
    // Monotonic: a change of the wall clock (a time zone, a correction
    // after a suspend) neither cancels a job nor keeps one alive.
    if (!m_watchdog.Expired(CTolvClock::SteadyNow(), lastPoll))
        return;
    WriteLog(CPageWatchdog::TimeoutLine(L"Webpage" + KindName(), lastPoll));
    PushTerminateSelf();
}

// ---- the state reply ----

eWebpageTransferState CPageJobThread::GetWebpageTransferState(std::wstring& out)
{
    return ReplyState([&](const PageReplyProgress& progress, const PageReplyParts& parts) {
        return m_page.StateReply(progress, parts, out);
    });
}

eWebpageTransferState CPageJobThread::GetWebpageTransferStateUtf8(PageStateText& out)
{
    return ReplyState([&](const PageReplyProgress& progress, const PageReplyParts& parts) {
        return m_page.StateReply(progress, parts, out);
    });
}

eWebpageTransferState CPageJobThread::ReplyState(
    const std::function<eWebpageTransferState(const PageReplyProgress&, const PageReplyParts&)>& writeReply)
{
    m_watchdog.Forget();
    PageReplyProgress progress;
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        progress.totalBytes = engine->GetTotalBytes();
        progress.transferBytes = engine->GetTransferTotalBytes();
        progress.speed = ReplySpeed(*engine, progress.transferBytes);
        progress.fileCount = engine->GetTotalFileCount();
        progress.completedCount = engine->GetTransferCompletedFileCount();
        std::lock_guard<std::mutex> lock(m_retryMutex);
        if (progress.transferBytes > m_maxTransferBytes) {
            // Progress: the retry budget counts attempts without progress.
            m_maxTransferBytes = progress.transferBytes;
            m_retryCounter = 0;
        }
    }
    PageReplyParts parts;
    parts.controlId = ControlId();
    parts.transferId = m_request->GetTransferId();
    parts.transferringFiles = [this](WValue& files, WAllocator& allocator) {
        return AddTransferringFiles(files, allocator);
    };
    parts.listProgress = [this](WValue& reply, WAllocator& allocator, const std::wstring& resourceId) {
        AddListProgress(reply, allocator, resourceId);
    };
    const eWebpageTransferState state = writeReply(progress, parts);
    m_watchdog.Polled(CTolvClock::SteadyNow(), CTolvClock::LocalNow());
    AfterStateReply(state);
    return state;
}
