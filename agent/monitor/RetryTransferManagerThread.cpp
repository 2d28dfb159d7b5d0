#include "agent/monitor/RetryTransferManagerThread.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/job/EngineThread.h"
#include "engine/records/TransferBaseInfo.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

#include <chrono>

namespace {

bool IsRetriedKind(const CTransferBaseInfo& request)
{
    const eTransferInfoType kind = request.GetTransferInfoType();
    return kind == TRANSFER_INFO_TYPE_UPLOAD || kind == TRANSFER_INFO_TYPE_DOWNLOAD;
}

bool IsCapped(const CTransferBaseInfo& request)
{
    const std::int32_t cap = request.GetMaxRetryTransferCount();
    return cap > 0 && request.GetRetryTransferCount() >= cap - 1;
}

void StartByDispatcher(const std::shared_ptr<CTransferBaseInfo>& request)
{
    if (request->GetTransferInfoType() == TRANSFER_INFO_TYPE_UPLOAD) {
        if (auto upload = std::dynamic_pointer_cast<CTransferInfo>(request))
            CActivateTransferManagerThread::Instance()->PushStartActivateTransfer(upload);
    } else if (auto download = std::dynamic_pointer_cast<CTransferDownloadInfo>(request)) {
        CActivateTransferManagerThread::Instance()->PushStartActivateDownloadTransfer(download);
    }
}

} // namespace

// ---- The list ----

void CRetryTransferInfoList::Push(const std::shared_ptr<CTransferBaseInfo>& request)
{
    if (!request || !IsRetriedKind(*request))
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int delay = m_scenario.GetDelaySecond(request->GetRetryTransferCount());
    if (delay < 0)
        return;
    request->CalculateNextTransferTime(delay);
    m_entries[Utf8ToWide(request->GetTransferId())] = request;
}

void CRetryTransferInfoList::Remove(const std::wstring& transferId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(transferId);
}

void CRetryTransferInfoList::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

std::size_t CRetryTransferInfoList::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

std::shared_ptr<CTransferBaseInfo> CRetryTransferInfoList::GetFirstTransferInfo()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<CTransferBaseInfo> chosen;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        const std::shared_ptr<CTransferBaseInfo>& request = entry->second;
        if (request->IsStopRetry()) {
            entry = m_entries.erase(entry);
            continue;
        }
        if (IsCapped(*request)) {
            CTransferInfoDBManager::Instance()->IsStopRetry(request->GetTransferId(), true);
            entry = m_entries.erase(entry);
            continue;
        }
        if (!chosen || request->GetNextTransferDue() <= chosen->GetNextTransferDue())
            chosen = request;
        ++entry;
    }
    return chosen;
}

std::shared_ptr<CTransferBaseInfo> CRetryTransferInfoList::GetTransferInfo(const std::wstring& transferId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(transferId);
    return found == m_entries.end() ? nullptr : found->second;
}

bool CRetryTransferInfoList::TakeIfListed(const std::shared_ptr<CTransferBaseInfo>& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(Utf8ToWide(request->GetTransferId()));
    if (found == m_entries.end() || found->second != request || request->IsStopRetry())
        return false;
    m_entries.erase(found);
    return true;
}

// ---- The scheduler ----

CRetryTransferManagerThread::CRetryTransferManagerThread() : m_startHandler(StartByDispatcher)
{
    m_thread = StartEngineThread("retry-sched", [this] { Entry(); });
}

CRetryTransferManagerThread::~CRetryTransferManagerThread()
{
    join();
}

void CRetryTransferManagerThread::SetStartHandler(StartHandler handler)
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    m_startHandler = std::move(handler);
}

void CRetryTransferManagerThread::Wake()
{
    std::lock_guard<std::mutex> lock(m_schedulerMutex);
    m_wakeCondition.notify_all();
}

void CRetryTransferManagerThread::Push(const std::shared_ptr<CTransferBaseInfo>& request)
{
    m_list.Push(request);
    Wake();
}

void CRetryTransferManagerThread::Remove(const std::wstring& transferId)
{
    if (std::shared_ptr<CTransferBaseInfo> request = m_list.GetTransferInfo(transferId)) {
        std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
        const std::string id = request->GetTransferId();
        if (request->IsUpload()) {
            database->DeleteUploadFileInfoFile(id);
            database->DeleteUploadFileSliceFile(id);
            database->DeleteSendRelayFileSliceTable(id);
            database->DeleteLastFolderTable(id);
        } else {
            database->RemoveDownloadResumeFileInfo(id);
            database->DeleteDownloadFileInfoFile(id);
            database->DeleteDownloadFileSliceFile(id);
        }
        database->RemoveTransferInfo(id);
        m_list.Remove(transferId);
    }
    Wake();
}

