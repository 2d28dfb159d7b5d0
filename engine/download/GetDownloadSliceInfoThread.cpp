/*
 * Runs a producer loop that asks the server for file records and feeds them to the job, one
 * request per turn. Entry checks for a stop, for a schedule thread and for too many failures, then
 * AskOnce sends the request and ReadRecords hands each record to server_file_record::Read. The
 * Reply value that comes back decides whether the loop goes on at once, pauses and counts a
 * failure, or ends. The retry ids are shared with callers on other threads through m_retryIdMutex;
 * the remaining state belongs to the loop.
 */
#include "engine/download/GetDownloadSliceInfoThread.h"

#include <chrono>
#include <mutex>

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/DownloadRequests.h"
#include "engine/download/ServerFileRecords.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferServerRequest.h"

namespace {

// About five minutes of failed cycles, one second apart.
constexpr std::uint32_t kMaxFailures = 300;
// Counted in create items waiting at the job, not in bytes or files.
constexpr int kMaxQueuedCreateItems = 1000;

constexpr std::chrono::seconds kRoundPause{1};

// Builds a JSON array of strings in the set's order, each id once: the ids a"b and f1 give
// ["a\"b","f1"], and an empty set gives [].
std::wstring IdsJson(const std::set<std::string>& ids)
{
    std::wstring json = L"[";
    for (const std::string& id : ids) {
        // More than the opening bracket means that an id was written before this one.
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

// The job pointer is kept here with its derived type as well, because the record reader takes a
// CDownloadManagerThread. It is not owned.
CGetDownloadSliceInfoThread::CGetDownloadSliceInfoThread(CDownloadManagerThread* job,
                                                         std::shared_ptr<CPropertyDataBase> settings)
    : CCreateFileInfoBaseThread(job, std::move(settings)), m_manager(job)
{
}

CGetDownloadSliceInfoThread::~CGetDownloadSliceInfoThread() = default;

void CGetDownloadSliceInfoThread::InsertRetryFileId(const std::string& uniqueId)
{
    // Exclusive, since AskOnce reads and empties the set on the producer's thread. An id added
    // twice before the next request is sent once.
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
    // One handle for every question, so that its connection is kept.
    const auto curl = std::make_shared<CTolvCURL>(
        settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
        settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), true);
    // Both flags live for one run of the thread: a producer started anew begins again with a first
    // request and without retry mode.
    bool firstRequest = true;
    bool retryMode = false;
    for (;;) {
        if (IsTerminate()) {
            // The flag falls before the post, so that a completion check set off by the post no
            // longer finds a producer at work.
            IsCreatingFileInfo(false);
            m_job->PostTransferCompleted(false);
            return;
        }
        // Nothing is asked until the job has a schedule thread to take the slices. These turns
        // count as no failure.
        if (!m_job->GetScheduleThread()) {
            PauseUnlessTerminated(kRoundPause);
            continue;
        }
        // With the limit at 300 the 300th failure in a row still allows another request; the 301st
        // ends the transfer with an error.
        if (m_failureCount > kMaxFailures) {
            CTransferError error(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
            error.SetAgentFailure(AgentFailure::SliceInfo);
            error.SetTitle(error.GetErrorMessage());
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
            PauseUnlessTerminated(kRoundPause);
            break;
        // No pause after either reply: the next turn asks again at once, or sees the terminate
        // flag that "finish" has set.
        case Reply::Usable:
        case Reply::Finished:
            break;
        }
    }
}

CGetDownloadSliceInfoThread::Reply
CGetDownloadSliceInfoThread::AskOnce(const std::shared_ptr<CTolvCURL>& curl, bool& firstRequest,
                                     bool& retryMode)
{
    const CPropertyDataBase& settings = *m_propertyData;
    TransferServerVerb verb = download_request::DownloadVerb(settings, settings.GetDownloadSliceInfoUrl(),
                                                             L"CGetDownloadSliceInfoThread");
    verb.fields = {{L"_relayTransferId", Utf8ToWide(settings.GetRelayTransferId())},
                   {L"_deviceId", Utf8ToWide(settings.GetDeviceId())}};
    {
        // Reading and clearing the ids under one lock keeps an id inserted meanwhile from being
        // cleared unsent; it waits for the next request.
        std::unique_lock<std::shared_mutex> lock(m_retryIdMutex);
        if (m_retryIds.empty()) {
            // Without ids to ask for, "true" is sent until a request has brought a reply with a
            // body, then "false".
            verb.fields.emplace_back(L"_retry", firstRequest ? L"true" : L"false");
        } else {
            verb.fields.emplace_back(L"_fileIds", IdsJson(m_retryIds));
            verb.fields.emplace_back(L"_retry", L"true");
            m_retryIds.clear();
            // Stays set for the rest of the run, so files first created by later replies are not
            // added to the job's total either.
            retryMode = true;
        }
    }
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::PerFile;
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond();
    verb.headers.pageIdentity = false;
    verb.headers.accept = false;
    verb.httpLogHead = L"CGetDownloadSliceInfoThread\r\n\r\n";
    verb.transportTail = L"\tFailed\r\n";
    verb.httpFailureTail = L"\tHttp error\r\n";
    CTransferError unused;
    const TransferServerReply reply = SendTransferServerRequest(*m_job, verb, unused);
    if (!reply.success)
        return Reply::Failed;
    const std::wstring& body = reply.text;
    if (body.empty())
        return Reply::Failed;
    // Reached only with a body in hand, so a first request that failed is repeated as a first
    // request.
    firstRequest = false;
    if (body == L"finish") {
        // Held across the check and the terminate flag: an id is either inserted before and seen
        // here, or inserted after the flag is set.
        std::shared_lock<std::shared_mutex> lock(m_retryIdMutex);
        // A file asked for again keeps the producer asking.
        if (m_retryIds.empty())
            IsTerminate(true);
        m_job->PostTransferCompleted(false);
        return Reply::Finished;
    }
    return ReadRecords(body, retryMode);
}

CGetDownloadSliceInfoThread::Reply CGetDownloadSliceInfoThread::ReadRecords(const std::wstring& body,
                                                                            bool retryMode)
{
    WDocument document;
    // An empty array counts as a failure too, which brings the one-second pause before the next
    // request.
    if (!ParseJson(document, body) || !document.IsArray() || document.Empty())
        return Reply::Failed;
    m_failureCount = 0;
    for (const WValue& record : document.GetArray()) {
        // Checked before each record, not each slice, so one record with many slices can take the
        // queue past the limit; the next record then waits.
        while (m_job->Files().GetCreateFileSliceCount() > kMaxQueuedCreateItems) {
            if (IsTerminate())
                return Reply::Stopped;
            PauseUnlessTerminated(kRoundPause);
        }
        // The result is not needed here: a refused record has already marked the job, and the
        // records after it are still read.
        server_file_record::Read(*m_manager, record, server_file_record::Reader::Producer, retryMode);
    }
    return Reply::Usable;
}
