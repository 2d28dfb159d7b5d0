#include "engine/download/GetDownloadSliceInfoThread.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/ServerFileRecords.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"

namespace {

// About five minutes of failed cycles, one second apart.
constexpr std::uint32_t kMaxFailures = 300;
constexpr int kMaxQueuedCreateItems = 1000;

void Pause()
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
}

std::wstring IdsJson(const std::set<std::string>& ids)
{
    std::wstring json = L"[";
    for (const std::string& id : ids) {
        if (json.size() > 1)
            json += L",";
        json += L"\"";
        for (wchar_t c : Utf8ToWide(id)) {
            if (c == L'"' || c == L'\\')
                json += L'\\';
            json += c;
        }
        json += L"\"";
    }
    return json + L"]";
}

} // namespace

CGetDownloadSliceInfoThread::CGetDownloadSliceInfoThread(CDownloadManagerThread* job,
                                                         std::shared_ptr<CPropertyDataBase> settings)
    : CCreateFileInfoBaseThread(job, std::move(settings)), m_manager(job)
{
}

CGetDownloadSliceInfoThread::~CGetDownloadSliceInfoThread() = default;

void CGetDownloadSliceInfoThread::InsertRetryFileId(const std::string& uniqueId)
{
    std::unique_lock<std::shared_mutex> lock(m_retryIdMutex);
    m_retryIds.insert(uniqueId);
}

void CGetDownloadSliceInfoThread::Entry()
{
    // Busy before the list counts as finished: the job, woken by that, must
    // not find no file, no producer at work and so nothing left to wait for.
    IsCreatingFileInfo(true);
    // Files of this job come only from here.
    m_job->IsFinishAdditionFile(true);
    const CPropertyDataBase& settings = *m_propertyData;
    CTolvCURL curl(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
                   settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), true);
    curl.SetProxyUrlListCallback(m_job->GetProxyUrlListCallback());
    bool firstRequest = true;
    bool retryMode = false;
    for (;;) {
        if (IsTerminate()) {
            IsCreatingFileInfo(false);
            m_job->PostTransferCompleted(false);
            return;
        }
        if (!m_job->HaveScheduleThread()) {
            Pause();
            continue;
        }
        if (m_failureCount > kMaxFailures) {
            CTransferError error(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
            error.SetErrorType(RUNTIME_ERROR);
            error.SetTitle(L"Failed to receive file slice info.");
            error.SetErrorMessage(L"Failed to receive file slice info.");
            error.SetStatusCode(100011);
            error.SetErrorFunction(L"receive_filesliceinfo");
            m_job->SetTransferError(true, error);
            IsCreatingFileInfo(false);
            m_job->PostTransferCompleted(false);
            return;
        }
        switch (AskOnce(curl, firstRequest, retryMode)) {
        case Reply::Stopped:
            // The job is stopping: nothing waits for a completion check.
            IsCreatingFileInfo(false);
            return;
        case Reply::Failed:
            ++m_failureCount;
            Pause();
            break;
        case Reply::Usable:
        case Reply::Finished:
            break;
        }
    }
}

CGetDownloadSliceInfoThread::Reply CGetDownloadSliceInfoThread::AskOnce(CTolvCURL& curl, bool& firstRequest,
                                                                       bool& retryMode)
{
    const CPropertyDataBase& settings = *m_propertyData;
    curl.Clear();
    curl.SetCharset(settings.GetCharset());
    curl.SetURL(settings.GetDownloadSliceInfoUrl(), false);
    curl.SetUserAgent(settings.GetUserAgent());
    curl.SetCookie(settings.GetCookie(), settings.GetJSessionId());
    curl.SetNoProxyDomain(settings.GetNoProxyDomain());
    curl.SetKeepAlive(true, 120, 60);
    curl.SetHeader(L"Cache-Control", std::wstring(L"no-cache"));
    curl.SetHeader(settings.GetCustomHader());
    curl.SetPostData(L"_relayTransferId", Utf8ToWide(settings.GetRelayTransferId()), true);
    curl.SetPostData(L"_deviceId", Utf8ToWide(settings.GetDeviceId()), true);
    {
        std::unique_lock<std::shared_mutex> lock(m_retryIdMutex);
        if (m_retryIds.empty()) {
            curl.SetPostData(L"_retry", std::wstring(firstRequest ? L"true" : L"false"), true);
        } else {
            curl.SetPostData(L"_fileIds", IdsJson(m_retryIds), true);
            curl.SetPostData(L"_retry", std::wstring(L"true"), true);
            m_retryIds.clear();
            retryMode = true;
        }
    }
    const bool protect = settings.IsEncryptMetaData();
    CResponseData sink(settings.GetCharset(), protect, settings.GetCryptKey(), settings.GetCryptIV());
    curl.SetResponseHeaderPtr(&sink);
    curl.SetDownloadDataPtr(&sink, WriteResponseData);
    const CURLcode result = curl.Perform(protect, settings.GetCryptKey(), settings.GetCryptIV());
    if (result != CURLE_OK) {
        m_job->WriteLog(LOG_LEVEL_BASIC,
                        L"CGetDownloadSliceInfoThread\t" + curl.GetURL() + L"\t" + CTolvCURL::GetErrorMessage(result) +
                            L"\tFailed\r\n",
                        1);
        return Reply::Failed;
    }
    const std::wstring body = sink.GetResponseData();
    m_job->WriteLog(LOG_LEVEL_HTTP,
                    L"CGetDownloadSliceInfoThread\r\n\r\n" + curl.GetRequestMessage() + L"\r\n" +
                        sink.GetResponseMessage() + body,
                    7);
    if (!sink.IsResponseOK()) {
        m_job->WriteLog(LOG_LEVEL_BASIC,
                        L"CGetDownloadSliceInfoThread\t" + curl.GetURL() + L"\t HttpStatusCode : " +
                            std::to_wstring(sink.GetStatusCode()) + L"\tHttp error\r\n",
                        1);
        return Reply::Failed;
    }
    if (body.empty())
        return Reply::Failed;
    firstRequest = false;
    if (body == L"finish") {
        std::shared_lock<std::shared_mutex> lock(m_retryIdMutex);
        // A file asked for again keeps the producer asking.
        if (m_retryIds.empty())
            IsTerminate(true);
        m_job->PostTransferCompleted(false);
        return Reply::Finished;
    }
    return ReadRecords(body, retryMode);
}

CGetDownloadSliceInfoThread::Reply CGetDownloadSliceInfoThread::ReadRecords(const std::wstring& body, bool retryMode)
{
    WDocument document;
    if (!ParseJson(document, body) || !document.IsArray() || document.Empty())
        return Reply::Failed;
    m_failureCount = 0;
    for (const WValue& record : document.GetArray()) {
        while (m_job->GetCreateFileSliceCount() > kMaxQueuedCreateItems) {
            if (IsTerminate())
                return Reply::Stopped;
            Pause();
        }
        server_file_record::Read(*m_manager, record, server_file_record::Reader::Producer, retryMode);
    }
    return Reply::Usable;
}
