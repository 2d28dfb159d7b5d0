#include "agent/pagejob/PageJobThread.h"

#include "agent/activatejob/CommandJobEnvironment.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/http/TransferError.h"
#include "engine/job/CreateMFTTransferInfo.h"
#include "engine/job/EngineThread.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/records/TransferInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

namespace {

// How far back the watchdog places the last poll after its own ticks
// stalled (the machine slept): the page gets this long to show up again.
const boost::posix_time::seconds kStallGrace(10);

bool IsFinalOrPaused(eWebpageTransferState state)
{
    return state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL ||
           state == WEBPAGE_TRANSFER_PAUSE || state == WEBPAGE_TRANSFER_ERROR;
}

class CNoPageMonitoring : public CMonitoringOutbox {
public:
    bool InsertPropertyData(const std::string&, std::shared_ptr<CPropertyDataBase>) override { return false; }
    bool RunMftTransferThread(const std::string&) override { return false; }
    bool ExistMftTransferThread(const std::string&) override { return false; }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo>) override { return false; }
    void CanTerminateMftTransferThread(const std::string&) override {}
};

void AddText(WValue& object, const wchar_t* key, const std::wstring& text, WAllocator& allocator)
{
    object.AddMember(WValue(key, allocator), WValue(text.c_str(), allocator), allocator);
}

} // namespace

const wchar_t* WebpageTransferStateWord(eWebpageTransferState state)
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

CPageJobThread::CPageJobThread(std::shared_ptr<CTransferInfo> request,
                               CActivateTransferManagerThread* dispatcher, std::uint32_t browserCheckTime,
                               std::shared_ptr<CMonitoringOutbox> monitoring)
    : m_request(std::move(request)), m_dispatcher(dispatcher), m_browserCheckTime(browserCheckTime),
      m_monitoring(monitoring ? std::move(monitoring) : std::make_shared<CNoPageMonitoring>())
{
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
    if (thread && thread->get_id() != boost::this_thread::get_id())
        JoinEngineThread(thread);
}

// ---- thread and flags ----

bool CPageJobThread::Run()
{
    std::shared_ptr<boost::thread> previous;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        previous = m_thread;
    }
    JoinEngineThread(previous);
    Init();
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        // Running from now on, so that an erase item or a second start seen
        // before the thread is scheduled finds the job busy.
        m_running = true;
    }
    std::shared_ptr<boost::thread> thread = StartEngineThread([this] { ThreadBody(); });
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
    if (thread && thread->get_id() != boost::this_thread::get_id())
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
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_state = WEBPAGE_TRANSFER_READY;
        m_endEventSeen = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_stopRetrying = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        m_retryCounter = 0;
        m_maxTransferBytes = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_timeoutMutex);
        m_pollSeen = false;
    }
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
    bool paused = false;
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        paused = engineStep && m_pause && m_terminate;
    }
    if (!paused)
        SetFinalStateIfNone();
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
    const bool stopped = IsTerminate();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (m_endEventSeen)
        return;
    m_state = stopped ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR;
}

void CPageJobThread::PushEraseTransferThreadEvent()
{
    m_dispatcher->PushEraseTransfer(m_request);
}

// ---- page state ----

eWebpageTransferState CPageJobThread::GetTransferState()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state;
}

void CPageJobThread::SetTransferState(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = state;
}

void CPageJobThread::PublishResult(eWebpageTransferState state, const std::wstring& text)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    switch (state) {
    case WEBPAGE_TRANSFER_COMPLETE:
        m_completedResult = text;
        break;
    case WEBPAGE_TRANSFER_CANCEL:
        m_cancelResult = text;
        break;
    case WEBPAGE_TRANSFER_PAUSE:
        m_pauseResult = text;
        break;
    case WEBPAGE_TRANSFER_ERROR:
        m_errorResult = text;
        break;
    default:
        break;
    }
    m_state = state;
    m_endEventSeen = true;
}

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
    CTolvLog(m_settings).Write(LOG_LEVEL_DEBUG, text, 1);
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

