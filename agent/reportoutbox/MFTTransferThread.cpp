#include "agent/reportoutbox/MFTTransferThread.h"

#include "agent/reportoutbox/MFTSenderOwner.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/EngineThread.h"
#include "engine/reportoutbox/MFTInfo.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <exception>

namespace {

std::mutex g_timingMutex;
CMFTTransferThread::Timing g_timing;

const wchar_t* const kReportAccept =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

void LetGo(std::shared_ptr<boost::thread>& thread)
{
    if (thread && thread->joinable())
        thread->detach();
    thread.reset();
}

} // namespace

void CMFTTransferThread::SetTiming(const Timing& timing)
{
    std::lock_guard<std::mutex> lock(g_timingMutex);
    g_timing = timing;
}

CMFTTransferThread::Timing CMFTTransferThread::GetTiming()
{
    std::lock_guard<std::mutex> lock(g_timingMutex);
    return g_timing;
}

CMFTTransferThread::CMFTTransferThread(const std::string& transferId, std::weak_ptr<CMFTSenderOwner> owner)
    : m_transferId(transferId), m_owner(std::move(owner)),
      m_logSettings(std::make_shared<CPropertyDataBase>())
{
    m_logSettings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
    m_logSettings->SetTransferId(transferId);
    m_log = std::make_unique<CTolvTransferLog>(m_logSettings);
}

CMFTTransferThread::~CMFTTransferThread()
{
    // The last holder may be one of the object's own threads: a handle
    // still running is let go, never joined.
    LetGo(m_loader);
    for (auto& sender : m_senders)
        LetGo(sender.second);
}

bool CMFTTransferThread::Run()
{
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    const bool loaderRunning = m_running && m_loader;
    m_transferError = false;
    m_terminate = false;
    m_running = true;
    m_finalStatusDelivered = false;
    if (loaderRunning)
        return true;
    // An ended loader is not run again: a new one takes its place.
    LetGo(m_loader);
    std::shared_ptr<CMFTTransferThread> self = shared_from_this();
    // The body lets go of the object when it ends: the handle it lives in is
    // the object's own, so holding on would keep both for good.
    m_loader = StartEngineThread("report-load", [self]() mutable {
        self->EntryLoadMftInfo();
        self.reset();
    });
    return m_loader != nullptr;
}

void CMFTTransferThread::join()
{
    std::shared_ptr<boost::thread> loader;
    {
        std::shared_lock<std::shared_mutex> lock(m_registryMutex);
        loader = m_loader;
    }
    JoinEngineThread(loader);
}

void CMFTTransferThread::IsTerminate(bool terminate)
{
    m_terminate = terminate;
    if (!terminate)
        return;
    m_queue.PushEmptyMftInfo(1);
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
    }
    m_wake.notify_all();
    {
        std::lock_guard<std::mutex> lock(m_pauseMutex);
    }
    m_pause.notify_all();
}

bool CMFTTransferThread::IsCanTerminate()
{
    std::lock_guard<std::mutex> lock(m_canTerminateMutex);
    return m_canTerminate;
}

void CMFTTransferThread::IsCanTerminate(bool canTerminate)
{
    std::lock_guard<std::mutex> lock(m_canTerminateMutex);
    m_canTerminate = canTerminate;
    if (!canTerminate || m_queue.GetIdxCount() != 0)
        return;
    std::shared_ptr<CMFTSenderOwner> owner = m_owner.lock();
    if (owner && owner->GetMftInfoCount(m_transferId, std::string()) == 0 && GetTransferThreadCount() == 0)
        IsTerminate(true);
}

int CMFTTransferThread::GetTransferThreadCount()
{
    std::shared_lock<std::shared_mutex> lock(m_registryMutex);
    return static_cast<int>(m_senders.size());
}