bool CRetryTransferManagerThread::RetryTransfer(const std::string& transferId)
{
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    std::shared_ptr<CTransferBaseInfo> request = database->GetTransferInfo(transferId);
    if (!request)
        return false;
    request->IsRetryTransfer(true);
    request->SetRetryTransferCount(-1);
    request->IsStopRetry(false);
    if (!database->InsertTransferInfo(request))
        return false;
    Push(request);
    return true;
}

void CRetryTransferManagerThread::StopRetryTransfer(const std::string& transferId)
{
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    std::shared_ptr<CTransferBaseInfo> request = database->GetTransferInfo(transferId);
    if (!request)
        return;
    request->SetRetryTransferCount(999999);
    request->IsStopRetry(true);
    if (!database->InsertTransferInfo(request))
        return;
    m_list.Remove(Utf8ToWide(transferId));
    Wake();
}

std::shared_ptr<CTransferBaseInfo>
CRetryTransferManagerThread::GetTransferInfo(const std::wstring& transferId)
{
    return m_list.GetTransferInfo(transferId);
}

void CRetryTransferManagerThread::LoadTransferInfoDB()
{
    std::shared_ptr<CTransferInfoDBManager> database = CTransferInfoDBManager::Instance();
    for (const std::string& transferId : database->GetTransferIdList()) {
        std::shared_ptr<CTransferBaseInfo> request = database->GetTransferInfo(transferId);
        if (request && !request->IsStopRetry())
            Push(request);
    }
}

void CRetryTransferManagerThread::Terminate()
{
    m_terminate = true;
    Wake();
}

void CRetryTransferManagerThread::join()
{
    if (m_thread && m_thread->joinable() && m_thread->get_id() != boost::this_thread::get_id()) {
        Terminate();
        m_thread->join();
    }
}

void CRetryTransferManagerThread::Start(const std::shared_ptr<CTransferBaseInfo>& request)
{
    StartHandler handler;
    {
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        handler = m_startHandler;
    }
    if (handler)
        handler(request);
}

void CRetryTransferManagerThread::Entry()
{
    while (!m_terminate) {
        std::shared_ptr<CTransferBaseInfo> chosen;
        {
            std::unique_lock<std::mutex> lock(m_schedulerMutex);
            if (m_terminate)
                break;
            if (m_list.Count() == 0) {
                m_wakeCondition.wait(lock);
                continue;
            }
            chosen = m_list.GetFirstTransferInfo();
            if (!chosen)
                continue;
            // The wait is measured on the monotonic clock: a wall clock
            // moved meanwhile neither hurries nor holds the retry.
            const CTolvClock::SteadyTime due = chosen->GetNextTransferDue();
            const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
            if (due > now)
                m_wakeCondition.wait_for(lock, std::chrono::ceil<std::chrono::milliseconds>(due - now));
        }
        if (m_terminate)
            break;
        if (CTolvClock::SteadyNow() < chosen->GetNextTransferDue())
            continue;
        // A stop or removal that landed as the wait ended holds.
        if (!m_list.TakeIfListed(chosen))
            continue;
        chosen->SetLastTransferTime(CTolvClock::LocalNow());
        chosen->IncRetryTransferCount();
        Start(chosen);
    }
    m_list.Clear();
}

// ---- The link ----

void CRetrySchedulerLink::Push(std::shared_ptr<CTransferBaseInfo> request)
{
    if (std::shared_ptr<CRetryTransferManagerThread> scheduler = CRetryTransferManagerThread::Existing())
        scheduler->Push(request);
}

std::shared_ptr<CTransferBaseInfo> CRetrySchedulerLink::GetTransferInfo(const std::wstring& transferId)
{
    std::shared_ptr<CRetryTransferManagerThread> scheduler = CRetryTransferManagerThread::Existing();
    return scheduler ? scheduler->GetTransferInfo(transferId) : nullptr;
}

void CRetrySchedulerLink::Remove(const std::wstring& transferId)
{
    if (std::shared_ptr<CRetryTransferManagerThread> scheduler = CRetryTransferManagerThread::Existing())
        scheduler->Remove(transferId);
}
