// The relay's download side: downloadFileInfo, getFileSlice (a ranged GET
// of the destination's storage streamed to the client),
// downloadFileSliceCompleted, downloadFileCompleted, and the GET slice
// fetch of buffered mode.
#include "agent/relay/TolvViaTransferModule.h"
#include "agent/relay/ViaTransferShared.h"
#include "engine/download/DownloadRequests.h"

#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/LocalReply.h"
#include "agent/relay/ViaTransferInfoList.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/system/FileCheck.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/network/MultiAdapterManager.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr std::uint64_t kCopyBuffer = 524288;
constexpr auto kDownloadPoll = std::chrono::milliseconds(100);

// The two numbers of a Content-Range value "bytes START-END/TOTAL".
bool RangeBounds(const std::wstring& contentRange, std::uint64_t& start, std::uint64_t& end)
{
    download_request::ContentRangeParts parts;
    if (!download_request::ParseContentRange(contentRange, parts) || !parts.first || !parts.last ||
        *parts.last < *parts.first)
        return false;
    start = *parts.first;
    end = *parts.last;
    return true;
}

} // namespace

// The reply sink of a forwarded slice download: the body goes straight onto
// the client's connection, never more than the announced length, once the
// destination's answer is known to carry exactly the requested range.
class CViaDownloadData : public CResponseData {
public:
    CViaDownloadData(mg_connection* connection, std::uint64_t start, std::uint64_t contentLength)
        : CResponseData("UTF-8", false), m_connection(connection), m_start(start),
          m_contentLength(contentLength)
    {
    }

    void SetConnection(mg_connection* connection) { m_connection = connection; }
    mg_connection* GetConnection() const { return m_connection; }
    void IsSendHeader(bool sent) { m_headerSent = sent; }
    bool IsSendHeader() const { return m_headerSent; }
    void SetContentLength(std::uint64_t length) { m_contentLength = length; }
    std::uint64_t GetContentLength() const { return m_contentLength; }
    std::uint64_t GetSentLength() const { return m_sent; }

    // The body callback of the ranged GET.
    static std::size_t ViaDownload(char* data, std::size_t size, std::size_t count, void* sink);

private:
    // A 206 from the requested offset, or a 200 of exactly the requested
    // length: anything else would hand the client other bytes. A range asked
    // past the end of the file (a file whose size is not yet final) is
    // answered with what the file holds, and the announced length follows.
    bool TakeRequestedRange()
    {
        std::uint64_t value = 0;
        if (GetStatusCode() == 206) {
            std::uint64_t end = 0;
            if (!RangeBounds(GetHeader(L"Content-Range"), value, end) || value != m_start)
                return false;
            m_contentLength = std::min(m_contentLength, end - value + 1);
            return true;
        }
        return GetStatusCode() == 200 && relay::ParseUnsigned(GetHeader(L"Content-Length"), value) &&
               value == m_contentLength;
    }

    mg_connection* m_connection;
    std::uint64_t m_start;
    bool m_headerSent = false;
    std::uint64_t m_contentLength;
    std::uint64_t m_sent = 0;
};

std::size_t CViaDownloadData::ViaDownload(char* data, std::size_t size, std::size_t count, void* sinkData)
{
    auto* sink = static_cast<CViaDownloadData*>(sinkData);
    const std::size_t bytes = size * count;
    if (!sink->IsResponseOK()) {
        sink->AddResponseData(data, bytes);
        return bytes;
    }
    if (!sink->m_headerSent) {
        if (!sink->TakeRequestedRange()) {
            LogErrorLine("relay: ranged download answered " + std::to_string(sink->GetStatusCode()) +
                         " without the requested range");
            return 0;
        }
        const std::string head =
            BuildPHead("HTTP/1.1 200 OK", "application/octet-stream", sink->m_contentLength);
        if (mg_write(sink->m_connection, head.data(), head.size()) != static_cast<int>(head.size()))
            return 0;
        sink->m_headerSent = true;
    }
    const std::uint64_t piece = std::min<std::uint64_t>(bytes, sink->m_contentLength - sink->m_sent);
    if (piece > 0 &&
        mg_write(sink->m_connection, data, static_cast<std::size_t>(piece)) != static_cast<int>(piece))
        return 0;
    sink->m_sent += piece;
    // More than announced ends the download; the client has its range.
    return piece == bytes ? bytes : 0;
}

