#include "engine/ecm/KeldaECMApi.h"

#include <algorithm>

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"

namespace kelda_ecm {

std::wstring ListingRequest(const CPropertyDataBase& settings, const std::wstring& url, const Fields& fields)
{
    CTolvCURL curl(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(),
                   settings.GetSocketTimeoutSecond(), settings.GetUseProxy(), settings.GetProxyUserId(),
                   settings.GetProxyPassword(), true);
    curl.SetURL(url, false);
    curl.SetHeader(settings.GetCustomHader());
    for (const auto& field : fields)
        curl.SetPostData(field.first, field.second, false);
    CResponseData sink("UTF-8", false);
    curl.SetResponseHeaderPtr(&sink);
    curl.SetDownloadDataPtr(&sink, WriteResponseData);
    if (curl.Perform() != CURLE_OK)
        return std::wstring();
    return sink.GetResponseData();
}

bool ReadReply(const std::wstring& body, WDocument& document)
{
    return !body.empty() && ParseJson(document, body) && document.IsObject();
}

bool IsSuccess(const WValue& object)
{
    return JsonValueToWideString(JsonMember(object, L"status"), std::wstring()) == L"SUCCESS";
}

std::wstring OriginDownloadUrl(const std::wstring& url, const std::wstring& user)
{
    std::wstring result = url;
    const std::wstring::size_type files = result.find(L"/files/");
    if (files != std::wstring::npos)
        result.replace(files, 7, L"/orgfiles/");
    if (!user.empty() && result.size() >= user.size() &&
        result.compare(result.size() - user.size(), user.size(), user) == 0) {
        result.erase(result.size() - user.size());
        if (!result.empty() && result.back() == L'/')
            result.pop_back();
    }
    return result;
}

std::wstring CleanPath(const std::wstring& path)
{
    std::wstring cleaned = path;
    if (!cleaned.empty() && cleaned.back() == L' ')
        cleaned.pop_back();
    std::wstring::size_type at = 0;
    while ((at = cleaned.find(L" /", at)) != std::wstring::npos)
        cleaned.erase(at, 1);
    return cleaned;
}

std::unique_ptr<CTolvCURL> NewUploadSideClient(const CTransferManagerBaseThread& job, bool multipart)
{
    const CPropertyDataBase& settings = *job.GetPropertyData();
    auto curl = std::make_unique<CTolvCURL>(
        settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
        settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), multipart);
    curl->SetProxyUrlListCallback(job.GetProxyUrlListCallback());
    return curl;
}

void PrepareUploadSide(CTolvCURL& curl, const CPropertyDataBase& settings, const std::wstring& url,
                       const std::wstring& portOverride, const std::wstring& localAddress, bool jsonBody)
{
    PrepareSessionRequest(curl, settings, url, portOverride, localAddress);
    if (jsonBody)
        curl.SetHeader(L"Content-Type", L" application/json");
}

std::wstring RedirectTarget(const CTolvCURL& curl, const std::wstring& current, int followed)
{
    const std::wstring target = curl.GetRedirectUrl();
    return AcceptRedirect(current, target, followed) ? target : std::wstring();
}

void LogExchange(CTransferManagerBaseThread& job, const std::wstring& title, const CTolvCURL& curl,
                 const CResponseData& reply)
{
    job.WriteLogDump(LOG_LEVEL_HTTP, title + L"\r\n\r\n" + curl.GetRequestMessage() + L"\r\n" +
                                         reply.GetResponseMessage() + reply.GetResponseData());
}

std::wstring ServerPath(const CPropertyDataBase& settings, const std::wstring& folderName,
                        const std::wstring& name)
{
    std::wstring root = settings.GetRootPath();
    if (!root.empty() && root.back() == L'/')
        root.pop_back();
    std::wstring path = AppendPath(AppendPath(root, settings.GetSubDir()), folderName);
    if (!name.empty())
        path = AppendPath(path, name);
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
}

std::string ConfirmedFolderId(const WValue& reply)
{
    if (!IsSuccess(reply))
        return std::string();
    return JsonValueToString(JsonMember(JsonMember(reply, L"data"), L"folderId"), std::string());
}

bool ConfirmsDocument(const WValue& reply)
{
    if (!IsSuccess(reply))
        return false;
    const WValue& documents = JsonMember(JsonMember(reply, L"data"), L"document");
    if (!documents.IsArray())
        return true;
    if (documents.Empty())
        return false;
    return !JsonValueToString(JsonMember(documents[0], L"docId"), std::string()).empty();
}

std::string AuthSettingBody(const std::string& actType, const std::string& folderId, const std::string& user)
{
    rapidjson::Document body(rapidjson::kObjectType);
    auto& allocator = body.GetAllocator();
    body.AddMember("actType", rapidjson::Value(actType.c_str(), allocator), allocator);
    body.AddMember("folderId", rapidjson::Value(folderId.c_str(), allocator), allocator);
    body.AddMember("userId", rapidjson::Value(user.c_str(), allocator), allocator);
    return WriteJson(body);
}

} // namespace kelda_ecm
