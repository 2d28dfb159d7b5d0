#include "agent/cloud/RelayFileListManagerThread.h"

#include "common/log/TolvLog.h"
#include "common/util/Clock.h"
#include "engine/database/RelayFileList.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"

#include <boost/thread/thread.hpp>

#include <limits>

namespace {

const wchar_t* const kAccept = L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
                               L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

} // namespace

// ---- The list ----

void CRelayFileListManager::Push(const std::shared_ptr<CRelayFileList>& notice)
{
    if (!notice)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    const int delay = m_scenario.GetDelaySecond(static_cast<int>(notice->GetRetryCount()));
    if (delay < 0)
        return;
    notice->CalculateNextTime(delay);
    m_notices[notice->GetTransferId()] = notice;
}

void CRelayFileListManager::Remove(const std::string& transferId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.erase(transferId);
}

void CRelayFileListManager::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notices.clear();
}

std::size_t CRelayFileListManager::Count()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices.size();
}

std::shared_ptr<CRelayFileList> CRelayFileListManager::GetFirstRelayFileList()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<CRelayFileList> first;
    for (const auto& entry : m_notices) {
        if (entry.second->IsSending())
            continue;
        if (!first || entry.second->GetNextTime() <= first->GetNextTime())
            first = entry.second;
    }
    return first;
}

void CRelayFileListManager::Reschedule(const std::shared_ptr<CRelayFileList>& notice)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int delay = m_scenario.GetDelaySecond(static_cast<int>(notice->GetRetryCount()));
    if (delay >= 0) {
        notice->CalculateNextTime(delay);
        return;
    }
    // Given up: the row stays in the store, the notice leaves the list.
    auto found = m_notices.find(notice->GetTransferId());
    if (found != m_notices.end() && found->second == notice)
        m_notices.erase(found);
}

// ---- The scheduler ----

CRelayFileListManagerThread::CRelayFileListManagerThread()
{
    // Joined by join(), before the object goes.
    m_scheduler = StartEngineThread([this] { Entry(); });
}

CRelayFileListManagerThread::~CRelayFileListManagerThread()
{
    join();
    if (m_scheduler && m_scheduler->joinable())
        m_scheduler->detach();  // destroyed on the scheduler itself
    std::lock_guard<std::mutex> lock(m_loaderMutex);
    if (m_loader && m_loader->joinable())
        m_loader->detach();
}

void CRelayFileListManagerThread::FreeInstance()
{
    if (std::shared_ptr<CRelayFileListManagerThread> manager = CurrentInstance())
        manager->join();
    CSingleton<CRelayFileListManagerThread>::FreeInstance();
}

void CRelayFileListManagerThread::RunLoadRelayFileListDB()
{
    std::lock_guard<std::mutex> lock(m_loaderMutex);
    if (m_loader)
        return;
    std::shared_ptr<CRelayFileListManagerThread> self = shared_from_this();
    m_loader = StartEngineThread([self] { self->LoadRelayFileListDB(); });
}

void CRelayFileListManagerThread::LoadRelayFileListDB()
{
    for (const std::shared_ptr<CRelayFileList>& notice : CTransferInfoDBManager::Instance()->GetRelayFileList()) {
        if (m_terminate)
            return;
        if (!notice->GetUrl().empty())
            Push(notice);
    }
}

void CRelayFileListManagerThread::Push(const std::shared_ptr<CRelayFileList>& notice)
{
    std::unique_lock<std::shared_mutex> lock(m_pushMutex);
    m_notices.Push(notice);
    Notify();
}

void CRelayFileListManagerThread::Remove(const std::string& transferId)
{
    std::unique_lock<std::shared_mutex> lock(m_pushMutex);
    CTransferInfoDBManager::Instance()->RemoveRelayFileList(transferId);
    m_notices.Remove(transferId);
    Notify();
}

void CRelayFileListManagerThread::Notify()
{
    {
        std::lock_guard<std::mutex> lock(m_threadMutex);
        m_signalled = true;
    }
    m_condition.notify_all();
}

void CRelayFileListManagerThread::Terminate()
{
    m_terminate = true;
    Notify();
}

void CRelayFileListManagerThread::join()
{
    Terminate();
    JoinEngineThread(m_scheduler);
}

void CRelayFileListManagerThread::Wait(std::unique_lock<std::mutex>& lock, std::int64_t milliseconds)
{
    auto woken = [this] { return m_signalled || m_terminate.load(); };
    if (milliseconds < 0)
        m_condition.wait(lock, woken);
    else
        m_condition.wait_for(lock, std::chrono::milliseconds(milliseconds), woken);
    m_signalled = false;
}

void CRelayFileListManagerThread::Entry()
{
    std::unique_lock<std::mutex> lock(m_threadMutex);
    while (!m_terminate) {
        if (m_notices.Count() == 0) {
            Wait(lock, -1);
            continue;
        }
        std::shared_ptr<CRelayFileList> notice = m_notices.GetFirstRelayFileList();
        if (!notice) {
            Wait(lock, -1);  // every notice is being sent
            continue;
        }
        const boost::posix_time::ptime now = CTolvClock::LocalNow();
        if (now < notice->GetNextTime())
            Wait(lock, (notice->GetNextTime() - now).total_milliseconds());
        if (m_terminate)
            break;
        if (CTolvClock::LocalNow() < notice->GetNextTime() || notice->IsSending())
            continue;  // woken early: choose again
        notice->IncRetryCount();
        notice->IsSending(true);
        // The sender holds the manager while it posts; the scheduler never does.
        std::weak_ptr<CRelayFileListManagerThread> manager = weak_from_this();
        std::shared_ptr<boost::thread> sender = StartEngineThread([manager, notice] {
            if (std::shared_ptr<CRelayFileListManagerThread> self = manager.lock())
                self->Send(notice);
            else
                notice->IsSending(false);
        });
        if (sender) {
            sender->detach();
            continue;
        }
        // No thread: the attempt counts as failed and waits its delay.
        notice->SetLastTransferTime(CTolvClock::LocalNow());
        m_notices.Reschedule(notice);
        notice->IsSending(false);
    }
    lock.unlock();
    m_notices.Clear();
}

bool CRelayFileListManagerThread::Send(const std::shared_ptr<CRelayFileList>& notice)
{
    CTolvCURL client(std::string(), 10, 30, false, std::string(), std::string(), true);
    client.SetURL(notice->GetUrl(), false);
    client.SetHeader(L"Accept", kAccept);
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_param", notice->GetFileInfo(), true);
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const CURLcode code = client.Perform();
    notice->SetLastTransferTime(CTolvClock::LocalNow());
    bool delivered = false;
    if (code != CURLE_OK) {
        CTolvLog().Write(LOG_LEVEL_ERROR, L"TransferCompleted\t" + CTolvCURL::GetErrorMessage(code) + L"\t Failed\r\n", 1);
    } else if (response.IsResponseOK()) {
        delivered = true;
        Remove(notice->GetTransferId());
    } else {
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         L"TransferCompleted\t" + std::to_wstring(response.GetStatusCode()) + L"\r\n" +
                             response.GetResponseData() + L" Failed\r\n",
                         1);
    }
    if (!delivered) {
        CTransferInfoDBManager::Instance()->InsertRelayFileList(notice);
        std::unique_lock<std::shared_mutex> lock(m_pushMutex);
        m_notices.Reschedule(notice);
    }
    notice->IsSending(false);
    Notify();
    return delivered;
}
