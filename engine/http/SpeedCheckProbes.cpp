// The requests of the speed check: the timed packet and file probes of the
// probe threads, the quick one-request probes and the one-session probe.
#include "engine/http/SpeedCheck.h"

#include <algorithm>
#include <cstring>

#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfo.h"
#include "engine/http/ResponseData.h"

namespace {

constexpr std::uint64_t kByteBudget = 524288000;
constexpr std::uint64_t kLargeByteBudget = 2147483647;
constexpr std::int32_t kBudgetSwitch = 5000;
constexpr std::uint64_t kFastRangeEnd = 193;
const wchar_t* const kBackslashVirtualPath = L"this\\is\\virtual\\file\\path";

const wchar_t* const kPacketLine = L"checkSpeedFromPacket\t";
const wchar_t* const kPacketCurlFailure = L"CSpeedCheck\t CheckSpeedFromPacket\t FAILED\t";
const wchar_t* const kPacketStatusFailure = L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t(";
const wchar_t* const kFastPacketCurlFailure = L"CSpeedCheck\t checkSpeedFromPacket\t FAILED\t";
const wchar_t* const kFileCurlFailure = L"CSpeedCheck\t checkSpeedFromFile\t FAILED\t";
const wchar_t* const kFileStatusFailure = L"CSpeedCheck\t checkSpeedFromFile\t FAILED\t(";

// "_StartOffset=0&_EndOffset=<end>" after the URL, with the "?" it needs.
std::wstring StreamRangeUrl(const std::wstring& url, std::uint64_t end)
{
    std::wstring withQuery = url.find(L'?') == std::wstring::npos ? url + L"?" : url;
    return withQuery + CTolvCURL::GetFileSizeQueryString(withQuery, 0, end, false, 0);
}

bool IsStreamDownload(const CPropertyDataBase& settings)
{
    return settings.GetDownloadType() == "stream";
}

// The reply's "file_code" is the whole number 0.
bool FileCodeIsZero(const std::wstring& reply)
{
    CCodeParser parser;
    std::wstring code;
    if (!parser.FindData(reply, L"file_code", code))
        return false;
    try {
        std::size_t used = 0;
        return !code.empty() && std::stoll(code, &used) == 0 && used == code.size();
    } catch (const std::exception&) {
        return false; // not a number: not a success
    }
}

} // namespace

std::size_t CSpeedCheck::SpeedCheckUpload(char* buffer, std::size_t size, std::size_t count, void* data)
{
    CSpeedCheckTransferItem& item = *static_cast<CSpeedCheckTransferItem*>(data);
    const std::size_t bytes = size * count;
    if (bytes == 0 || item.GetOneTimeSliceSize() == 0)
        return 0;
    if (item.IsOverTime()) {
        item.CalculateTransferSpeed(bytes);
        item.EndStart(true);
        return CURL_READFUNC_ABORT;
    }
    const std::size_t length =
        static_cast<std::size_t>(std::min<std::uint64_t>(item.GetOneTimeSliceSize(), bytes));
    std::memset(buffer, 0, length);
    item.SubOneTimeSliceSize(length);
    item.CalculateTransferSpeed(length);
    return length;
}

std::size_t CSpeedCheck::SpeedCheckDownload(char*, std::size_t size, std::size_t count, void* data)
{
    CSpeedCheckTransferItem& item = *static_cast<CSpeedCheckTransferItem*>(data);
    const std::size_t bytes = size * count;
    item.CalculateTransferSpeed(bytes);
    if (item.IsOverTime()) {
        item.EndStart(true);
        return 0;
    }
    item.AddTransferByte(bytes);
    return bytes;
}

CURLcode CSpeedCheck::SendPacketRequest(const std::wstring& url, const std::wstring& localAddress,
                                        CSpeedCheckTransferItem& item, CResponseData& response,
                                        std::unique_ptr<CTolvCURL>& client)
{
    client = NewProbeRequest(url, response, true);
    client->SetInterface(localAddress);
    client->SetTransferBufferSize(m_settings->GetTransferBufferSize());
    client->SetPostData(L"_action", L"speedCheck", true);
    CTolvPost::POST_DATA part;
    part.length = static_cast<std::int64_t>(item.GetUploadFileSliceSize());
    client->SpeedCheckUploadSetting(&item, &CSpeedCheck::SpeedCheckUpload, part, kBackslashVirtualPath);
    client->SetDownloadDataPtr(&response, &WriteResponseData);
    item.InitOneTimeSliceSize();
    StartTimerOnce(item);
    LogBasic(kPacketLine + url + L"\r\n");
    const CURLcode code = client->SpeedCheckPerform();
    LogExchange(*client, response);
    return code;
}

void CSpeedCheck::StartTimerOnce(CSpeedCheckTransferItem& item)
{
    // The budget covers every request of the probe, from its first.
    if (!item.IsFirstStart()) {
        item.StartTimer();
        item.FirstStart(true);
    }
}

bool CSpeedCheck::CountCompletedProbe(std::int32_t completedRequests)
{
    if (completedRequests == 0)
        return false;
    IncSuccessCount();
    return true;
}

bool CSpeedCheck::CheckSpeedFromPacket(std::int32_t index)
{
    if (!m_file)
        return false;
    const std::uint64_t budget =
        m_settings->GetSpeedCheckTimeoutSecond() > kBudgetSwitch ? kLargeByteBudget : kByteBudget;
    CSpeedCheckTransferItem item(this, m_settings->GetSpeedCheckTime(), budget);
    std::wstring url = m_file->GetURL(index);
    const std::wstring address = LocalAddressFor(index);
    std::int32_t redirects = 0;
    std::int32_t completed = 0;
    for (;;) {
        CResponseData response(m_settings->GetCharset(), false);
        std::unique_ptr<CTolvCURL> client;
        const CURLcode code = SendPacketRequest(url, address, item, response, client);
        if (code != CURLE_OK) {
            // The read call-back ending the body at the time budget is the
            // probe's normal end, unless the server had refused the request.
            if (code == CURLE_ABORTED_BY_CALLBACK && item.IsEndtStart() &&
                (!response.IsStatusCode() || response.IsResponseOK()))
                ++completed;
            else
                LogBasic(kPacketCurlFailure + CTolvCURL::GetErrorMessage(code) + L"\r\n");
            if (item.IsOverTime()) {
                item.EndStart(true);
                break;
            }
            if (item.IsEndtStart())
                break;
            continue;
        }
        if (response.IsResponseOK()) {
            ++completed;
            if (item.IsEndtStart() || item.IsOverTime())
                break;
            continue;
        }
        if (FollowRedirect(*client, url, redirects))
            continue;
        if (response.GetStatusCode() == 413) {
            if (item.IsOverTime())
                break;
            continue;
        }
        LogBasic(kPacketStatusFailure + response.GetResponseData() + L")\r\n");
        break;
    }
    return CountCompletedProbe(completed);
}

bool CSpeedCheck::CheckSpeedFromFile(std::int32_t index)
{
    if (!m_file || m_file->IsFolder() || m_file->GetFileSize() == 0)
        return false;
    const std::uint64_t fileSize = m_file->GetFileSize();
    CSpeedCheckTransferItem item(this, m_settings->GetSpeedCheckTime(), fileSize);
    const bool stream = IsStreamDownload(*m_settings);
    std::wstring url = m_file->GetURL(index);
    const std::wstring address = LocalAddressFor(index);
    std::int32_t redirects = 0;
    std::int32_t completed = 0;
    for (;;) {
        const std::wstring requestUrl =
            stream ? StreamRangeUrl(url, fileSize) + L"&fileSize=" + std::to_wstring(fileSize) : url;
        LogBasic(L"checkSpeedFromFile\t" + requestUrl + L"\r\n");
        CResponseData response(m_settings->GetCharset(), false);
        std::unique_ptr<CTolvCURL> client = NewProbeRequest(requestUrl, response, false);
        if (!stream)
            client->SetHeader(L"Range", L"bytes=0-" + std::to_wstring(fileSize));
        client->SetInterface(address);
        client->SetTransferBufferSize(m_settings->GetTransferBufferSize());
        client->SpeedCheckDownloadSetting(&item, &CSpeedCheck::SpeedCheckDownload);
        StartTimerOnce(item);
        const CURLcode code = client->Perform();
        if (code != CURLE_OK) {
            // The download call-back stopping a good reply at the time budget
            // ends the measurement; a body cut short by the server does not
            // count.
            if (code == CURLE_WRITE_ERROR && item.IsEndtStart() && response.IsResponseOK())
                ++completed;
            else
                LogBasic(kFileCurlFailure + CTolvCURL::GetErrorMessage(code) + L"\r\n");
            if (item.IsOverTime()) {
                item.EndStart(true);
                break;
            }
            continue;
        }
        LogExchange(*client, response);
        if (response.IsResponseOK()) {
            ++completed;
            if (item.IsEndtStart() || item.IsOverTime())
                break;
            continue;
        }
        if (FollowRedirect(*client, url, redirects))
            continue;
        LogBasic(kFileStatusFailure + std::to_wstring(response.GetStatusCode()) + L")\r\n");
        break;
    }
    return CountCompletedProbe(completed);
}

bool CSpeedCheck::CheckFastSpeedFromPacket(std::int32_t& responseTimeMs)
{
    if (!m_file)
        return false;
    std::wstring url = m_file->GetURL(0);
    std::int32_t redirects = 0;
    for (;;) {
        responseTimeMs = 0;
        CResponseData response(m_settings->GetCharset(), false);
        std::unique_ptr<CTolvCURL> client = NewProbeRequest(url, response, true);
        client->SetPostData(L"_action", L"speedCheck", true);
        client->SetDownloadDataPtr(&response, &WriteResponseData);
        LogBasic(L"CheckFastSpeedFromPacket\t" + url + L"\r\n");
        const CURLcode code = client->Perform();
        LogExchange(*client, response);
        if (code != CURLE_OK) {
            LogBasic(kFastPacketCurlFailure + CTolvCURL::GetErrorMessage(code) + L"\r\n");
            return false;
        }
        if (response.IsResponseOK()) {
            if (FileCodeIsZero(response.GetResponseData())) {
                responseTimeMs = client->GetResponseTime();
                return true;
            }
        } else if (FollowRedirect(*client, url, redirects)) {
            continue;
        }
        LogBasic(kPacketStatusFailure + std::to_wstring(response.GetStatusCode()) + L")\r\n");
        return false;
    }
}

bool CSpeedCheck::CheckFastSpeedFromFile(std::int32_t& responseTimeMs)
{
    responseTimeMs = 0;
    // An empty file has no first byte to ask for.
    if (!m_file || m_file->GetFileSize() == 0)
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(kFastRangeEnd, m_file->GetFileSize() - 1);
    const bool stream = IsStreamDownload(*m_settings);
    std::wstring url = m_file->GetURL(0);
    std::int32_t redirects = 0;
    for (;;) {
        const std::wstring requestUrl = stream ? StreamRangeUrl(url, end) : url;
        LogBasic(L"CheckFastSpeedFromFile\t" + requestUrl + L"\r\n");
        CResponseData response(m_settings->GetCharset(), false);
        std::unique_ptr<CTolvCURL> client = NewProbeRequest(requestUrl, response, false);
        if (!stream)
            client->SetHeader(L"Range", L"bytes=0-" + std::to_wstring(end));
        client->SetDownloadDataPtr(&response, &WriteFullDownloaded);
        const CURLcode code = client->Perform();
        if (code != CURLE_OK) {
            LogBasic(kFileCurlFailure + CTolvCURL::GetErrorMessage(code) + L"\r\n");
            return false;
        }
        LogExchange(*client, response);
        if (response.IsResponseOK()) {
            responseTimeMs = client->GetResponseTime();
            return true;
        }
        if (FollowRedirect(*client, url, redirects))
            continue;
        LogBasic(kFileStatusFailure + std::to_wstring(response.GetStatusCode()) + L")\r\n");
        return false;
    }
}

bool CSpeedCheck::CheckOneSessionSpeedFromPacket(const std::wstring& url, std::int32_t timeLimitMs,
                                                 std::int32_t& responseTimeMs, std::uint64_t& totalBytes,
                                                 std::uint64_t& bytesPerSecond, std::wstring& errorText)
{
    const std::uint64_t budget = timeLimitMs > kBudgetSwitch ? kLargeByteBudget : kByteBudget;
    CSpeedCheckTransferItem item(this, timeLimitMs, budget);
    std::wstring requestUrl = url;
    std::int32_t redirects = 0;
    for (;;) {
        CResponseData response(m_settings->GetCharset(), false);
        std::unique_ptr<CTolvCURL> client;
        const CURLcode code = SendPacketRequest(requestUrl, std::wstring(), item, response, client);
        if (code == CURLE_ABORTED_BY_CALLBACK) {
            responseTimeMs = client->GetResponseTime();
            break;
        }
        if (code != CURLE_OK) {
            errorText = CTolvCURL::GetErrorMessage(code);
            LogBasic(kPacketCurlFailure + errorText + L"\r\n");
            break;
        }
        if (response.IsResponseOK()) {
            responseTimeMs += client->GetResponseTime();
            break;
        }
        const std::wstring status = std::to_wstring(response.GetStatusCode());
        const std::wstring before = requestUrl;
        if (FollowRedirect(*client, requestUrl, redirects))
            continue;
        if (client->GetRedirectUrl() == before && !before.empty()) {
            errorText = status + L"-redirect error";
            break;
        }
        if (response.GetStatusCode() == 413) {
            if (item.IsOverTime())
                break;
            continue;
        }
        errorText = status + L"-" + response.GetResponseData();
        LogBasic(kPacketStatusFailure + response.GetResponseData() + L")\r\n");
        break;
    }
    if (responseTimeMs < 1)
        return false;
    totalBytes = GetTotalTransferByte();
    bytesPerSecond = static_cast<std::uint64_t>(static_cast<double>(totalBytes) / (responseTimeMs / 1000.0));
    return true;
}
