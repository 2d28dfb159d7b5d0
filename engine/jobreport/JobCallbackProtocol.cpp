#include "engine/jobreport/JobCallbackProtocol.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/log/TolvTransferLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

#include <thread>

namespace {

constexpr int kResultReportAttempts = 5;
const wchar_t* const kAcceptList =
    L"image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    L"application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

bool IsWebAddress(const std::wstring& url)
{
    return url.rfind(L"http://", 0) == 0 || url.rfind(L"https://", 0) == 0;
}

} // namespace

std::unique_ptr<CTolvCURL> NewJobReportClient(const CPropertyDataBase& settings, const std::wstring& url,
                                              bool multipart)
{
    auto curl = std::make_unique<CTolvCURL>(
        settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
        settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), multipart);
    curl->SetCharset(settings.GetCharset());
    curl->SetURL(url, false);
    curl->SetOrigin(settings.GetOrigin());
    curl->SetReferer(settings.GetReferer());
    curl->SetUserAgent(settings.GetUserAgent());
    curl->SetCookie(settings.GetCookie(), settings.GetJSessionId());
    curl->SetHeader(L"Accept", kAcceptList);
    curl->SetHeader(L"Cache-Control", L"no-cache");
    return curl;
}

std::wstring JoinCallbackUrl(const std::wstring& callbackUrl, const std::wstring& originCallbackUrl)
{
    if (IsWebAddress(callbackUrl) || callbackUrl.empty() || !IsWebAddress(originCallbackUrl))
        return callbackUrl;
    std::wstring joined = originCallbackUrl;
    if (joined.back() != L'/' && callbackUrl.front() != L'/')
        joined += L'/';
    return joined + callbackUrl;
}

std::wstring MakeTransferResultDocument(const std::wstring& callbackRequestBody, const std::wstring& action,
                                        const std::string& transferId, const WValue* files,
                                        const WValue& mftExtraData)
{
    WDocument document;
    if (!ParseJson(document, callbackRequestBody) || !document.IsObject())
        document.SetObject();
    WAllocator& allocator = document.GetAllocator();
    // AddMember appends: a body member of the same name stays before it.
    document.AddMember(L"transferResult", WValue(action.c_str(), allocator), allocator);
    document.AddMember(L"transferId", WValue(Utf8ToWide(transferId).c_str(), allocator), allocator);
    if (files) {
        WValue copy;
        CopyJsonValue(copy, *files, allocator);
        document.AddMember(L"files", copy, allocator);
    }
    if (mftExtraData.IsObject()) {
        WValue custom(rapidjson::kObjectType);
        for (const auto& member : mftExtraData.GetObject()) {
            // Text as it is; any other value as its JSON text.
            const std::wstring text = member.value.IsString() ? std::wstring(member.value.GetString(),
                                                                             member.value.GetStringLength())
                                                              : WriteJson(member.value);
            custom.AddMember(WValue(member.name.GetString(), member.name.GetStringLength(), allocator),
                             WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator),
                             allocator);
        }
        document.AddMember(L"custom", custom, allocator);
    }
    return WriteJson(document);
}

std::chrono::milliseconds ResultReportPause(std::int32_t retryDelaySeconds, int failed)
{
    if (failed < 1 || retryDelaySeconds <= 0)
        return std::chrono::milliseconds(0);
    std::chrono::milliseconds pause = std::chrono::seconds(retryDelaySeconds);
    for (int i = 1; i < failed; ++i)
        pause *= 2;
    return pause;
}

