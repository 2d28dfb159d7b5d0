#include "engine/http/TolvCURL.h"

#include <utility>

#include <boost/algorithm/string/predicate.hpp>

#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/ResponseData.h"
#include "engine/http/UrlText.h"

CTolvCURL::CTolvCURL(const std::string& browserInfo, std::int32_t connectTimeoutSecond,
                     std::int32_t timeoutSecond, bool useProxy, const std::string& proxyUserId,
                     const std::string& proxyPassword, bool multiForm)
    : m_handle(curl_easy_init()), m_connectTimeoutSecond(connectTimeoutSecond),
      m_timeoutSecond(timeoutSecond), m_multiForm(multiForm), m_browserInfo(browserInfo),
      m_proxyUserId(proxyUserId), m_proxyPassword(proxyPassword), m_noProxyDomain(DEFAULT_NO_PROXY_DOMAIN),
      m_useProxy(useProxy)
{
    if (!m_handle)
        LogErrorLine("CTolvCURL\tlibcurl gave no handle");
}

CTolvCURL::~CTolvCURL()
{
    Clear();
}

void CTolvCURL::Clear()
{
    if (m_handle)
        curl_easy_reset(m_handle.get());
    m_headers.Clear();
    m_expectAdded = false;
    m_mime.reset();
    m_urlEncodedBody.clear();
    m_post.Clear();
    m_requestHeaderText.clear();
    m_sentFields.clear();
    m_url.clear();
    m_libraryUrl.clear();
    m_userAgent.clear();
    m_noProxyDomain = DEFAULT_NO_PROXY_DOMAIN;
    m_put = false;
    m_sendLimited = false;
    m_readFunction = nullptr;
    m_trustedCaFile.clear();
    m_publicKeyPin.clear();
}

bool CTolvCURL::AcceptHeaderText(const std::string& what, const std::string& text) const
{
    if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos)
        return true;
    // The value is left out of the log: it may be a cookie.
    LogErrorLine("CTolvCURL\t" + what + " refused: it holds a line break or a NUL character");
    return false;
}

void CTolvCURL::AddHeaderLine(const std::string& line)
{
    if (!m_headers.Append(line))
        LogErrorLine("CTolvCURL\tlibcurl could not add a header line");
}

CURLcode CTolvCURL::SetReferer(const std::string& referer)
{
    if (referer.empty() || !AcceptHeaderText("Referer", referer))
        return CURLE_OK;
    return curl_easy_setopt(m_handle.get(), CURLOPT_REFERER, referer.c_str());
}

CURLcode CTolvCURL::SetUserAgent(const std::string& userAgent)
{
    if (!AcceptHeaderText("User-Agent", userAgent))
        return CURLE_BAD_FUNCTION_ARGUMENT;
    m_userAgent = userAgent;
    return curl_easy_setopt(m_handle.get(), CURLOPT_USERAGENT, userAgent.c_str());
}

CURLcode CTolvCURL::SetCookie(const std::string& cookie, const std::string& sessionId)
{
    const std::string& value = !sessionId.empty() ? sessionId : cookie;
    if (value.empty() || !AcceptHeaderText("Cookie", value))
        return CURLE_OK;
    return curl_easy_setopt(m_handle.get(), CURLOPT_COOKIE, value.c_str());
}

void CTolvCURL::SetOrigin(const std::string& origin)
{
    if (!origin.empty() && AcceptHeaderText("Origin", origin))
        AddHeaderLine("Origin: " + origin);
}

void CTolvCURL::SetHeader(const std::wstring& name, const std::wstring& value)
{
    // The conversion would stop at a NUL: refuse such a text before it.
    if (name.find(L'\0') != std::wstring::npos || value.find(L'\0') != std::wstring::npos) {
        AcceptHeaderText("a header", std::string(1, '\0'));
        return;
    }
    SetHeader(std::map<std::string, std::string>{{WideToUtf8(name), WideToUtf8(value)}});
}

void CTolvCURL::SetHeader(const std::map<std::string, std::string>& headers)
{
    for (const auto& header : headers)
        if (AcceptHeaderText("a header name", header.first) &&
            AcceptHeaderText("header " + header.first, header.second))
            AddHeaderLine(header.first + ": " + header.second);
}