// ---- destination requests ----

std::wstring CTolvViaTransferModule::RequestDestinationText(const std::wstring& url)
{
    std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
    curl->SetURL(url, false);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, &WriteResponseData);
    if (curl->Perform() != CURLE_OK || !response.IsResponseOK())
        return std::wstring();
    return response.GetResponseData();
}

std::wstring CTolvViaTransferModule::GetDownloadEndPoint(const std::wstring& url)
{
    const std::wstring body = RequestDestinationText(url + L"&_action=getEndpoint");
    if (body.compare(0, 4, L"http") == 0)
        return body;
    rapidjson::Document document;
    if (body.empty() || !ParseJson(document, WideToUtf8(body)) || !document.IsObject())
        return std::wstring();
    return JsonValueToWideString(JsonMember(document, "endpoint"), L"");
}

std::wstring CTolvViaTransferModule::GetPreSignedUrl(const std::wstring& url, std::wstring& endpoint)
{
    const std::wstring body = RequestDestinationText(url);
    if (body.compare(0, 4, L"http") == 0)
        return body;
    rapidjson::Document document;
    if (body.empty() || !ParseJson(document, WideToUtf8(body)) || !document.IsObject())
        return std::wstring();
    endpoint = JsonValueToWideString(JsonMember(document, "endpoint"), L"");
    return JsonValueToWideString(JsonMember(document, "presignedUrl"), L"");
}

// ---- verbs ----

bool CTolvViaTransferModule::DownloadFileInfo()
{
    const std::wstring destination = GetViaUrl();
    if (!destination.empty()) {
        CheckEndPoint(GetDownloadEndPoint(destination));
        return true;
    }
    std::uint64_t fileSize = 0;
    if (!ReadUnsigned(L"_fileSize", fileSize))
        return false;
    return CViaTransferInfoList::Instance()->PushViaTransferFileInfo(
        GetValue(L"_transferId"), std::wstring(), GetValue(L"_fileName"), fileSize,
        GetValue(L"_isFolder") == L"1", GetValue(L"_resumeInfo"));
}

bool CTolvViaTransferModule::GetFileSlice(mg_connection* connection)
{
    const std::wstring start = GetValue(L"_startOffset");
    const std::wstring end = GetValue(L"_endOffset");
    const std::wstring destination = GetViaUrl();
    if (destination.empty()) {
        WritePForm(connection, true, std::string());
        return true;
    }
    std::wstring endpoint;
    const std::wstring url = GetPreSignedUrl(destination, endpoint);
    return DownloadFile(connection, url, start, end, endpoint);
}

bool CTolvViaTransferModule::DownloadFile(mg_connection* connection, const std::wstring& url,
                                          const std::wstring& startOffset, const std::wstring& endOffset,
                                          const std::wstring& endpoint)
{
    if (url.empty())
        return false;
    std::uint64_t start = 0, end = 0;
    if (!relay::ParseUnsigned(startOffset, start) || !relay::ParseUnsigned(endOffset, end))
        return false;
    if (end < start) {
        LogErrorLine("relay: slice download ends before it starts");
        return false;
    }
    std::shared_ptr<CMultiAdapterManager> adapters = CMultiAdapterManager::Instance();
    const std::wstring address = adapters->GetOptimumIpAddress(endpoint);
    std::unique_ptr<CTolvCURL> curl = relay::MakeCurl();
    curl->SetTimeOut(0);
    curl->SetLowSpeedTimeOut(1, 60);
    curl->SetURL(url, false);
    curl->SetInterface(address);
    CViaDownloadData sink(connection, start, end - start + 1);
    curl->SetResponseHeaderPtr(&sink);
    curl->SetDownloadDataPtr(&sink, &CViaDownloadData::ViaDownload);
    curl->SetHeader(L"Range", L"bytes=" + startOffset + L"-" + endOffset);
    curl->Perform();
    adapters->DecTransferringCount(address);
    // Once the head is out the reply is this module's, complete or not; a
    // short one makes the server close the connection.
    return sink.IsSendHeader();
}