bool SendTransferResultReport(const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& url,
                              const std::wstring& logPrefix,
                              const std::function<std::wstring()>& makeDocument, const ReportTries& tries)
{
    if (url.empty())
        return false;
    CTolvTransferLog log(settings);
    for (int attempt = 0; attempt < kResultReportAttempts; ++attempt) {
        const std::chrono::milliseconds pause = ResultReportPause(settings->GetRetryTransferDelay(), attempt);
        if (pause.count() > 0) {
            if (!tries.pause)
                std::this_thread::sleep_for(pause);
            else if (!tries.pause(pause))
                return false;
        }
        if (tries.aborted && tries.aborted())
            return false;
        std::unique_ptr<CTolvCURL> curl = NewJobReportClient(*settings, url, false);
        if (tries.aborted)
            curl->SetAbortCheck(tries.aborted);
        curl->SetHeader(L"Content-Type", L"application/json");
        const std::wstring document = makeDocument();
        curl->SetPostData(std::wstring(), document, true);
        CResponseData response("UTF-8", false);
        curl->SetResponseHeaderPtr(&response);
        curl->SetDownloadDataPtr(&response, WriteResponseData);
        const CURLcode code = curl->Perform();
        if (code != CURLE_OK) {
            log.WriteLine(LOG_LEVEL_DEBUG,
                          logPrefix + url + L"\r\n" + document + L"\r\n" + CTolvCURL::GetErrorMessage(code));
            continue;
        }
        log.WriteLine(LOG_LEVEL_DEBUG, logPrefix + url + L"\r\n" + document + L"\r\n" +
                                           std::to_wstring(response.GetStatusCode()) + L"\r\n" +
                                           response.GetResponseMessage());
        if (response.GetStatusCode() / 100 == 2)
            return true;
    }
    return false;
}

void SendTransferFormReport(const CPropertyDataBase& settings, const std::wstring& action,
                            const std::wstring& param)
{
    const std::wstring url = settings.GetResponseUrl();
    if (url.empty())
        return;
    std::unique_ptr<CTolvCURL> curl = NewJobReportClient(settings, url, false);
    curl->SetPostData(L"_action", action, true);
    curl->SetPostData(L"_param", param, true);
    CResponseData response(settings.GetCharset(), false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, WriteResponseData);
    // Status and file reports are best effort: the answer is not looked at.
    curl->Perform();
}

void SendExecuteFileRequest(const CPropertyDataBase& settings, const std::wstring& transferServer,
                            const std::wstring& executePath)
{
    if (executePath.empty())
        return;
    std::unique_ptr<CTolvCURL> curl = NewJobReportClient(settings, transferServer, true);
    curl->SetPostData(L"_action", L"execute", false);
    curl->SetPostData(L"_filepath", executePath, false);
    CResponseData response(settings.GetCharset(), false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetDownloadDataPtr(&response, WriteResponseData);
    // Sent once; the outcome is not looked at.
    curl->Perform();
}

std::uint64_t AnnouncedFileSize(const std::shared_ptr<CPropertyDataBase>& settingsHolder,
                                const std::wstring& url)
{
    return ProbeFileSize(settingsHolder, url).value_or(0);
}

std::optional<std::uint64_t> ProbeFileSize(const std::shared_ptr<CPropertyDataBase>& settingsHolder,
                                           const std::wstring& url)
{
    if (!settingsHolder || url.empty())
        return std::nullopt;
    const CPropertyDataBase& settings = *settingsHolder;
    CTolvLog log(settingsHolder, false);
    const std::unique_ptr<CTolvCURL> curl = NewJobReportClient(settings, url, true);
    CResponseData response("UTF-8", false);
    curl->SetResponseHeaderPtr(&response);
    curl->SetNotDownloadDataPtr();
    const CURLcode code = curl->Perform();
    if (code != CURLE_OK) {
        log.WriteLine(LOG_LEVEL_DEBUG, CTolvCURL::GetErrorMessage(code) + L"\tGetFileSizeFromUrl Failed");
        return std::nullopt;
    }
    log.WriteDump(LOG_LEVEL_DEBUG, L"GetFileSizeFromUrl\r\n\r\n" + curl->GetRequestMessage() + L"\r\n" +
                                       response.GetResponseMessage() + response.GetResponseData());
    if (!response.IsResponseOK())
        return std::nullopt;
    const std::wstring length = response.GetHeader(L"Content-Length");
    if (length.empty() || length.find_first_not_of(L"0123456789") != std::wstring::npos || length.size() > 19)
        return std::nullopt;
    return std::stoull(length);
}
