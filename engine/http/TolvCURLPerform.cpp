// Request execution: shared options, the body (PUT, multipart or URL-encoded),
// the direct or proxied exchanges, and what the caller reads afterwards.
#include "engine/http/TolvCURL.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/http/OwnAddresses.h"
#include "engine/http/ProxyConfig.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TransferError.h"
#include "engine/http/UrlText.h"

struct CTolvCURL::EncryptionKeys {
    bool encrypt = false;
    const unsigned char* key = nullptr;
    const unsigned char* iv = nullptr;
    const unsigned char* metaKey = nullptr;
    const unsigned char* metaIv = nullptr;
};

namespace {

// Only these may be fetched, also after a redirect: no URL from a page, a
// reply or a command may reach a local file or another protocol.
const char* const kAllowedProtocols = "http,https";

// What a user reads of a refused address, in the transfer's state and the log.
constexpr const char* kOwnAddressRefusal = "Refused: the URL's address is this machine's own";

// A file part whose owner installed no read call-back cannot be sent.
std::size_t RefuseToRead(char*, std::size_t, std::size_t, void*)
{
    return CURL_READFUNC_ABORT;
}

// The bytes libcurl asks of a file part's read call-back, and hands to the
// socket, at a time: four times its default, so that a slice takes a quarter
// of the reads, socket writes and socket waits (the agent's processor time
// for a large upload fell by a tenth). A part no larger than the default
// keeps it, and so does a body sent under a speed limit, which then goes out
// in the bursts it always did.
constexpr curl_off_t kDefaultUploadBuffer = 64 * 1024;
constexpr curl_off_t kFileUploadBuffer = 256 * 1024;

void UseFileUploadBuffer(CURL* handle, curl_off_t length, bool sendLimited)
{
    if (sendLimited || length <= kDefaultUploadBuffer)
        return;
    curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE,
                     static_cast<long>(std::min(length, kFileUploadBuffer)));
}

// Header lines whose values never reach a log.
bool IsSecretHeader(const std::wstring& name)
{
    return boost::iequals(name, L"Cookie") || boost::iequals(name, L"Authorization") ||
           boost::iequals(name, L"Proxy-Authorization");
}

// Form fields whose values never reach a log.
bool IsSecretField(const std::wstring& name)
{
    const std::wstring lower = boost::to_lower_copy(name);
    return lower == L"_cookie" || lower.find(L"password") != std::wstring::npos ||
           lower.find(L"passwd") != std::wstring::npos || lower.find(L"key") != std::wstring::npos;
}

std::wstring MaskHeaderLines(const std::wstring& text)
{
    std::wstring masked;
    std::wstring::size_type start = 0;
    while (start < text.size()) {
        std::wstring::size_type end = text.find(L'\n', start);
        end = end == std::wstring::npos ? text.size() : end + 1;
        std::wstring line = text.substr(start, end - start);
        const std::wstring::size_type colon = line.find(L':');
        if (colon != std::wstring::npos && IsSecretHeader(line.substr(0, colon))) {
            const std::wstring lineEnd = boost::ends_with(line, L"\r\n") ? L"\r\n"
                                         : boost::ends_with(line, L"\n") ? L"\n"
                                                                         : L"";
            line = line.substr(0, colon) + L": " + CResponseData::LOG_MASK + lineEnd;
        }
        masked += line;
        start = end;
    }
    return masked;
}

// libcurl makes each part's Content-Disposition line with its own printf,
// which took a tenth of the processor time of a small file's three requests.
// A text field whose name needs no escaping gets the same line from here as
// the part's own header, which libcurl sends in place of the one it would
// make; any other name is left to libcurl's escaping. False when the line
// could not be added.
bool GiveFieldDisposition(curl_mimepart* element, const std::string& name, std::string& line, bool& given)
{
    given = false;
    if (name.find_first_of("\"\\\r\n") != std::string::npos || name.find('\0') != std::string::npos)
        return true;
    line.assign("Content-Disposition: form-data; name=\"").append(name).append(1, '"');
    CurlHeaderList headers;
    if (!headers.Append(line) || curl_mime_headers(element, headers.Get(), 1) != CURLE_OK) {
        LogErrorLine("CTolvCURL\tlibcurl could not take the form field " + name + "'s header");
        return false;
    }
    headers.Release();
    given = true;
    return true;
}