bool CMFTTransferThread::RunTransferThread()
{
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    // A sender that failed for good marks the error before it leaves the
    // registry; no new sender may post its report once more.
    if (m_queue.Count() == 0 || !m_senders.empty() || IsMFTTransferError())
        return true;
    std::string key = CreateUUIDString();
    while (m_senders.count(key))
        key = CreateUUIDString();
    std::shared_ptr<CMFTTransferThread> self = shared_from_this();
    std::shared_ptr<boost::thread> sender = StartEngineThread("report-send", [self, key]() mutable {
        self->EntryTransfer(key);
        self.reset();
    });
    if (!sender)
        return false;
    m_senders.emplace(key, std::move(sender));
    return true;
}

void CMFTTransferThread::RemoveSender(const std::string& key)
{
    std::unique_lock<std::shared_mutex> lock(m_registryMutex);
    auto found = m_senders.find(key);
    if (found != m_senders.end()) {
        LetGo(found->second);
        m_senders.erase(found);
    }
}

void CMFTTransferThread::Pause(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    m_pause.wait_for(lock, time, [this] { return m_terminate.load(); });
}

void CMFTTransferThread::EntryLoadMftInfo()
{
    int idle = 0;
    for (;;) {
        const Timing timing = GetTiming();
        {
            std::unique_lock<std::mutex> lock(m_wakeMutex, std::try_to_lock);
            if (lock.owns_lock())
                m_wake.wait_for(lock, timing.tick, [this] { return m_terminate.load(); });
        }
        if (GetTransferThreadCount() == 0 && IsTerminate())
            break;
        std::shared_ptr<CMFTSenderOwner> owner = m_owner.lock();
        if (!owner) {
            IsTerminate(true);
            continue;
        }
        if (IsMFTTransferError()) {
            IsTerminate(true);
            if (IsRetryMftTransfer())
                owner->PushBackRetryTransferId(m_transferId);
            else
                owner->PushFrontRetryTransferId(m_transferId);
        }
        const int free = kMaxReportsInFlight - static_cast<int>(m_queue.GetIdxCount());
        if (free > 0 && !IsTerminate()) {
            std::list<std::shared_ptr<CMFTInfo>> rows =
                owner->GetMftInfo(m_transferId, m_queue.GetIdxToString(), free);
            if (!rows.empty()) {
                idle = 0;
                for (const std::shared_ptr<CMFTInfo>& row : rows)
                    m_queue.Push(row);
            } else if (m_queue.Count() == 0 && ++idle > timing.idleTicks) {
                IsTerminate(true);
                owner->PushBackRetryTransferId(m_transferId);
            }
        }
        if (!IsTerminate() && m_queue.Count() > 0)
            RunTransferThread();
    }
    IsRunning(false);
    if (GetTransferThreadCount() != 0)
        return;
    if (std::shared_ptr<CMFTSenderOwner> owner = m_owner.lock()) {
        if (IsRetryMftTransfer())
            owner->CompletedRetryMftTransfer();
        owner->EraseMftTransferThread(m_transferId);
    }
}