void CPageJobThread::SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                                 const std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_resourceId = resourceId;
    m_resourceCode = resourceCode;
    m_customError = customError;
}

std::wstring CPageJobThread::GetStatusResourceId()
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_resourceId;
}

void CPageJobThread::SetTransferStatusId(eTRANSFER_STATUS_ID id)
{
    if (const wchar_t* text = PageStatusIdText(id))
        SetStatusId(text, L"", L"");
}

void CPageJobThread::SetStopRetrying(bool value)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_stopRetrying = value;
}

bool CPageJobThread::GetStopRetrying()
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_stopRetrying;
}

void CPageJobThread::ResetRetryCounter()
{
    std::lock_guard<std::mutex> lock(m_retryMutex);
    m_retryCounter = 0;
}

// ---- retries ----

bool CPageJobThread::TakeErrorConfirm(bool take)
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    if (!take) {
        m_errorConfirm = false;
        return false;
    }
    if (m_errorConfirm)
        return false;
    m_errorConfirm = true;
    return true;
}

void CPageJobThread::GiveUp(CTransferError& error, CTransferManagerBaseThread& engine)
{
    SetStopRetrying(!error.IsConfirm());
    SetStatusId(L"errorSocket", error.GetStatusCodeString(), error.GetTitle());
    engine.SetRetryTransfer(false);
}

bool CPageJobThread::TransferErrorConfirm(CTransferError& error)
{
    std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    if (!engine)
        return true;
    bool exhausted = false;
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        exhausted = m_retryCounter > error.GetRetryCount();
    }
    if (exhausted) {
        GiveUp(error, *engine);
        return true;
    }
    if (!error.IsConfirm()) {
        SetStopRetrying(true);
        if (!m_request->IsSkipErrorFile()) {
            GiveUp(error, *engine);
            return true;
        }
    }
    // One engine thread at a time counts an attempt; the others keep the
    // decision the counting one leaves.
    if (!TakeErrorConfirm(true))
        return true;
    {
        std::lock_guard<std::mutex> lock(m_retryMutex);
        const boost::posix_time::ptime now = CTolvClock::LocalNow();
        const std::int64_t delayMs = static_cast<std::int64_t>(error.GetRetryDelay()) * 1000;
        if (m_lastRetryTime.is_not_a_date_time() || (now - m_lastRetryTime).total_milliseconds() >= delayMs) {
            ++m_retryCounter;
            m_lastRetryTime = now;
        }
        exhausted = m_retryCounter > error.GetRetryCount();
    }
    if (m_request->IsSkipErrorFile())
        error.IsSkip(true);
    if (exhausted)
        GiveUp(error, *engine);
    else
        engine->SetRetryTransfer(true);
    TakeErrorConfirm(false);
    return true;
}

// ---- watchdog ----

void CPageJobThread::CheckTimeout()
{
    bool cancel = false;
    std::wstring line;
    {
        std::lock_guard<std::mutex> lock(m_timeoutMutex);
        const boost::posix_time::ptime now = CTolvClock::LocalNow();
        if (!m_pollSeen || m_browserCheckTime == 0) {
            m_lastStatusTime = now;
            return;
        }
        const std::int64_t limit = m_browserCheckTime;
        if (!m_lastStatusTime.is_not_a_date_time() && (now - m_lastStatusTime).total_seconds() >= limit) {
            // The ticks themselves stalled: a poll may have been missed
            // meanwhile, so the page gets a short grace, never more time
            // than its real last poll gave it.
            const boost::posix_time::ptime graced = now - kStallGrace;
            if (m_lastPollTime.is_not_a_date_time() || graced > m_lastPollTime)
                m_lastPollTime = graced;
        }
        if (!m_lastPollTime.is_not_a_date_time() && (now - m_lastPollTime).total_seconds() >= limit) {
            cancel = true;
            line = L"Webpage" + KindName() + L" CheckTimeout " +
                   Utf8ToWide(boost::posix_time::to_simple_string(m_lastPollTime)) + L"\t" +
                   Utf8ToWide(boost::posix_time::to_simple_string(now)) + L"\r\n";
        }
        m_lastStatusTime = now;
    }
    if (cancel) {
        WriteLog(line);
        PushTerminateSelf();
    }
}