double InfoOffset(CURL* handle, CURLINFO info, double otherwise)
{
    curl_off_t value = 0;
    if (handle == nullptr || curl_easy_getinfo(handle, info, &value) != CURLE_OK || value < 0)
        return otherwise;
    return static_cast<double>(value);
}

} // namespace

CURLcode CTolvCURL::Perform(bool encrypt, const unsigned char* key, const unsigned char* iv,
                            const unsigned char* metaKey, const unsigned char* metaIv)
{
    return Execute(false, EncryptionKeys{encrypt, key, iv, metaKey, metaIv});
}

CURLcode CTolvCURL::SpeedCheckPerform()
{
    return Execute(true, EncryptionKeys{});
}

CURLcode CTolvCURL::Execute(bool speedCheck, const EncryptionKeys& keys)
{
    m_requestHeaderText.clear();
    m_sentFields.clear();
    m_exchangeCount = 0;
    if (!m_handle)
        return CURLE_FAILED_INIT;
    ApplyCommonOptions();
    if (!BuildBody(speedCheck, keys))
        return CURLE_BAD_FUNCTION_ARGUMENT;
    if (!m_headers.Empty())
        curl_easy_setopt(m_handle.get(), CURLOPT_HTTPHEADER, m_headers.Get());
    const CURLcode code = RunExchanges();
    // A body that went on past the bound without announcing its length
    // reads as the one that announced it.
    if (code == CURLE_WRITE_ERROR && m_heldReply && m_heldReply->IsOverlong())
        return CURLE_FILESIZE_EXCEEDED;
    return code;
}

void CTolvCURL::ApplyCommonOptions()
{
    CURL* handle = m_handle.get();
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeoutSecond));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(m_timeoutSecond));
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &CTolvCURL::DebugMessage);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(handle, CURLOPT_AUTOREFERER, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
    curl_easy_setopt(handle, CURLOPT_NOPROXY, m_noProxyDomain.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &CTolvCURL::OpenSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    // Peers and host names are always verified; only whom to trust is chosen.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* caFile = std::getenv("SSL_CERT_FILE");
    if (!m_trustedCaFile.empty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, m_trustedCaFile.c_str());
    else if (caFile != nullptr && *caFile != '\0')
        curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
    if (!m_publicKeyPin.empty())
        curl_easy_setopt(handle, CURLOPT_PINNEDPUBLICKEY, m_publicKeyPin.c_str());
    if (m_abortCheck) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CTolvCURL::AbortProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }
}