void CMFTTransferThread::EntryTransfer(const std::string& key)
{
    std::unique_ptr<CTolvCURL> client;
    std::shared_ptr<CPropertyDataBase> properties;
    for (;;) {
        std::shared_ptr<CMFTInfo> report = m_queue.Pop();
        std::shared_ptr<CMFTSenderOwner> owner = m_owner.lock();
        if (IsTerminate() || !owner) {
            RemoveSender(key);
            return;
        }
        if (!report)
            continue;
        if (!client) {
            properties = owner->GetPropertyData(m_transferId);
            if (!properties) {
                // Not stored yet: asked again after a tick, not at once.
                m_queue.PushFront(report);
                Pause(GetTiming().tick);
                continue;
            }
            client = std::make_unique<CTolvCURL>(
                properties->GetBrowserInfo(), properties->GetConnectTimeoutSecond(),
                properties->GetSocketTimeoutSecond(), properties->GetUseProxy(), properties->GetProxyUserId(),
                properties->GetProxyPassword(), true);
        }
        if (Send(*client, *properties, report->GetMftActionToString(), report->GetContents(),
                 report->GetFileList(), report->GetVirtualFileList())) {
            owner->RemoveMftInfo(report->GetIndex());
            m_queue.RemoveIdx(report->GetIndex());
            const eMFTTRANSFER_ACTION action = report->GetMftAction();
            if (action == MFT_ACTION_TRANSFER_STATUS_COMPLETE)
                m_finalStatusDelivered = true;
            const bool stopped = action == MFT_ACTION_TRANSFER_STATUS_CANCEL ||
                                 action == MFT_ACTION_TRANSFER_STATUS_ERROR ||
                                 action == MFT_ACTION_TRANSFER_STATUS_PAUSE;
            // The final status ends the sender only once every other row
            // of the transfer has gone out too.
            if ((m_finalStatusDelivered || (stopped && IsCanTerminate())) &&
                owner->GetMftInfoCount(m_transferId, std::string()) == 0) {
                IsTerminate(true);
                owner->RemovePropertyData(m_transferId);
                RemoveSender(key);
                return;
            }
            continue;
        }
        report->IncRetryCount();
        m_queue.PushFront(report);
        if (report->GetRetryCount() > kMaxFailures) {
            IsMFTTransferError(true);
            owner->InsertTransferError(m_transferId, true);
            RemoveSender(key);
            return;
        }
        const Timing timing = GetTiming();
        Pause(std::min(timing.failurePauseStep * report->GetRetryCount(), timing.failurePauseMax));
    }
}

bool CMFTTransferThread::Send(CTolvCURL& client, const CPropertyDataBase& properties,
                              const std::wstring& action, const std::wstring& contents,
                              const std::wstring& fileList, const std::wstring& virtualFileList)
{
    const std::wstring url = properties.GetMFTServerUrl();
    if (url.empty())
        return true; // no monitoring server: nothing is owed to anyone
    client.Clear();
    client.SetMultiForm(true);
    client.SetKeepAlive(true, 120, 60);
    client.SetTimeOut(properties.GetSocketTimeoutSecond());
    client.SetCharset(properties.GetCharset());
    client.SetURL(url, false);
    client.SetOrigin(properties.GetOrigin());
    client.SetReferer(properties.GetReferer());
    client.SetUserAgent(properties.GetUserAgent());
    client.SetCookie(properties.GetCookie(), properties.GetJSessionId());
    client.SetTransferBufferSize(properties.GetTransferBufferSize());
    client.SetHeader(L"Accept", kReportAccept);
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetPostData(L"_action", action, true);
    client.SetPostData(L"_jsonData", contents, true);
    if (!fileList.empty())
        client.SetPostData(L"_fileList", fileList, true);
    if (!virtualFileList.empty())
        client.SetPostData(L"_virtualFileList", virtualFileList, true);
    CResponseData response(properties.GetCharset(), false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, WriteResponseData);
    const CURLcode code = client.Perform();
    if (code != CURLE_OK) {
        m_log->WriteDump(LOG_LEVEL_MFT_TRANSFER, L"Send\r\n" + client.GetRequestMessage() + L"\r\n" +
                                                     CTolvCURL::GetErrorMessage(code) + L"\tSend FAILED\n");
        return false;
    }
    const std::wstring body = response.GetResponseData();
    m_log->WriteDump(LOG_LEVEL_MFT_TRANSFER, L"Send\r\n" + client.GetRequestMessage() + L"\r\n" +
                                                 response.GetResponseMessage() + body);
    if (!response.IsResponseOK())
        return false;
    WDocument document;
    if (!ParseJson(document, body) || !document.IsObject())
        return false;
    auto success = document.FindMember(L"success");
    return success != document.MemberEnd() && JsonValueToBool(success->value, false);
}
