#include "engine/relay/RelayFileListManagerThread.h"

#include "common/log/TolvLog.h"
#include "common/thread/ThreadName.h"
#include "common/util/Clock.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/jobreport/UploadJobDocuments.h"
#include "engine/relay/RelayFileList.h"

#include <boost/thread/thread.hpp>

#include <limits>

namespace {

const wchar_t* const kAccept =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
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
        if (!first || entry.second->GetNextDue() <= first->GetNextDue())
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

namespace {

std::mutex& StarterMutex()
{
    static std::mutex mutex;
    return mutex;
}

CRelayFileListManagerThread::ThreadStarter& InstalledStarter()
{
    static CRelayFileListManagerThread::ThreadStarter starter;
    return starter;
}

} // namespace

void CRelayFileListManagerThread::SetThreadStarter(ThreadStarter starter)
{
    std::lock_guard<std::mutex> lock(StarterMutex());
    InstalledStarter() = std::move(starter);
}

CRelayFileListManagerThread::ThreadStarter CRelayFileListManagerThread::CurrentStarter()
{
    std::lock_guard<std::mutex> lock(StarterMutex());
    if (InstalledStarter())
        return InstalledStarter();
    return [](std::function<void()> body) { return StartEngineThread("relay-notices", std::move(body)); };
}

CRelayFileListManagerThread::CRelayFileListManagerThread() : m_startThread(CurrentStarter())
{
    // Every thread of the object uses it through this; join() waits for
    // them all before the object goes.
    m_scheduler = m_startThread([this] {
        NameThisThread("relay-notices");
        Entry();
    });
}

CRelayFileListManagerThread::~CRelayFileListManagerThread()
{
    join();
}

std::shared_ptr<CRelayFileListManagerThread> CRelayFileListManagerThread::MakeInstance()
{
    std::shared_ptr<CRelayFileListManagerThread> created;
    try {
        created = std::make_shared<CRelayFileListManagerThread>();
    } catch (const std::exception& error) {
        LogErrorLine(std::string("relay completion notices not started: ") + error.what());
        return nullptr;
    }
    // Without its scheduler no notice would ever be sent.
    if (!created->IsStarted())
        return nullptr;
    return created;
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
    if (m_loader || m_terminate)
        return;
    m_loader = m_startThread([this] {
        NameThisThread("relay-load");
        LoadRelayFileListDB();
    });
}

void CRelayFileListManagerThread::LoadRelayFileListDB()
{
    for (const std::shared_ptr<CRelayFileList>& notice :
         CTransferInfoDBManager::Instance()->GetRelayFileList()) {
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
    // The scheduler has ended, so no sender starts any more; the running
    // ones see the terminate flag and end their posts.
    std::vector<Sender> senders;
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        senders.swap(m_senders);
    }
    for (const Sender& sender : senders)
        JoinEngineThread(sender.thread);
    std::shared_ptr<boost::thread> loader;
    {
        std::lock_guard<std::mutex> lock(m_loaderMutex);
        loader = m_loader;
    }
    JoinEngineThread(loader);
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

bool CRelayFileListManagerThread::StartSender(const std::shared_ptr<CRelayFileList>& notice)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<boost::thread> thread = m_startThread([this, notice, done] {
        NameThisThread("relay-send");
        Send(notice);
        *done = true;
    });
    if (!thread)
        return false;
    std::vector<Sender> ended;
    {
        std::lock_guard<std::mutex> lock(m_senderMutex);
        // Senders that have ended are joined here, so the list stays short.
        auto running = m_senders.begin();
        for (Sender& sender : m_senders) {
            if (*sender.done)
                ended.push_back(std::move(sender));
            else
                *running++ = std::move(sender);
        }
        m_senders.erase(running, m_senders.end());
        m_senders.push_back(Sender{thread, done});
    }
    for (const Sender& sender : ended)
        JoinEngineThread(sender.thread);
    return true;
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
            Wait(lock, -1); // every notice is being sent
            continue;
        }
        // Waited on the monotonic clock: a wall clock moved meanwhile
        // neither hurries nor holds the attempt.
        const CTolvClock::SteadyTime now = CTolvClock::SteadyNow();
        if (now < notice->GetNextDue())
            Wait(lock, std::chrono::ceil<std::chrono::milliseconds>(notice->GetNextDue() - now).count());
        if (m_terminate)
            break;
        if (CTolvClock::SteadyNow() < notice->GetNextDue() || notice->IsSending())
            continue; // woken early: choose again
        notice->IncRetryCount();
        notice->IsSending(true);
        if (StartSender(notice))
            continue;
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
    // At stop the post ends at once rather than after its time-outs.
    client.SetAbortCheck([this] { return m_terminate.load(); });
    client.SetURL(notice->GetUrl(), false);
    client.SetHeader(L"Accept", kAccept);
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_param", notice->GetFileInfo(), true);
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const CURLcode code = client.Perform();
    notice->SetLastTransferTime(CTolvClock::LocalNow());
    const bool delivered = code == CURLE_OK && response.IsResponseOK();
    if (delivered)
        Remove(notice->GetTransferId());
    else
        LogErrorLine(RelayFailureLine(L"TransferCompleted", static_cast<int>(code), response));
    if (!delivered) {
        CTransferInfoDBManager::Instance()->InsertRelayFileList(notice);
        std::unique_lock<std::shared_mutex> lock(m_pushMutex);
        m_notices.Reschedule(notice);
    }
    notice->IsSending(false);
    Notify();
    return delivered;
}