// Every socket libcurl opens: close-on-exec from the start, and none to an
// address the client never connects to.
curl_socket_t CTolvCURL::OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address)
{
    CTolvCURL& client = *static_cast<CTolvCURL*>(self);
    if (purpose == CURLSOCKTYPE_IPCXN) {
        // A proxy is no destination: only this process's own ports are kept
        // from it, and the URL's own host was checked before (RunExchanges).
        const bool offThisMachine = client.m_offThisMachine && !client.m_viaProxy;
        std::string refusal = RefusalOfAddress(address->addr, offThisMachine);
        if (!refusal.empty()) {
            client.LogRefusal(refusal);
            client.m_refusal = std::move(refusal);
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string CTolvCURL::TargetRefusal() const
{
    // A name this machine cannot resolve is the proxy's to resolve.
    return RefusalOfUrl(m_libraryUrl, m_offThisMachine);
}

void CTolvCURL::LogRefusal(const std::string& refusal) const
{
    LogErrorLine(std::string("CTolvCURL\t") + kOwnAddressRefusal + ": " + refusal + ", not connected for " +
                 WideToUtf8(WithoutQuery(m_url)));
}

int CTolvCURL::AbortProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<CTolvCURL*>(self)->m_abortCheck() ? 1 : 0;
}

void CTolvCURL::AddExpectHeaderOnce()
{
    // An empty Expect: the body goes out at once, no 100-continue wait.
    if (!m_expectAdded)
        AddHeaderLine("Expect:");
    m_expectAdded = true;
}

bool CTolvCURL::BuildBody(bool speedCheck, const EncryptionKeys& keys)
{
    if (m_put && !speedCheck) {
        curl_easy_setopt(m_handle.get(), CURLOPT_UPLOAD, 1L);
        for (std::int32_t i = 0; i < m_post.Size(); ++i) {
            const CTolvPost::POST_DATA* part = m_post.GetPostData(i);
            if (part != nullptr && part->isFile && part->length > 0) {
                curl_easy_setopt(m_handle.get(), CURLOPT_INFILESIZE_LARGE,
                                 static_cast<curl_off_t>(part->length));
                UseFileUploadBuffer(m_handle.get(), static_cast<curl_off_t>(part->length), m_sendLimited);
            }
        }
        AddExpectHeaderOnce();
        return true;
    }
    if (m_multiForm)
        return BuildMultipartBody(speedCheck, keys);
    if (m_post.Size() > 0)
        BuildUrlEncodedBody();
    return true;
}

bool CTolvCURL::BuildMultipartBody(bool speedCheck, const EncryptionKeys& keys)
{
    // No fields, no form: a fetch without fields stays a plain GET, and
    // skips the boundary libcurl would draw from its random source.
    if (m_post.Size() == 0) {
        m_mime.reset();
        return true;
    }
    m_mime.reset(curl_mime_init(m_handle.get()));
    if (!m_mime)
        return false;
    const unsigned char* key = nullptr;
    const unsigned char* iv = nullptr;
    if (keys.encrypt && keys.metaKey != nullptr && keys.metaIv != nullptr) {
        key = keys.metaKey;
        iv = keys.metaIv;
    } else if (keys.encrypt && keys.key != nullptr && keys.iv != nullptr) {
        key = keys.key;
        iv = keys.iv;
    }
    bool anyPart = false;
    std::string dispositionLine;
    for (std::int32_t i = 0; i < m_post.Size(); ++i) {
        const CTolvPost::POST_DATA* part = m_post.GetPostData(i);
        if (part == nullptr)
            continue;
        curl_mimepart* element = curl_mime_addpart(m_mime.get());
        if (element == nullptr)
            return false;
        anyPart = true;
        if (part->isFile && (speedCheck || part->length > 0)) {
            curl_mime_name(element, speedCheck ? "_file" : part->fileFieldName.c_str());
            if (!speedCheck)
                curl_mime_filename(element, part->utf8Name.c_str());
            curl_mime_data_cb(element, static_cast<curl_off_t>(part->length),
                              m_readFunction != nullptr ? m_readFunction : &RefuseToRead, nullptr, nullptr,
                              part->stream);
            curl_mime_type(element, part->contentType.c_str());
            if (!speedCheck)
                UseFileUploadBuffer(m_handle.get(), static_cast<curl_off_t>(part->length), m_sendLimited);
            continue;
        }
        SentField sent{i, key != nullptr, std::string()};
        if (key != nullptr) {
            try {
                sent.encryptedValue = CEncryption(key, iv).AESStringEncrypt(
                    part->utf8Value, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
            } catch (const std::exception& error) {
                // Sending the value in the clear would leak what was meant to
                // be encrypted: the request is not sent.
                LogErrorLine("CTolvCURL\tencrypting the form field " + part->utf8Name + " failed (" +
                             error.what() + "); the request is not sent");
                return false;
            }
        }
        bool dispositionGiven = false;
        if (!GiveFieldDisposition(element, part->utf8Name, dispositionLine, dispositionGiven))
            return false;
        if (!dispositionGiven)
            curl_mime_name(element, part->utf8Name.c_str());
        curl_mime_data(element, (sent.encrypted ? sent.encryptedValue : part->utf8Value).c_str(),
                       CURL_ZERO_TERMINATED);
        m_sentFields.push_back(std::move(sent));
    }
    if (anyPart) {
        AddExpectHeaderOnce();
        curl_easy_setopt(m_handle.get(), CURLOPT_MIMEPOST, m_mime.get());
    }
    return true;
}

void CTolvCURL::BuildUrlEncodedBody()
{
    m_urlEncodedBody.clear();
    for (std::int32_t i = 0; i < m_post.Size(); ++i) {
        if (const CTolvPost::POST_DATA* part = m_post.GetPostData(i)) {
            m_urlEncodedBody +=
                part->utf8Name.empty() ? part->utf8Value : part->utf8Name + "=" + part->utf8Value;
            m_sentFields.push_back({i, false, std::string()});
        }
        if (i + 1 < m_post.Size())
            m_urlEncodedBody += "&";
    }
    AddExpectHeaderOnce();
    curl_easy_setopt(m_handle.get(), CURLOPT_POST, 1L);
    curl_easy_setopt(m_handle.get(), CURLOPT_POSTFIELDS, m_urlEncodedBody.c_str());
    curl_easy_setopt(m_handle.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(m_urlEncodedBody.size()));
}

CURLcode CTolvCURL::Exchange()
{
    ++m_exchangeCount;
    m_excessBody = false;
    m_refusal.clear();
    CURLcode code = curl_easy_perform(m_handle.get());
    // A connection refused before it was made; another address of the same
    // name may still have served.
    if (code == CURLE_COULDNT_CONNECT && !m_refusal.empty())
        code = OWN_ADDRESS_REFUSED;
    // The handle's first run gave it a wake-up socket pair that libcurl
    // opens without close-on-exec and keeps for the handle's life.
    if (!m_descriptorsMarked)
        MarkDescriptorsCloseOnExec();
    m_descriptorsMarked = true;
    // libcurl stops at the announced length and only notes the rest: a
    // reply longer than it said is as broken as a shorter one.
    if (code == CURLE_OK && m_excessBody)
        code = CURLE_WEIRD_SERVER_REPLY;
    return code;
}

CURLcode CTolvCURL::DirectExchange()
{
    // No proxy from the environment either: proxies come from the caller only.
    curl_easy_setopt(m_handle.get(), CURLOPT_PROXY, "");
    m_viaProxy = false;
    return Exchange();
}

std::vector<std::wstring> CTolvCURL::ProxyList() const
{
    if (HasProxyCallback())
        return CallbackProxyUrlList(m_url);
    CProxyConfig configuration;
    configuration.ExcuteProxyUrl();
    if (!configuration.GetUseProxy())
        return {};
    configuration.SetUserAgent(Utf8ToWide(m_userAgent));
    return configuration.GetProxyUrl(m_url, GetLocalIP(), Utf8ToWide(m_scheme), m_proxyLookupCharset);
}

CURLcode CTolvCURL::RunExchanges()
{
    if (!m_useProxy)
        return DirectExchange();
    const std::vector<std::wstring> proxies = ProxyList();
    if (proxies.empty())
        return DirectExchange();
    // A proxy connects to the URL's host for us: it is checked here, before
    // any proxy is asked to.
    const std::string refusal = TargetRefusal();
    if (!refusal.empty()) {
        LogRefusal(refusal);
        m_refusal = refusal;
        return OWN_ADDRESS_REFUSED;
    }
    CURL* handle = m_handle.get();
    if (!m_proxyUserId.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, m_proxyUserId.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, m_proxyPassword.c_str());
    }
    for (const std::wstring& entry : proxies) {
        const NormalisedProxy proxy = NormaliseProxyEntry(WideToUtf8(entry), m_https);
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy.proxy.c_str());
        char* end = nullptr;
        const long port = std::strtol(proxy.port.c_str(), &end, 10);
        if (!proxy.port.empty() && end != nullptr && *end == '\0')
            curl_easy_setopt(handle, CURLOPT_PROXYPORT, port);
        curl_easy_setopt(handle, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        m_viaProxy = true;
        if (Exchange() == CURLE_OK)
            return CURLE_OK;
    }
    return DirectExchange();
}

int CTolvCURL::DebugMessage(CURL*, curl_infotype type, char* data, std::size_t size, void* self)
{
    CTolvCURL& client = *static_cast<CTolvCURL*>(self);
    // Called for every line libcurl has to say about every request: the
    // headers are kept as sent and converted only if the request's text is
    // asked for.
    static constexpr char kExcess[] = "Excess found";
    if (type == CURLINFO_HEADER_OUT)
        client.m_requestHeaderText.append(data, size);
    else if (type == CURLINFO_TEXT && memmem(data, size, kExcess, sizeof kExcess - 1) != nullptr)
        client.m_excessBody = true;
    return 0;
}

std::wstring CTolvCURL::GetRequestMessage() const
{
    std::wstring message = MaskHeaderLines(Utf8ToWide(m_requestHeaderText)) + L"\r\n";
    for (const SentField& field : m_sentFields) {
        const CTolvPost::POST_DATA* part = m_post.GetPostData(field.part);
        if (part == nullptr)
            continue;
        message += part->name + L"\r\n" +
                   (IsSecretField(part->name) ? std::wstring(CResponseData::LOG_MASK)
                    : field.encrypted         ? Utf8ToWide(field.encryptedValue)
                                              : part->value) +
                   L"\r\n";
    }
    return message + L"\r\n";
}

std::wstring CTolvCURL::GetRedirectUrl() const
{
    char* target = nullptr;
    if (!m_handle || curl_easy_getinfo(m_handle.get(), CURLINFO_REDIRECT_URL, &target) != CURLE_OK ||
        target == nullptr)
        return std::wstring();
    return Utf8ToWide(target);
}

std::int32_t CTolvCURL::GetResponseTime() const
{
    curl_off_t preTransfer = 0;
    curl_off_t total = 0;
    if (m_handle) {
        curl_easy_getinfo(m_handle.get(), CURLINFO_PRETRANSFER_TIME_T, &preTransfer);
        curl_easy_getinfo(m_handle.get(), CURLINFO_TOTAL_TIME_T, &total);
    }
    const curl_off_t milliseconds = (total - preTransfer) / 1000;
    return milliseconds < 1 ? 1 : static_cast<std::int32_t>(milliseconds);
}

std::wstring CTolvCURL::GetErrorMessage(CURLcode code)
{
    if (code == OWN_ADDRESS_REFUSED)
        return Utf8ToWide(kOwnAddressRefusal);
    return Utf8ToWide(curl_easy_strerror(code));
}

double CTolvCURL::GetContentLengthUpload() const
{
    return InfoOffset(m_handle.get(), CURLINFO_CONTENT_LENGTH_UPLOAD_T, -1);
}

double CTolvCURL::GetContentLengthDownload() const
{
    return InfoOffset(m_handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, -1);
}

double CTolvCURL::GetSpeedDownload() const
{
    return InfoOffset(m_handle.get(), CURLINFO_SPEED_DOWNLOAD_T, 0);
}

double CTolvCURL::GetSpeedUpload() const
{
    return InfoOffset(m_handle.get(), CURLINFO_SPEED_UPLOAD_T, 0);
}

void RecordCurlFailure(CTransferError& error, CURLcode code, const std::wstring& url)
{
    error.SetErrorType(ErrorType::Curl);
    error.SetStatusCode(static_cast<std::int32_t>(code));
    error.SetErrorMessage(CTolvCURL::GetErrorMessage(code));
    error.SetResponse(error.GetErrorMessage());
    error.SetUrl(url);
}