// ---- the state reply ----

eWebpageTransferState CPageJobThread::GetWebpageTransferState(std::wstring& out)
{
    eWebpageTransferState state;
    std::wstring resultText;
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        state = m_state;
        if (state == WEBPAGE_TRANSFER_COMPLETE)
            resultText = m_completedResult;
        else if (state == WEBPAGE_TRANSFER_CANCEL)
            resultText = m_cancelResult;
        else if (state == WEBPAGE_TRANSFER_PAUSE)
            resultText = m_pauseResult;
        else if (state == WEBPAGE_TRANSFER_ERROR)
            resultText = m_errorResult;
    }
    {
        std::lock_guard<std::mutex> lock(m_timeoutMutex);
        m_pollSeen = false;
    }

    std::uint64_t transferBytes = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t speed = 0;
    std::int32_t fileCount = 0;
    std::int32_t completedCount = 0;
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        totalBytes = engine->GetTotalBytes();
        transferBytes = engine->GetTransferTotalBytes();
        speed = ReplySpeed(*engine, transferBytes);
        fileCount = engine->GetTotalFileCount();
        completedCount = engine->GetTransferCompletedFileCount();
        std::lock_guard<std::mutex> lock(m_retryMutex);
        if (transferBytes > m_maxTransferBytes) {
            // Progress: the retry budget counts attempts without progress.
            m_maxTransferBytes = transferBytes;
            m_retryCounter = 0;
        }
    }

    WDocument reply;
    reply.SetObject();
    WAllocator& allocator = reply.GetAllocator();
    AddText(reply, L"controlID", ControlId(), allocator);
    AddText(reply, L"transferID", Utf8ToWide(m_request->GetTransferId()), allocator);
    reply.AddMember(L"transferBytes", WValue().SetUint64(transferBytes), allocator);
    reply.AddMember(L"totalBytes", WValue().SetUint64(totalBytes), allocator);
    reply.AddMember(L"transferSpeed", WValue().SetUint64(speed), allocator);
    reply.AddMember(L"totalFileCount", WValue(fileCount), allocator);
    reply.AddMember(L"transferCompletedFileCount", WValue(completedCount), allocator);
    if (state == WEBPAGE_TRANSFER_TRANSFERRING) {
        WValue files(rapidjson::kArrayType);
        if (AddTransferringFiles(files, allocator))
            reply.AddMember(L"files", files, allocator);
    } else if (IsFinalOrPaused(state)) {
        WDocument result;
        if (!resultText.empty() && ParseJson(result, resultText)) {
            WValue files;
            const WValue& stored = JsonMember(result, L"files");
            if (!stored.IsNull())
                files.CopyFrom(stored, allocator);
            reply.AddMember(L"files", files, allocator);
        }
    }
    AddText(reply, L"transferState", WebpageTransferStateWord(state), allocator);
    AddText(reply, L"client_ip", GetLocalIP(), allocator);
    std::wstring resourceId;
    std::wstring resourceCode;
    std::wstring customError;
    bool stopRetrying = false;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        resourceId = m_resourceId;
        resourceCode = m_resourceCode;
        customError = m_customError;
        stopRetrying = m_stopRetrying;
    }
    AddListProgress(reply, allocator, resourceId);
    AddText(reply, L"resourceID", resourceId, allocator);
    AddText(reply, L"resourceCode", resourceCode, allocator);
    if (customError.empty())
        reply.AddMember(L"customError", WValue(), allocator);
    else
        AddText(reply, L"customError", customError, allocator);
    reply.AddMember(L"stopRetrying", WValue(stopRetrying), allocator);
    out = WriteJson(reply);

    {
        std::lock_guard<std::mutex> lock(m_timeoutMutex);
        m_lastPollTime = CTolvClock::LocalNow();
        m_pollSeen = true;
    }
    AfterStateReply(state);
    return state;
}