bool CTolvViaTransferModule::DownloadFileSliceCompleted()
{
    std::uint64_t end = 0;
    if (!ReadUnsigned(L"_end_offset", end))
        return false;
    CViaTransferInfoList::Instance()->RemoveViaTransferSlice(GetValue(L"_transferId"), GetValue(L"_fileName"),
                                                             end);
    return true;
}

bool CTolvViaTransferModule::DownloadFileCompleted()
{
    CViaTransferInfoList::Instance()->IsDownloadCompletedViaTransferFileInfo(GetValue(L"_transferId"),
                                                                             GetValue(L"_fileName"), true);
    return true;
}

// ---- GET slice fetch ----

bool CTolvViaTransferModule::SendFile(mg_connection* connection)
{
    const std::wstring transferId = Utf8ToWide(GetQueryField("t"));
    const std::wstring name = Utf8ToWide(GetQueryField("fileName"));
    std::shared_ptr<CViaTransferInfoList> store = CViaTransferInfoList::Instance();
    if (!store->ExistViaTransferFileInfo(transferId, name)) {
        m_result = "<file_code>0010</file_code>\n";
        const std::string head = BuildPHead("HTTP/1.1 404 Not Found", std::string(), m_result.size());
        mg_write(connection, (head + m_result).data(), head.size() + m_result.size());
        return true;
    }
    const std::string mimeType = GetMimeType(name);
    std::uint64_t start = 0, end = 0;
    // A range more than one byte below empty is no range.
    if (!relay::ParseUnsigned(GetQueryField("_StartOffset"), start) ||
        !relay::ParseUnsigned(GetQueryField("_EndOffset"), end) || (end < start && start - end > 1)) {
        const std::string head = BuildPHead("HTTP/1.1 400 Bad Request", std::string(), 0);
        mg_write(connection, head.data(), head.size());
        return true;
    }
    std::uint64_t owed = end + 1 - start;
    const std::string head = BuildPHead("HTTP/1.1 200 OK", mimeType, owed);
    if (mg_write(connection, head.data(), head.size()) != static_cast<int>(head.size()))
        return true;
    std::vector<char> buffer(
        static_cast<std::size_t>(std::min(kCopyBuffer, std::max<std::uint64_t>(owed, 1))));
    while (owed > 0) {
        if (relay::IsServerStopping())
            return true;
        store->SetPreviousSendTime(transferId);
        // Taken before the look: bytes that come after it end the wait below.
        const std::uint64_t seen = store->ChangeCount();
        const std::uint64_t got = store->GetTransferBuffer(transferId, name, end, buffer.data(),
                                                           std::min<std::uint64_t>(owed, buffer.size()));
        if (got > 0) {
            if (mg_write(connection, buffer.data(), static_cast<std::size_t>(got)) != static_cast<int>(got)) {
                // The receiver did not get them: they stay owed to it.
                store->UnsendTransferBuffer(transferId, name, end, got);
                LogErrorLine("relay: slice fetch of " + LogExcerpt(WideToUtf8(name)) +
                             " ended: the receiver went away");
                return true;
            }
            owed -= got;
            continue;
        }
        if (!store->ExistViaTransferFileInfo(transferId, name) || store->ReceiveTimeOut(transferId))
            return true;
        // Bounded, so that a stop and the receive time-out are seen.
        store->WaitForChange(seen, kDownloadPoll);
    }
    store->IsDownloadCompletedViaTransferSlice(transferId, name, end, true);
    return true;
}