CURLcode CTolvCURL::SetLimitSendSpeed(std::int64_t bytesPerSecond)
{
    m_sendLimited = bytesPerSecond > 0;
    return curl_easy_setopt(m_handle.get(), CURLOPT_MAX_SEND_SPEED_LARGE,
                            static_cast<curl_off_t>(bytesPerSecond));
}

CURLcode CTolvCURL::SetLimitRecvSpeed(std::int64_t bytesPerSecond)
{
    return curl_easy_setopt(m_handle.get(), CURLOPT_MAX_RECV_SPEED_LARGE,
                            static_cast<curl_off_t>(bytesPerSecond));
}

void CTolvCURL::SetLowSpeedTimeOut(std::int32_t limit, std::int32_t seconds)
{
    curl_easy_setopt(m_handle.get(), CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limit));
    curl_easy_setopt(m_handle.get(), CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
}

CURLcode CTolvCURL::SetInterface(const std::string& localAddress)
{
    if (localAddress.empty())
        return CURLE_OK;
    return curl_easy_setopt(m_handle.get(), CURLOPT_INTERFACE, localAddress.c_str());
}

CURLcode CTolvCURL::SetInterface(const std::wstring& localAddress)
{
    return SetInterface(WideToUtf8(localAddress));
}

void CTolvCURL::SetKeepAlive(bool on, std::int64_t idleSecond, std::int64_t intervalSecond)
{
    curl_easy_setopt(m_handle.get(), CURLOPT_TCP_KEEPALIVE, on ? 1L : 0L);
    curl_easy_setopt(m_handle.get(), CURLOPT_TCP_KEEPIDLE, static_cast<long>(idleSecond));
    curl_easy_setopt(m_handle.get(), CURLOPT_TCP_KEEPINTVL, static_cast<long>(intervalSecond));
}

CURLcode CTolvCURL::SetOption(CURLoption option, std::int32_t value)
{
    return curl_easy_setopt(m_handle.get(), option, static_cast<long>(value));
}

CURLcode CTolvCURL::SetOption(CURLoption option, const std::string& value)
{
    return curl_easy_setopt(m_handle.get(), option, value.c_str());
}

void CTolvCURL::SetNoProxyDomain(const std::string& host)
{
    if (!host.empty())
        m_noProxyDomain += "," + host;
}

void CTolvCURL::SetNoProxyDomain(const std::set<std::string>& hosts)
{
    for (const std::string& host : hosts)
        SetNoProxyDomain(host);
}

std::vector<std::wstring> CTolvCURL::CallbackProxyUrlList(const std::wstring& url) const
{
    return m_proxyUrlListCallback ? m_proxyUrlListCallback(url) : std::vector<std::wstring>();
}

void CTolvCURL::SetTrustedCertificate(const std::string& caFile, const std::string& publicKeyPin)
{
    m_trustedCaFile = caFile;
    m_publicKeyPin = publicKeyPin;
}

void CTolvCURL::SetPostData(const std::wstring& name, std::wstring value, bool encode)
{
    m_post.MakeHeader(name, !m_multiForm && encode ? PostDataEncode(value) : std::move(value));
}

void CTolvCURL::SetPostData(const std::map<std::wstring, std::wstring>& fields, bool encode)
{
    for (const auto& field : fields)
        SetPostData(field.first, field.second, encode);
}

void CTolvCURL::SetPostData(const std::wstring& name, const std::string& utf8Value, bool encode)
{
    SetPostData(name, Utf8ToWide(utf8Value), encode);
}

void CTolvCURL::SetFile(const std::string& fieldName, const std::wstring& fileName, void* stream,
                        std::int64_t length)
{
    m_post.MakeFile(fieldName, fileName, stream, length);
}

void CTolvCURL::SetFile(const std::wstring& fileName, void* stream, std::int64_t length)
{
    m_post.MakeFile(fileName, stream, length);
}

CURLcode CTolvCURL::SetUploadDataPtr(void* data, curl_read_callback function)
{
    m_readFunction = function;
    curl_easy_setopt(m_handle.get(), CURLOPT_READDATA, data);
    return curl_easy_setopt(m_handle.get(), CURLOPT_READFUNCTION, function);
}

