#include "engine/ecm/KeldaECMApi.h"

#include "common/json/JsonParse.h"
#include "common/settings/PropertyDataBase.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

namespace kelda_ecm {

std::wstring ListingRequest(const CPropertyDataBase& settings, const std::wstring& url, const Fields& fields)
{
    CTolvCURL curl(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(), settings.GetSocketTimeoutSecond(),
                   settings.GetUseProxy(), settings.GetProxyUserId(), settings.GetProxyPassword(), true);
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

} // namespace kelda_ecm
