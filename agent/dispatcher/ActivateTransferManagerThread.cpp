#include "agent/dispatcher/ActivateTransferManagerThread.h"

#include "common/log/TolvLog.h"
#include "common/system/ProcessMemory.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/job/EngineThread.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <limits>
#include <optional>

namespace {

void LogDispatcher(const std::string& text)
{
    LogErrorLine("CActivateTransferManagerThread\t" + text);
}

// Whether the item's actor (its record's requester uid) may act on the
// transfer that requesterUid asked for; an item refused here is logged and
// changes nothing.
bool ItemMayActOn(const CTransferBaseInfo& request, std::int64_t requesterUid, const char* what)
{
    if (TransferActor::OfRecord(request.GetRequesterUid()).MayActOn(requesterUid))
        return true;
    LogDispatcher(std::string(what) + " of " + LogExcerpt(request.GetTransferId()) + " by user " +
                  std::to_string(request.GetRequesterUid()) + " refused: another user's transfer");
    return false;
}

} // namespace

CActivateTransferManagerThread::CActivateTransferManagerThread()
    : CActivateTransferManagerThread(InstalledDispatcherEnvironment())
{
}

CActivateTransferManagerThread::CActivateTransferManagerThread(DispatcherEnvironment environment)
    : m_environment(std::move(environment))
{
    // Composed without a neighbour (reported): no item is handled, so no job
    // is made and nothing reaches the missing one.
    if (!EnvironmentComplete(m_environment)) {
        LogDispatcher("the dispatcher does not run without its neighbours");
        return;
    }
    m_environment.factory->AttachDispatcher(this);
    m_thread = StartEngineThread("dispatcher", [this] { Entry(); });
    if (!m_thread)
        LogDispatcher("the dispatcher thread cannot start");
}

CActivateTransferManagerThread::~CActivateTransferManagerThread()
{
    // A dispatcher released without its kind 18 item still stops and joins
    // its jobs first: they must not outlive the tables that own them.
    if (m_thread && m_thread->joinable()) {
        if (!m_stop)
            PushAllTerminateTransfer();
        if (!JoinEngineThread(m_thread))
            m_thread->detach();
    }
}

void CActivateTransferManagerThread::FreeInstance()
{
    if (std::shared_ptr<CActivateTransferManagerThread> dispatcher = CurrentInstance()) {
        dispatcher->PushAllTerminateTransfer();
        dispatcher->join();
    }
    CSingleton<CActivateTransferManagerThread>::FreeInstance();
}

void CActivateTransferManagerThread::join()
{
    JoinEngineThread(m_thread);
}

void CActivateTransferManagerThread::Terminate()
{
    m_stop = true;
}

void CActivateTransferManagerThread::Entry()
{
    // Ended runs are looked for at least this often, also while no item
    // comes: a paused run appends none.
    constexpr std::chrono::milliseconds kTurnLook(1000);
    while (!m_stop) {
        const std::optional<CActivateTransferItem> item = m_queue.PopFor(kTurnLook);
        boost::unique_lock<boost::shared_mutex> tables(m_tableLock);
        if (item)
            Handle(*item);
        if (!m_stop) {
            PassOnTurns();
            ForgetUnreadEnds();
        }
    }
}

// ---- work items ----

void CActivateTransferManagerThread::Push(CActivateTransferItem item)
{
    m_queue.Push(std::move(item));
}