void CTolvCURL::SpeedCheckUploadSetting(void* data, curl_read_callback function,
                                        const CTolvPost::POST_DATA& part, const std::wstring& fileName)
{
    SetUploadDataPtr(data, function);
    m_post.MakeFile(fileName, data, part.length);
}

CURLcode CTolvCURL::SetResponseHeaderPtr(CResponseData* response)
{
    curl_easy_setopt(m_handle.get(), CURLOPT_HEADERDATA, response);
    return curl_easy_setopt(m_handle.get(), CURLOPT_HEADERFUNCTION, &WriteHeader);
}

CURLcode CTolvCURL::SetDownloadDataPtr(CResponseData* response, curl_write_callback function)
{
    // An announced length past the bound fails before any byte is held.
    m_heldReply = HoldsBodyInMemory(function) ? response : nullptr;
    curl_easy_setopt(m_handle.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(m_heldReply ? CResponseData::MOST_HELD_BYTES : 0));
    curl_easy_setopt(m_handle.get(), CURLOPT_WRITEDATA, response);
    return curl_easy_setopt(m_handle.get(), CURLOPT_WRITEFUNCTION, function);
}

CURLcode CTolvCURL::SpeedCheckDownloadSetting(void* data, curl_write_callback function)
{
    m_heldReply = nullptr;
    curl_easy_setopt(m_handle.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(m_handle.get(), CURLOPT_WRITEDATA, data);
    return curl_easy_setopt(m_handle.get(), CURLOPT_WRITEFUNCTION, function);
}

CURLcode CTolvCURL::SetNotDownloadDataPtr()
{
    return curl_easy_setopt(m_handle.get(), CURLOPT_NOBODY, 1L);
}

void CTolvCURL::SetURL(const std::wstring& url, bool plain, const std::wstring& portOverride,
                       const std::wstring& relativePath)
{
    std::wstring joined = url;
    if (!relativePath.empty()) {
        if (boost::starts_with(relativePath, L"http://") || boost::starts_with(relativePath, L"https://")) {
            joined = relativePath;
        } else {
            const std::wstring::size_type separator = url.find(L"://");
            if (separator == std::wstring::npos)
                return;
            if (relativePath[0] == L'/') {
                joined = url.substr(0, url.find(L'/', separator + 3)) + relativePath;
            } else {
                // Beside the base's last segment; a base without a path gets
                // the relative path as its path.
                const std::wstring::size_type lastSlash = url.rfind(L'/');
                const std::wstring base = lastSlash > separator + 2 ? url.substr(0, lastSlash) : url;
                joined = base + L"/" + relativePath;
            }
        }
    }
    m_https = boost::starts_with(joined, L"https://");
    if (m_https)
        curl_easy_setopt(m_handle.get(), CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    m_url = joined;
    const NormalisedUrl normalised =
        NormaliseUrl(WideToUtf8(joined), plain, m_https, WideToUtf8(portOverride));
    m_scheme = normalised.scheme;
    m_libraryUrl = normalised.libraryUrl;
    curl_easy_setopt(m_handle.get(), CURLOPT_URL, m_libraryUrl.c_str());
}

std::wstring CTolvCURL::GetFileSizeQueryString(const std::wstring& url, std::uint64_t start,
                                               std::uint64_t end, bool isSlice, std::uint64_t origStart)
{
    std::wstring query;
    const std::wstring::size_type question = url.rfind(L'?');
    if (!url.empty() && !(question != std::wstring::npos && question + 1 == url.size()))
        query = L"&";
    query += L"_StartOffset=" + std::to_wstring(start) + L"&_EndOffset=" + std::to_wstring(end);
    if (isSlice)
        query += L"&_IsSliceTransfer=true&_OrigStartOffset=" + std::to_wstring(origStart);
    return query;
}

std::wstring CTolvCURL::GetCustomValueQueryString(const std::wstring& url,
                                                  const std::map<std::wstring, std::wstring>& values)
{
    std::wstring query;
    bool first = url.empty() || url.back() == L'?';
    for (const auto& value : values) {
        query += (first ? L"" : L"&") + value.first + L"=" + value.second;
        first = false;
    }
    return query;
}