void CActivateTransferManagerThread::PushStartActivateTransfer(std::shared_ptr<CTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_START_UPLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushPauseActivateTransfer(std::shared_ptr<CTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_PAUSE_UPLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushResumeActivateTransfer(std::shared_ptr<CTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_RESUME_UPLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushTerminateActivateTransfer(std::shared_ptr<CTransferInfo> request,
                                                                   bool terminateByCommand, bool stopRetry)
{
    CActivateTransferItem item(ACTIVATE_TERMINATE_UPLOAD, std::move(request));
    item.IsTerminateByCommand(terminateByCommand);
    item.IsStopRetryTransfer(stopRetry);
    Push(std::move(item));
}

void CActivateTransferManagerThread::PushAllTerminateActivateTransfer()
{
    Push(CActivateTransferItem(ACTIVATE_ALL_TERMINATE_UPLOAD));
}

void CActivateTransferManagerThread::PushStartActivateDownloadTransfer(
    std::shared_ptr<CTransferDownloadInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_START_DOWNLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushPauseActivateDownloadTransfer(
    std::shared_ptr<CTransferDownloadInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_PAUSE_DOWNLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushResumeActivateDownloadTransfer(
    std::shared_ptr<CTransferDownloadInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_RESUME_DOWNLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushTerminateActivateDownloadTransfer(
    std::shared_ptr<CTransferDownloadInfo> request, bool terminateByCommand, bool stopRetry)
{
    CActivateTransferItem item(ACTIVATE_TERMINATE_DOWNLOAD, std::move(request));
    item.IsTerminateByCommand(terminateByCommand);
    item.IsStopRetryTransfer(stopRetry);
    Push(std::move(item));
}

void CActivateTransferManagerThread::PushAllTerminateActivateDownloadTransfer()
{
    Push(CActivateTransferItem(ACTIVATE_ALL_TERMINATE_DOWNLOAD));
}

void CActivateTransferManagerThread::PushStartWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    if (request)
        InsertCreatingWebpageTransferId(request->GetTransferId(), request->GetRequesterUid());
    Push(CActivateTransferItem(ACTIVATE_START_WEBPAGE_UPLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushPauseWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_PAUSE_WEBPAGE_UPLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushTerminateWebpageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_TERMINATE_WEBPAGE_UPLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushAllTerminateWebpageUpload()
{
    Push(CActivateTransferItem(ACTIVATE_ALL_TERMINATE_WEBPAGE_UPLOAD));
}

void CActivateTransferManagerThread::PushStartWebpageDownload(
    std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    if (request)
        InsertCreatingWebpageTransferId(request->GetTransferId(), request->GetRequesterUid());
    Push(CActivateTransferItem(ACTIVATE_START_WEBPAGE_DOWNLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushPauseWebpageDownload(
    std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_PAUSE_WEBPAGE_DOWNLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushTerminateWebpageDownload(
    std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_TERMINATE_WEBPAGE_DOWNLOAD, std::move(request)));
}

void CActivateTransferManagerThread::PushAllTerminateWebpageDownload()
{
    Push(CActivateTransferItem(ACTIVATE_ALL_TERMINATE_WEBPAGE_DOWNLOAD));
}

void CActivateTransferManagerThread::PushAllTerminateTransfer()
{
    Push(CActivateTransferItem(ACTIVATE_ALL_TERMINATE_TRANSFER));
}

void CActivateTransferManagerThread::PushEraseTransfer(std::shared_ptr<CTransferBaseInfo> request)
{
    Push(CActivateTransferItem(ACTIVATE_ERASE_TRANSFER, std::move(request)));
}

// ---- the dispatcher thread ----

bool CActivateTransferManagerThread::IsDownload(TableKind kind)
{
    return kind == TableKind::CommandDownload || kind == TableKind::PageDownload;
}

CActivateTransferManagerThread::CommandTable& CActivateTransferManagerThread::CommandTableOf(TableKind kind)
{
    return kind == TableKind::CommandDownload ? m_commandDownloads : m_commandUploads;
}

CActivateTransferManagerThread::PageTable& CActivateTransferManagerThread::PageTableOf(TableKind kind)
{
    return kind == TableKind::PageDownload ? m_pageDownloads : m_pageUploads;
}

void CActivateTransferManagerThread::Handle(const CActivateTransferItem& item)
{
    const eActivateTransferType type = item.GetActivateTransferType();
    const std::shared_ptr<CTransferBaseInfo> request = item.GetTransferInfo();
    switch (type) {
    case ACTIVATE_ALL_TERMINATE_UPLOAD:
        return TerminateAllOfKind(TableKind::CommandUpload);
    case ACTIVATE_ALL_TERMINATE_DOWNLOAD:
        return TerminateAllOfKind(TableKind::CommandDownload);
    case ACTIVATE_ALL_TERMINATE_WEBPAGE_UPLOAD:
        return TerminateAllOfKind(TableKind::PageUpload);
    case ACTIVATE_ALL_TERMINATE_WEBPAGE_DOWNLOAD:
        return TerminateAllOfKind(TableKind::PageDownload);
    case ACTIVATE_ALL_TERMINATE_TRANSFER:
        return TerminateEverything();
    default:
        break;
    }
    if (!request) {
        if (type >= ACTIVATE_START_UPLOAD && type <= ACTIVATE_ERASE_TRANSFER)
            LogDispatcher("work item " + std::to_string(type) + " without a request ignored");
        return;
    }
    switch (type) {
    case ACTIVATE_START_UPLOAD:
        return StartCommandJob(TableKind::CommandUpload, request, false);
    case ACTIVATE_START_DOWNLOAD:
        return StartCommandJob(TableKind::CommandDownload, request, false);
    case ACTIVATE_PAUSE_UPLOAD:
        return PauseJob(TableKind::CommandUpload, request);
    case ACTIVATE_PAUSE_DOWNLOAD:
        return PauseJob(TableKind::CommandDownload, request);
    case ACTIVATE_PAUSE_WEBPAGE_UPLOAD:
        return PauseJob(TableKind::PageUpload, request);
    case ACTIVATE_PAUSE_WEBPAGE_DOWNLOAD:
        return PauseJob(TableKind::PageDownload, request);
    case ACTIVATE_RESUME_UPLOAD:
        return ResumeCommandJob(TableKind::CommandUpload, request);
    case ACTIVATE_RESUME_DOWNLOAD:
        return ResumeCommandJob(TableKind::CommandDownload, request);
    case ACTIVATE_TERMINATE_UPLOAD:
        return TerminateCommandJob(TableKind::CommandUpload, item);
    case ACTIVATE_TERMINATE_DOWNLOAD:
        return TerminateCommandJob(TableKind::CommandDownload, item);
    case ACTIVATE_START_WEBPAGE_UPLOAD:
        return StartWebpageUpload(request);
    case ACTIVATE_START_WEBPAGE_DOWNLOAD:
        return StartWebpageDownload(request);
    case ACTIVATE_TERMINATE_WEBPAGE_UPLOAD:
        return TerminatePageJob(TableKind::PageUpload, request);
    case ACTIVATE_TERMINATE_WEBPAGE_DOWNLOAD:
        return TerminatePageJob(TableKind::PageDownload, request);
    case ACTIVATE_ERASE_TRANSFER:
        return EraseJob(request);
    default:
        return;
    }
}

std::shared_ptr<CCommandTransferJob>
CActivateTransferManagerThread::MakeCommandJob(TableKind kind,
                                               const std::shared_ptr<CTransferBaseInfo>& request)
{
    if (kind == TableKind::CommandDownload) {
        if (auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(request))
            return m_environment.factory->MakeCommandDownload(std::move(download));
    } else if (auto upload = std::dynamic_pointer_cast<CTransferInfo>(request)) {
        return m_environment.factory->MakeCommandUpload(std::move(upload));
    }
    LogDispatcher("request " + LogExcerpt(request->GetTransferId()) + " is not of its job's kind");
    return nullptr;
}

std::shared_ptr<CPageTransferJob>
CActivateTransferManagerThread::MakePageJob(TableKind kind, const std::shared_ptr<CTransferBaseInfo>& request)
{
    if (kind == TableKind::PageDownload) {
        if (auto download = std::dynamic_pointer_cast<CWebpageDownloadTransferInfo>(request))
            return m_environment.factory->MakePageDownload(std::move(download));
    } else if (auto upload = std::dynamic_pointer_cast<CWebpageTransferInfo>(request)) {
        return m_environment.factory->MakePageUpload(std::move(upload));
    }
    LogDispatcher("request " + LogExcerpt(request->GetTransferId()) + " is not of its job's kind");
    return nullptr;
}

CTransferTurns::Key CActivateTransferManagerThread::TurnKey(TableKind kind, const std::string& transferId)
{
    return {static_cast<int>(kind), transferId};
}

bool CActivateTransferManagerThread::RunInTurn(CTransferJob& job, TableKind kind,
                                               const std::string& transferId, std::int64_t user)
{
    const CTransferTurns::Key key = TurnKey(kind, transferId);
    if (!m_turns.Take(user, key)) {
        job.ShowWaiting();
        return true;
    }
    if (job.Run())
        return true;
    m_turns.Drop(key);
    return false;
}

template <typename Table, typename Job>
void CActivateTransferManagerThread::StartJob(Table& table, TableKind kind, const std::string& transferId,
                                              std::shared_ptr<Job> job, std::int64_t user)
{
    if (job) {
        table[transferId] = job;
        if (RunInTurn(*job, kind, transferId, user))
            return;
        table.erase(transferId);
    }
    if (IsDownload(kind))
        EraseDownloadTransferId(transferId);
}

bool CActivateTransferManagerThread::MayStartUnderId(const CTransferBaseInfo& request)
{
    if (TransferActor::OfRecord(request.GetRequesterUid()).SeesAll())
        return true;
    // The stores of a transfer are kept under its id whoever started it: a
    // job, a stored request or stored files of the id that are another
    // user's stay that user's, also once no job of the id runs (after a
    // restart, or once its end was read).
    const std::string transferId = request.GetTransferId();
    std::vector<std::int64_t> holders;
    for (const CommandTable* table : {&m_commandUploads, &m_commandDownloads}) {
        const auto found = table->find(transferId);
        if (found != table->end())
            holders.push_back(found->second->RequesterUid());
    }
    {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        for (const PageTable* table : {&m_pageUploads, &m_pageDownloads}) {
            const auto found = table->find(transferId);
            if (found != table->end())
                holders.push_back(found->second->RequesterUid());
        }
    }
    if (const std::shared_ptr<CTransferBaseInfo> stored =
            m_environment.storedRequests->GetTransferInfo(transferId))
        holders.push_back(stored->GetRequesterUid());
    for (const bool upload : {true, false})
        if (const std::optional<std::int64_t> stored =
                m_environment.storedRequests->StoredRequester(upload, transferId))
            holders.push_back(*stored);
    for (const std::int64_t holder : holders)
        if (!ItemMayActOn(request, holder, "start"))
            return false;
    return true;
}

void CActivateTransferManagerThread::StartCommandJob(TableKind kind,
                                                     const std::shared_ptr<CTransferBaseInfo>& request,
                                                     bool resume)
{
    CommandTable& table = CommandTableOf(kind);
    const std::string transferId = request->GetTransferId();
    if (table.count(transferId) || !MayStartUnderId(*request))
        return;
    if (IsDownload(kind))
        InsertDownloadTransferId(transferId, request->GetRequesterUid());
    std::shared_ptr<CCommandTransferJob> job = MakeCommandJob(kind, request);
    if (job && resume) {
        job->IsRetryTransfer(true);
        job->IsResume(true);
    }
    StartJob(table, kind, transferId, std::move(job), request->GetRequesterUid());
}

void CActivateTransferManagerThread::PauseJob(TableKind kind,
                                              const std::shared_ptr<CTransferBaseInfo>& request)
{
    const std::string transferId = request->GetTransferId();
    // A job waiting for its turn runs nothing to pause.
    if (m_turns.Waits(TurnKey(kind, transferId)))
        return;
    std::shared_ptr<CTransferJob> job;
    if (kind == TableKind::CommandUpload || kind == TableKind::CommandDownload) {
        CommandTable& table = CommandTableOf(kind);
        const auto found = table.find(transferId);
        if (found != table.end())
            job = found->second;
    } else {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        PageTable& table = PageTableOf(kind);
        const auto found = table.find(transferId);
        if (found != table.end())
            job = found->second;
    }
    if (job && ItemMayActOn(*request, job->RequesterUid(), "pause"))
        job->Terminate(true, false, false);
}

void CActivateTransferManagerThread::ResumeCommandJob(TableKind kind,
                                                      const std::shared_ptr<CTransferBaseInfo>& request)
{
    CommandTable& table = CommandTableOf(kind);
    const std::string transferId = request->GetTransferId();
    const auto found = table.find(transferId);
    if (found != table.end()) {
        std::shared_ptr<CCommandTransferJob> job = found->second;
        if (!ItemMayActOn(*request, job->RequesterUid(), "resume") || !job->IsPause() || job->IsRunning())
            return;
        job->IsRetryTransfer(true);
        job->IsResume(true);
        if (RunInTurn(*job, kind, transferId, job->RequesterUid()))
            return;
        job->join();
        table.erase(transferId);
        if (IsDownload(kind))
            EraseDownloadTransferId(transferId);
        return;
    }
    const std::shared_ptr<CTransferBaseInfo> stored =
        m_environment.storedRequests->GetTransferInfo(transferId);
    const eTransferInfoType wanted =
        kind == TableKind::CommandDownload ? TRANSFER_INFO_TYPE_DOWNLOAD : TRANSFER_INFO_TYPE_UPLOAD;
    if (!stored || stored->GetTransferInfoType() != wanted) {
        LogDispatcher("no stored request of its kind to resume " + LogExcerpt(transferId) + " from");
        return;
    }
    if (!ItemMayActOn(*request, stored->GetRequesterUid(), "resume"))
        return;
    StartCommandJob(kind, stored, true);
}

void CActivateTransferManagerThread::TerminateCommandJob(TableKind kind, const CActivateTransferItem& item)
{
    CommandTable& table = CommandTableOf(kind);
    const CTransferBaseInfo& request = *item.GetTransferInfo();
    const std::string transferId = request.GetTransferId();
    const auto found = table.find(transferId);
    if (found != table.end()) {
        if (!ItemMayActOn(request, found->second->RequesterUid(), "cancel"))
            return;
        const CTransferTurns::Key key = TurnKey(kind, transferId);
        if (m_turns.Waits(key)) {
            m_turns.Drop(key);
            // Never run: nothing to stop and nothing it left behind.
            if (!found->second->IsPause()) {
                table.erase(found);
                if (IsDownload(kind))
                    EraseDownloadTransferId(transferId);
                return;
            }
        }
        found->second->Terminate(false, item.IsTerminateByCommand(), item.IsStopRetryTransfer());
        return;
    }
    if (!item.IsTerminateByCommand())
        return;
    const std::wstring wideId = Utf8ToWide(transferId);
    const std::shared_ptr<CTransferBaseInfo> held = m_environment.retryScheduler->GetTransferInfo(wideId);
    if (!held)
        return;
    if (!ItemMayActOn(request, held->GetRequesterUid(), "cancel"))
        return;
    if (kind == TableKind::CommandDownload && held->GetTransferInfoType() != TRANSFER_INFO_TYPE_DOWNLOAD)
        return;
    // A job made only to file the cancel report under the held request's
    // own id; it is neither tabled nor run.
    if (std::shared_ptr<CCommandTransferJob> job = MakeCommandJob(kind, held))
        job->PushYelCancel();
    m_environment.retryScheduler->Remove(wideId);
}

void CActivateTransferManagerThread::TerminateAllOfKind(TableKind kind)
{
    static const eTransferInfoType trayTypes[] = {TRANSFER_INFO_TYPE_UPLOAD, TRANSFER_INFO_TYPE_DOWNLOAD,
                                                  TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD,
                                                  TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD};
    m_environment.tray->TrayTransferAllCancel(trayTypes[static_cast<int>(kind)]);
    if (kind == TableKind::CommandUpload || kind == TableKind::CommandDownload) {
        for (auto& entry : CommandTableOf(kind))
            entry.second->Terminate(false, false, false);
    } else {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        for (auto& entry : PageTableOf(kind))
            entry.second->Terminate(false, false, false);
    }
    JoinAndClear(kind);
}

void CActivateTransferManagerThread::JoinAndClear(TableKind kind)
{
    m_turns.DropTable(static_cast<int>(kind));
    auto joinAll = [this, kind](auto& table) {
        for (auto& entry : table) {
            entry.second->join();
            if (IsDownload(kind))
                EraseDownloadTransferId(entry.first);
        }
        table.clear();
    };
    if (kind == TableKind::CommandUpload || kind == TableKind::CommandDownload) {
        joinAll(CommandTableOf(kind));
    } else {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        joinAll(PageTableOf(kind));
    }
}

// A page sees "Pause" as soon as the job publishes it, while the job's
// thread may still be winding down: a start sent then is the page's resume,
// and a cancel the cancel of an idle job, so both wait for that thread
// (outside the page lock) instead of finding the job still running.
void CActivateTransferManagerThread::WaitForPausingPageJob(TableKind kind, const std::string& transferId)
{
    std::shared_ptr<CPageTransferJob> pausing;
    {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        PageTable& table = PageTableOf(kind);
        const auto found = table.find(transferId);
        if (found != table.end() && found->second->IsPause() && found->second->IsRunning())
            pausing = found->second;
    }
    if (pausing)
        pausing->join();
}

void CActivateTransferManagerThread::StartWebpageUpload(const std::shared_ptr<CTransferBaseInfo>& request)
{
    const std::string transferId = request->GetTransferId();
    WaitForPausingPageJob(TableKind::PageUpload, transferId);
    // Only the dispatcher thread puts jobs into the tables: what is found
    // here before the page lock is taken holds once it is.
    const bool mayStart = FindPageJobFor(TableKind::PageUpload, transferId, TransferActor::Agent()) ||
                          MayStartUnderId(*request);
    {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        PageTable& table = m_pageUploads;
        const auto found = table.find(transferId);
        const std::int64_t user = request->GetRequesterUid();
        if (found == table.end()) {
            if (mayStart)
                StartJob(table, TableKind::PageUpload, transferId,
                         MakePageJob(TableKind::PageUpload, request), user);
        } else if (ItemMayActOn(*request, found->second->RequesterUid(), "start")) {
            std::shared_ptr<CPageTransferJob> job = found->second;
            if (job->IsPause() && !job->IsRunning()) {
                job->IsResume(true);
                if (!RunInTurn(*job, TableKind::PageUpload, transferId, job->RequesterUid())) {
                    job->join();
                    table.erase(transferId);
                }
            } else if (job->CheckEraseThreadEvent()) {
                // Ended and asked to be forgotten, final state not read yet:
                // a new job takes its place once the old thread is gone.
                job->join();
                table.erase(transferId);
                m_turns.Drop(TurnKey(TableKind::PageUpload, transferId));
                StartJob(table, TableKind::PageUpload, transferId,
                         MakePageJob(TableKind::PageUpload, request), user);
            }
        }
    }
    EraseCreatingWebpageTransferId(transferId, request->GetRequesterUid());
}

void CActivateTransferManagerThread::StartWebpageDownload(const std::shared_ptr<CTransferBaseInfo>& request)
{
    const std::string transferId = request->GetTransferId();
    WaitForPausingPageJob(TableKind::PageDownload, transferId);
    // As for uploads: looked at before the page lock is taken.
    const bool mayStart = FindPageJobFor(TableKind::PageDownload, transferId, TransferActor::Agent()) ||
                          MayStartUnderId(*request);
    {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        PageTable& table = m_pageDownloads;
        const auto found = table.find(transferId);
        const std::int64_t user = request->GetRequesterUid();
        auto startNew = [&] {
            InsertDownloadTransferId(transferId, request->GetRequesterUid());
            StartJob(table, TableKind::PageDownload, transferId,
                     MakePageJob(TableKind::PageDownload, request), user);
        };
        if (found == table.end()) {
            if (mayStart)
                startNew();
        } else if (ItemMayActOn(*request, found->second->RequesterUid(), "start")) {
            std::shared_ptr<CPageTransferJob> job = found->second;
            if (job->IsPause() && !job->IsRunning()) {
                job->IsResume(true);
                if (!RunInTurn(*job, TableKind::PageDownload, transferId, job->RequesterUid())) {
                    job->join();
                    table.erase(transferId);
                    EraseDownloadTransferId(transferId);
                }
            } else if (!job->IsRunning() && job->GetTransferState() == WEBPAGE_TRANSFER_CANCEL &&
                       !m_turns.Waits(TurnKey(TableKind::PageDownload, transferId))) {
                job->join();
                table.erase(transferId);
                m_turns.Drop(TurnKey(TableKind::PageDownload, transferId));
                startNew();
            }
        }
    }
    EraseCreatingWebpageTransferId(transferId, request->GetRequesterUid());
}

void CActivateTransferManagerThread::TerminatePageJob(TableKind kind,
                                                      const std::shared_ptr<CTransferBaseInfo>& request)
{
    const std::string transferId = request->GetTransferId();
    // A cancel sent as soon as the page read "Pause" finds the job idle
    // once its thread has wound down; its erase item would be ignored
    // before that.
    WaitForPausingPageJob(kind, transferId);
    std::lock_guard<std::mutex> pages(m_pageMutex);
    PageTable& table = PageTableOf(kind);
    const auto found = table.find(transferId);
    if (found == table.end() || !ItemMayActOn(*request, found->second->RequesterUid(), "cancel"))
        return;
    const std::shared_ptr<CPageTransferJob>& job = found->second;
    const CTransferTurns::Key key = TurnKey(kind, transferId);
    if (m_turns.Waits(key)) {
        m_turns.Drop(key);
        // Never run: forgotten at once, as a paused job that is cancelled.
        if (!job->IsPause()) {
            if (IsDownload(kind))
                EraseDownloadTransferId(transferId);
            table.erase(found);
            return;
        }
    }
    if (job->GetTransferState() == WEBPAGE_TRANSFER_PAUSE) {
        // Idle: clear what it left, report the cancel and let the job's own
        // erase item remove it, the page's half of the handshake given at
        // once.
        job->CancelWhilePaused();
        job->CreateTransferCancelMftInfo();
        job->SetEnableEraseTransferThread(true);
        job->PushEraseTransferThreadEvent();
        return;
    }
    job->Terminate(false, false, false);
}

void CActivateTransferManagerThread::TerminateEverything()
{
    for (auto& entry : m_commandUploads)
        entry.second->Terminate(false, false, false);
    for (auto& entry : m_commandDownloads)
        entry.second->Terminate(false, false, false);
    {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        for (auto& entry : m_pageUploads)
            entry.second->Terminate(false, false, false);
        for (auto& entry : m_pageDownloads)
            entry.second->Terminate(false, false, false);
    }
    JoinAndClear(TableKind::CommandUpload);
    JoinAndClear(TableKind::CommandDownload);
    JoinAndClear(TableKind::PageUpload);
    JoinAndClear(TableKind::PageDownload);
    m_stop = true;
}

namespace {

// Lets go of a job its table dropped. When that was the job's last holder,
// what it allocated per file (records, results, its engine) is free now,
// and the whole free pages go back to the system: the engine gave back
// what was free when its threads ended, while the job still held all that.
template <typename Job> void LetGoOfJob(std::shared_ptr<Job>& job)
{
    const bool last = job.use_count() == 1;
    job.reset();
    if (last)
        ReturnFreeMemory();
}

} // namespace

void CActivateTransferManagerThread::EraseJob(const std::shared_ptr<CTransferBaseInfo>& request)
{
    const std::string transferId = request->GetTransferId();
    const eTransferInfoType type = request->GetTransferInfoType();
    if (type == TRANSFER_INFO_TYPE_UPLOAD || type == TRANSFER_INFO_TYPE_DOWNLOAD) {
        const TableKind kind =
            type == TRANSFER_INFO_TYPE_DOWNLOAD ? TableKind::CommandDownload : TableKind::CommandUpload;
        CommandTable& table = CommandTableOf(kind);
        const auto found = table.find(transferId);
        if (found == table.end())
            return;
        std::shared_ptr<CCommandTransferJob> job = found->second;
        if (!ItemMayActOn(*request, job->RequesterUid(), "erase"))
            return;
        // The tray result module may ask to forget a job whose thread is
        // still in its run: the job stays until its own erase item. A job
        // whose transfer the tray runs has no thread left in its run.
        if (job->IsRunning() && !job->IsRunInTray()) {
            LogDispatcher("erase of running job " + LogExcerpt(transferId) + " ignored");
            return;
        }
        job->join();
        if (job->IsTransferError())
            job->PushRetryTransferEvent();
        table.erase(transferId);
        m_turns.Drop(TurnKey(kind, transferId));
        if (IsDownload(kind))
            EraseDownloadTransferId(transferId);
        LetGoOfJob(job);
        return;
    }
    if (type != TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD && type != TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD)
        return;
    const TableKind kind =
        type == TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD ? TableKind::PageDownload : TableKind::PageUpload;
    std::shared_ptr<CPageTransferJob> job;
    {
        std::lock_guard<std::mutex> pages(m_pageMutex);
        PageTable& table = PageTableOf(kind);
        const auto found = table.find(transferId);
        if (found == table.end())
            return;
        job = found->second;
        if (!ItemMayActOn(*request, job->RequesterUid(), "erase"))
            return;
        if (job->IsRunning()) {
            LogDispatcher("erase of running job " + LogExcerpt(transferId) + " ignored");
            return;
        }
        if (!job->SetCheckEraseThreadEvent(true)) {
            // The page has not read the end yet; it may still, for a while.
            m_unreadEnds.push_back({kind, transferId, job, CTolvClock::SteadyNow()});
            return;
        }
        job->join();
        table.erase(transferId);
        if (IsDownload(kind))
            EraseDownloadTransferId(transferId);
    }
    LetGoOfJob(job);
}

// ---- queries ----

bool CActivateTransferManagerThread::HasActivateTransferId(const std::string& transferId,
                                                           const TransferActor& actor)
{
    boost::shared_lock<boost::shared_mutex> tables(m_tableLock);
    const auto found = m_commandUploads.find(transferId);
    return found != m_commandUploads.end() && actor.MayActOn(found->second->RequesterUid());
}

bool CActivateTransferManagerThread::HasActivateDownloadTransferId(const std::string& transferId,
                                                                   const TransferActor& actor)
{
    boost::shared_lock<boost::shared_mutex> tables(m_tableLock);
    const auto found = m_commandDownloads.find(transferId);
    return found != m_commandDownloads.end() && actor.MayActOn(found->second->RequesterUid());
}

bool CActivateTransferManagerThread::MayActOnStoredTransfer(const std::string& transferId,
                                                            const TransferActor& actor)
{
    if (actor.SeesAll())
        return true;
    const std::shared_ptr<CTransferBaseInfo> stored =
        m_environment.storedRequests ? m_environment.storedRequests->GetTransferInfo(transferId) : nullptr;
    return !stored || actor.MayActOn(stored->GetRequesterUid());
}

std::shared_ptr<CPageTransferJob>
CActivateTransferManagerThread::FindPageJobFor(TableKind kind, const std::string& transferId,
                                               const TransferActor& actor)
{
    std::lock_guard<std::mutex> pages(m_pageMutex);
    PageTable& table = PageTableOf(kind);
    const auto found = table.find(transferId);
    if (found == table.end() || !actor.MayActOn(found->second->RequesterUid()))
        return nullptr;
    return found->second;
}

bool CActivateTransferManagerThread::HasWebpageUploadTransferID(const std::string& transferId,
                                                                const TransferActor& actor)
{
    return FindPageJobFor(TableKind::PageUpload, transferId, actor) != nullptr;
}

bool CActivateTransferManagerThread::HasWebpageDownloadTransferID(const std::string& transferId,
                                                                  const TransferActor& actor)
{
    return FindPageJobFor(TableKind::PageDownload, transferId, actor) != nullptr;
}

bool CActivateTransferManagerThread::HasWebpageUploadTransferID(const std::string& transferId)
{
    return HasWebpageUploadTransferID(transferId, TransferActor::Agent());
}

bool CActivateTransferManagerThread::HasWebpageDownloadTransferID(const std::string& transferId)
{
    return HasWebpageDownloadTransferID(transferId, TransferActor::Agent());
}

bool CActivateTransferManagerThread::AddDownloadFiles(const std::string& transferId, const WValue& files,
                                                      bool finish, const std::wstring& text)
{
    boost::shared_lock<boost::shared_mutex> tables(m_tableLock);
    const auto found = m_commandDownloads.find(transferId);
    return found != m_commandDownloads.end() && found->second->AddDownloadFiles(files, finish, text);
}

bool CActivateTransferManagerThread::AddUploadFiles(const std::string& transferId, const TransferActor& actor,
                                                    const std::wstring& filesJson)
{
    const std::shared_ptr<CPageTransferJob> job = FindPageJobFor(TableKind::PageUpload, transferId, actor);
    return job && job->AddMakeFilesInfo(filesJson);
}

bool CActivateTransferManagerThread::AddUploadFiles(const std::string& transferId,
                                                    const std::wstring& filesJson)
{
    return AddUploadFiles(transferId, TransferActor::Agent(), filesJson);
}

bool CActivateTransferManagerThread::GetWebpageUploadTransferState(const std::string& transferId,
                                                                   const TransferActor& actor,
                                                                   std::wstring& state)
{
    return GetPageTransferState(TableKind::PageUpload, transferId, actor,
                                [&](CPageTransferJob& job) { return job.GetWebpageTransferState(state); });
}

bool CActivateTransferManagerThread::GetWebpageDownloadTransferState(const std::string& transferId,
                                                                     const TransferActor& actor,
                                                                     std::wstring& state)
{
    return GetPageTransferState(TableKind::PageDownload, transferId, actor,
                                [&](CPageTransferJob& job) { return job.GetWebpageTransferState(state); });
}

bool CActivateTransferManagerThread::GetWebpageUploadTransferStateUtf8(const std::string& transferId,
                                                                       const TransferActor& actor,
                                                                       PageStateText& state)
{
    return GetPageTransferState(TableKind::PageUpload, transferId, actor, [&](CPageTransferJob& job) {
        return job.GetWebpageTransferStateUtf8(state);
    });
}

bool CActivateTransferManagerThread::GetWebpageDownloadTransferStateUtf8(const std::string& transferId,
                                                                         const TransferActor& actor,
                                                                         PageStateText& state)
{
    return GetPageTransferState(TableKind::PageDownload, transferId, actor, [&](CPageTransferJob& job) {
        return job.GetWebpageTransferStateUtf8(state);
    });
}

bool CActivateTransferManagerThread::GetWebpageUploadTransferState(const std::string& transferId,
                                                                   std::wstring& state)
{
    return GetWebpageUploadTransferState(transferId, TransferActor::Agent(), state);
}

bool CActivateTransferManagerThread::GetWebpageDownloadTransferState(const std::string& transferId,
                                                                     std::wstring& state)
{
    return GetWebpageDownloadTransferState(transferId, TransferActor::Agent(), state);
}

bool CActivateTransferManagerThread::GetPageTransferState(
    TableKind kind, const std::string& transferId, const TransferActor& actor,
    const std::function<eWebpageTransferState(CPageTransferJob&)>& writeReply)
{
    // The page lock only finds the job: its reply reads the job's engine and
    // stores, and a job that ended is joined, each of which may take a while
    // that the polls of every other page job must not wait for.
    std::shared_ptr<CPageTransferJob> job = FindPageJobFor(kind, transferId, actor);
    if (!job)
        return FindCreatingWebpageTransferId(transferId, actor);
    const eWebpageTransferState shown = writeReply(*job);
    // Another user who may see the job (root) reads it and leaves it as it
    // is: its requester still reads every state, the final one included.
    if (!actor.Owns(job->RequesterUid()))
        return true;
    const std::wstring what = kind == TableKind::PageDownload ? L"Download" : L"Upload";
    switch (shown) {
    case WEBPAGE_TRANSFER_READY:
    case WEBPAGE_TRANSFER_TRANSFERRING:
        return true;
    case WEBPAGE_TRANSFER_PAUSE:
        job->WriteLog(what + L" pause event\r\n");
        return true;
    case WEBPAGE_TRANSFER_COMPLETE:
        job->RemoveResumeDb();
        job->WriteLog(what + L" complete event\r\n");
        break;
    case WEBPAGE_TRANSFER_CANCEL:
        job->WriteLog(what + L" cancel event\r\n");
        break;
    case WEBPAGE_TRANSFER_ERROR:
        job->WriteLog(what + L" error event\r\n");
        break;
    default:
        break;
    }
    if (job->SetEnableEraseTransferThread(true)) {
        // The job's erase item came first: its thread has ended.
        ForgetEndedPageJob(kind, transferId, job);
        LetGoOfJob(job);
    }
    return true;
}

void CActivateTransferManagerThread::ForgetEndedPageJob(TableKind kind, const std::string& transferId,
                                                        const std::shared_ptr<CPageTransferJob>& job)
{
    job->join();
    std::lock_guard<std::mutex> pages(m_pageMutex);
    PageTable& table = PageTableOf(kind);
    const auto found = table.find(transferId);
    // Another poll or a new start may have taken its place meanwhile.
    if (found != table.end() && found->second == job) {
        if (IsDownload(kind))
            EraseDownloadTransferId(transferId);
        table.erase(found);
    }
}

// ---- turns and unread ends (dispatcher thread) ----

std::shared_ptr<CTransferJob> CActivateTransferManagerThread::FindJob(TableKind kind,
                                                                      const std::string& transferId)
{
    if (kind == TableKind::CommandUpload || kind == TableKind::CommandDownload) {
        CommandTable& table = CommandTableOf(kind);
        const auto found = table.find(transferId);
        return found == table.end() ? nullptr : found->second;
    }
    std::lock_guard<std::mutex> pages(m_pageMutex);
    PageTable& table = PageTableOf(kind);
    const auto found = table.find(transferId);
    return found == table.end() ? nullptr : found->second;
}

void CActivateTransferManagerThread::PassOnTurns()
{
    for (const CTransferTurns::Key& key : m_turns.Holders()) {
        const std::shared_ptr<CTransferJob> job = FindJob(static_cast<TableKind>(key.first), key.second);
        if (!job || !job->IsRunning())
            m_turns.Drop(key);
    }
    for (const CTransferTurns::Key& key : m_turns.PassOn()) {
        const TableKind kind = static_cast<TableKind>(key.first);
        const std::string& transferId = key.second;
        const std::shared_ptr<CTransferJob> job = FindJob(kind, transferId);
        if (job && job->Run())
            continue;
        m_turns.Drop(key);
        if (!job)
            continue;
        job->join();
        if (kind == TableKind::CommandUpload || kind == TableKind::CommandDownload) {
            CommandTableOf(kind).erase(transferId);
        } else {
            std::lock_guard<std::mutex> pages(m_pageMutex);
            PageTableOf(kind).erase(transferId);
        }
        if (IsDownload(kind))
            EraseDownloadTransferId(transferId);
    }
}

void CActivateTransferManagerThread::ForgetUnreadEnds()
{
    const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
    while (!m_unreadEnds.empty() && now - m_unreadEnds.front().since >= kUnreadEndLife) {
        const UnreadEnd end = m_unreadEnds.front();
        m_unreadEnds.pop_front();
        std::shared_ptr<CPageTransferJob> job = end.job.lock();
        // Read meanwhile, or run again.
        if (!job || job->IsRunning() || !job->CheckEraseThreadEvent())
            continue;
        ForgetEndedPageJob(end.kind, end.transferId, job);
        LetGoOfJob(job);
    }
}

std::shared_ptr<CCommandTransferJob>
CActivateTransferManagerThread::FindCommandJob(eTransferInfoType type, const std::string& transferId,
                                               const TransferActor& actor)
{
    CommandTable& table = type == TRANSFER_INFO_TYPE_DOWNLOAD ? m_commandDownloads : m_commandUploads;
    const auto found = table.find(transferId);
    return found == table.end() || !actor.MayActOn(found->second->RequesterUid()) ? nullptr : found->second;
}

std::shared_ptr<CPageTransferJob> CActivateTransferManagerThread::FindPageJob(eTransferInfoType type,
                                                                              const std::string& transferId,
                                                                              const TransferActor& actor)
{
    PageTable& table = type == TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD ? m_pageDownloads : m_pageUploads;
    const auto found = table.find(transferId);
    return found == table.end() || !actor.MayActOn(found->second->RequesterUid()) ? nullptr : found->second;
}

bool CActivateTransferManagerThread::DeliveryTransferPause(eTransferInfoType type,
                                                           const std::string& transferId,
                                                           const TransferActor& actor)
{
    if (type != TRANSFER_INFO_TYPE_UPLOAD && type != TRANSFER_INFO_TYPE_DOWNLOAD)
        return false;
    boost::shared_lock<boost::shared_mutex> tables(m_tableLock);
    const std::shared_ptr<CCommandTransferJob> job = FindCommandJob(type, transferId, actor);
    if (!job)
        return false;
    job->SetRunning(false);
    return true;
}

template <typename CommandCall, typename PageCall>
bool CActivateTransferManagerThread::Deliver(eTransferInfoType type, const std::string& transferId,
                                             const TransferActor& actor, CommandCall commandCall,
                                             PageCall pageCall)
{
    boost::shared_lock<boost::shared_mutex> tables(m_tableLock);
    if (type == TRANSFER_INFO_TYPE_UPLOAD || type == TRANSFER_INFO_TYPE_DOWNLOAD) {
        const std::shared_ptr<CCommandTransferJob> job = FindCommandJob(type, transferId, actor);
        if (!job)
            return false;
        commandCall(*job);
        return true;
    }
    if (type != TRANSFER_INFO_TYPE_WEBPAGE_UPLOAD && type != TRANSFER_INFO_TYPE_WEBPAGE_DOWNLOAD)
        return false;
    std::lock_guard<std::mutex> pages(m_pageMutex);
    const std::shared_ptr<CPageTransferJob> job = FindPageJob(type, transferId, actor);
    if (!job)
        return false;
    pageCall(*job);
    return true;
}

bool CActivateTransferManagerThread::DeliveryTransferStart(eTransferInfoType type,
                                                           const std::string& transferId,
                                                           const TransferActor& actor)
{
    return Deliver(
        type, transferId, actor, [](CCommandTransferJob& job) { job.TrayTransferStart(); },
        [](CPageTransferJob& job) { job.TrayTransferStart(); });
}

bool CActivateTransferManagerThread::DeliveryTransferCompleted(eTransferInfoType type,
                                                               const std::string& transferId,
                                                               const std::wstring& result,
                                                               const TransferActor& actor)
{
    return Deliver(
        type, transferId, actor, [](CCommandTransferJob& job) { job.TrayTransferCompleted(); },
        [&result](CPageTransferJob& job) { job.TrayTransferCompleted(result); });
}

bool CActivateTransferManagerThread::DeliveryTransferCancel(eTransferInfoType type,
                                                            const std::string& transferId,
                                                            const std::wstring& result,
                                                            const TransferActor& actor)
{
    return Deliver(
        type, transferId, actor, [](CCommandTransferJob& job) { job.TrayTransferCancel(); },
        [&result](CPageTransferJob& job) { job.TrayTransferCancel(result); });
}

bool CActivateTransferManagerThread::DeliveryTransferError(eTransferInfoType type,
                                                           const std::string& transferId,
                                                           const std::wstring& result,
                                                           const TransferActor& actor)
{
    const bool told = Deliver(
        type, transferId, actor, [](CCommandTransferJob& job) { job.TrayTransferError(); },
        [&result](CPageTransferJob& job) { job.TrayTransferError(result); });
    if (told)
        m_environment.logSender->NotifyWait();
    return told;
}

bool CActivateTransferManagerThread::SetAskResumeResult(const std::string& transferId,
                                                        const std::wstring& answer)
{
    boost::shared_lock<boost::shared_mutex> tables(m_tableLock);
    std::lock_guard<std::mutex> pages(m_pageMutex);
    const auto found = m_pageDownloads.find(transferId);
    if (found == m_pageDownloads.end())
        return false;
    found->second->SetAskResumeResult(answer);
    found->second->ConditionNotify();
    return true;
}

// ---- id sets ----

void CActivateTransferManagerThread::InsertCreatingWebpageTransferId(const std::string& transferId,
                                                                     std::int64_t requesterUid)
{
    std::lock_guard<std::mutex> lock(m_creatingIdsMutex);
    m_creatingPageIds.emplace(transferId, requesterUid);
}

bool CActivateTransferManagerThread::FindCreatingWebpageTransferId(const std::string& transferId,
                                                                   const TransferActor& actor)
{
    std::lock_guard<std::mutex> lock(m_creatingIdsMutex);
    for (auto it = m_creatingPageIds.lower_bound({transferId, std::numeric_limits<std::int64_t>::min()});
         it != m_creatingPageIds.end() && it->first == transferId; ++it)
        if (actor.MayActOn(it->second))
            return true;
    return false;
}

void CActivateTransferManagerThread::EraseCreatingWebpageTransferId(const std::string& transferId,
                                                                    std::int64_t requesterUid)
{
    std::lock_guard<std::mutex> lock(m_creatingIdsMutex);
    m_creatingPageIds.erase({transferId, requesterUid});
}

void CActivateTransferManagerThread::InsertDownloadTransferId(const std::string& transferId,
                                                              std::int64_t requesterUid)
{
    std::lock_guard<std::mutex> lock(m_downloadIdsMutex);
    m_runningDownloadIds[transferId] = requesterUid;
}

void CActivateTransferManagerThread::EraseDownloadTransferId(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_downloadIdsMutex);
    m_runningDownloadIds.erase(transferId);
}

std::vector<std::string> CActivateTransferManagerThread::GetDownloadTransferIds(const std::string& transferId,
                                                                                const TransferActor& actor)
{
    std::lock_guard<std::mutex> lock(m_downloadIdsMutex);
    std::vector<std::string> ids;
    for (const auto& running : m_runningDownloadIds)
        if (running.first != transferId && actor.MayActOn(running.second))
            ids.push_back(running.first);
    return ids;
}
