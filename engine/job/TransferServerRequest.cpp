#include "engine/job/TransferServerRequest.h"

#include <cwchar>
#include <limits>
#include <optional>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/constants/ProtocolNames.h"
#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace {

constexpr int kMaxRedirects = 5;
const wchar_t* const kTolvaneValue = L"MultiSessionUpload";
const wchar_t* const kTitleSendFail = L"ID_ERRTITLE_SEND_INFO_FAIL";
const wchar_t* const kTitleScriptError = L"ID_ERRTITLE_SERVER_SCRIPT_ERROR";
// Reply tags whose values are key material: masked in every log.
const wchar_t* const kSecretTags[] = {L"meta_key", L"meta_iv", L"encrypt_key"};

// Origin, Referer, User-Agent, the cookie and the no-proxy hosts as the
// headers ask.
void SetIdentity(CTolvCURL& curl, const CPropertyDataBase& settings, const RequestHeaders& headers)
{
    if (headers.pageIdentity) {
        curl.SetOrigin(settings.GetOrigin());
        curl.SetReferer(settings.GetReferer());
    }
    curl.SetUserAgent(settings.GetUserAgent());
    if (headers.credentials)
        curl.SetCookie(settings.GetCookie(), settings.GetJSessionId());
    if (headers.noProxyHosts)
        curl.SetNoProxyDomain(settings.GetNoProxyDomain());
}

// "Accept", "Cache-Control" and the settings' own headers, in that order.
void AddHeaderLines(CTolvCURL& curl, const CPropertyDataBase& settings, const RequestHeaders& headers)
{
    if (headers.accept)
        curl.SetHeader(L"Accept", Utf8ToWide(TRANSFER_SERVER_ACCEPT));
    if (headers.noCache)
        curl.SetHeader(L"Cache-Control", L"no-cache");
    if (headers.custom)
        curl.SetHeader(CustomHeadersFor(settings, headers.credentials));
}

std::wstring SchemeOf(const std::wstring& url)
{
    const std::wstring::size_type separator = url.find(L"://");
    return separator == std::wstring::npos ? std::wstring() : boost::to_lower_copy(url.substr(0, separator));
}

// Everything one attempt owns: its handle (or the reused one), its key pair
// and its reply sink.
class Attempt {
public:
    Attempt(CTransferManagerBaseThread& job, const TransferServerVerb& verb, const std::wstring& url)
        : m_job(job), m_verb(verb), m_settings(*job.GetPropertyData())
    {
        PrepareHandle(url);
    }

    enum class Prepared { Ready, NoKeyPair, Refused };

    Prepared AddFieldsAndSink(CTransferError& error)
    {
        CTolvCURL& curl = *m_curl;
        if (!m_verb.action.empty())
            curl.SetPostData(L"_action", m_verb.action, true);
        if (m_verb.sendsTolvane)
            curl.SetPostData(L"_tolvane", std::wstring(kTolvaneValue), true);
        if (m_verb.sendsProduct)
            curl.SetPostData(L"_product", m_settings.GetTransferName(), true);
        for (const auto& field : m_verb.fields)
            curl.SetPostData(field.first, field.second, true);
        if (m_verb.attemptFields) {
            // Made for this attempt: a merged slice's piece list is long.
            for (auto& field : m_verb.attemptFields())
                curl.SetPostData(field.first, std::move(field.second), true);
        }
        std::string publicKey;
        if (m_verb.reply == TransferServerVerb::ReplyMode::Rsa && !MakeKeyPair(publicKey))
            return Prepared::NoKeyPair;
        using Place = TransferServerVerb::PublicKeyPlace;
        const bool rsa = !publicKey.empty();
        if (rsa && m_verb.publicKeyPlace == Place::BeforePostData)
            curl.SetPostData(L"_public", publicKey, true);
        if (m_verb.sendsPagePostData)
            curl.SetPostData(m_settings.GetPostData(), true);
        for (const auto& field : m_verb.afterPostData)
            curl.SetPostData(field.first, field.second, true);
        if (rsa && m_verb.publicKeyPlace == Place::AfterPostData)
            curl.SetPostData(L"_public", publicKey, true);
        if (m_verb.prepareAttempt && !m_verb.prepareAttempt(curl, error))
            return Prepared::Refused;
        if (rsa && m_verb.publicKeyPlace == Place::Last)
            curl.SetPostData(L"_public", publicKey, true);

        if (m_verb.dataSink) {
            const TransferServerVerb::DataSink sink = m_verb.dataSink();
            m_reply = sink.reply;
            curl.SetResponseHeaderPtr(m_reply);
            curl.SetDownloadDataPtr(m_reply, sink.write);
            return Prepared::Ready;
        }
        const std::string charset =
            m_verb.replyCharset.empty() ? m_settings.GetCharset() : m_verb.replyCharset;
        if (rsa)
            m_sink = std::make_unique<CResponseData>(charset, true, true, *m_privateKey);
        else if (m_verb.reply == TransferServerVerb::ReplyMode::Aes)
            m_sink = std::make_unique<CResponseData>(charset, true, m_verb.replyKey, m_verb.replyIv);
        else
            m_sink = std::make_unique<CResponseData>(charset, false);
        m_reply = m_sink.get();
        curl.SetResponseHeaderPtr(m_reply);
        curl.SetDownloadDataPtr(m_reply, WriteResponseData);
        return Prepared::Ready;
    }

    CURLcode Perform()
    {
        return m_curl->Perform(m_verb.encryptFields, m_verb.key, m_verb.iv, m_verb.metaKey, m_verb.metaIv);
    }

    CTolvCURL& Curl() { return *m_curl; }
    CResponseData& Sink() { return *m_reply; }

private:
    void PrepareHandle(const std::wstring& url)
    {
        if (m_verb.handle && m_verb.setup == TransferServerVerb::HandleSetup::Session) {
            m_curl = m_verb.handle;
            m_curl->SetProxyUrlListCallback(m_job.GetProxyUrlListCallback());
            SessionRequestForm form;
            form.receives = m_verb.receives;
            form.plainUrl = m_verb.plainUrl;
            form.headers = m_verb.headers;
            PrepareSessionRequest(*m_curl, m_settings, url, m_verb.portOverride, m_verb.localAddress, form);
            return;
        }
        if (m_verb.handle) {
            m_curl = m_verb.handle;
            m_curl->Clear();
            m_curl->SetTimeOut(m_verb.handleTimeoutSecond.value_or(0));
            m_curl->SetKeepAlive(true, 120, 60);
        } else {
            m_curl =
                std::make_shared<CTolvCURL>(m_settings.GetBrowserInfo(), m_settings.GetConnectTimeoutSecond(),
                                            m_settings.GetSocketTimeoutSecond(), m_settings.GetUseProxy(),
                                            m_settings.GetProxyUserId(), m_settings.GetProxyPassword(), true);
            if (m_verb.handleTimeoutSecond)
                m_curl->SetTimeOut(*m_verb.handleTimeoutSecond);
        }
        CTolvCURL& curl = *m_curl;
        curl.SetProxyUrlListCallback(m_job.GetProxyUrlListCallback());
        curl.SetCharset(m_settings.GetCharset());
        curl.SetURL(url, m_verb.plainUrl, m_verb.portOverride);
        SetIdentity(curl, m_settings, m_verb.headers);
        curl.SetTransferBufferSize(m_settings.GetTransferBufferSize());
        AddHeaderLines(curl, m_settings, m_verb.headers);
    }

    bool MakeKeyPair(std::string& publicKeyText)
    {
        CEncryption encryption;
        CryptoPP::RSAFunction publicKey;
        if (!encryption.CreateRSAKey(m_privateKey.emplace(), publicKey))
            return false;
        publicKeyText = encryption.RSAPublicKeyToString(publicKey);
        return !publicKeyText.empty();
    }

    CTransferManagerBaseThread& m_job;
    const TransferServerVerb& m_verb;
    const CPropertyDataBase& m_settings;
    std::shared_ptr<CTolvCURL> m_curl;
    // Made only for a reply in RSA: an empty key is eight big numbers to
    // allocate, at every slice's request.
    std::optional<CryptoPP::InvertibleRSAFunction> m_privateKey;
    std::unique_ptr<CResponseData> m_sink;
    // The reply's receiver: m_sink, or the verb's data sink.
    CResponseData* m_reply = nullptr;
};

class Sender {
public:
    Sender(CTransferManagerBaseThread& job, const TransferServerVerb& verb, CTransferError& error)
        : m_job(job), m_verb(verb), m_error(error)
    {
    }

    TransferServerReply Send()
    {
        std::wstring target = m_verb.url;
        int redirects = 0;
        for (;;) {
            m_result.url = m_verb.attemptUrl ? m_verb.attemptUrl(target) : target;
            Attempt attempt(m_job, m_verb, m_result.url);
            const Attempt::Prepared prepared = attempt.AddFieldsAndSink(m_error);
            if (prepared == Attempt::Prepared::Refused)
                return m_result;
            if (prepared == Attempt::Prepared::NoKeyPair) {
                LogErrorLine(m_verb.logName + L"\tno RSA key pair for the reply");
                NoCode();
                return m_result;
            }
            if (!m_verb.preSendLine.empty())
                m_job.WriteLog(LOG_LEVEL_BASIC, m_verb.preSendLine, LOG_FLAG_TIME);
            const CURLcode code = attempt.Perform();
            if (m_verb.afterPerform)
                m_verb.afterPerform();
            if (m_verb.endsAfterExchange && m_verb.endsAfterExchange()) {
                m_result.stopped = true;
                return m_result;
            }
            CResponseData& sink = attempt.Sink();
            m_result.transportCode = static_cast<std::int32_t>(code);
            m_result.httpStatus = sink.GetStatusCode();
            if (code != CURLE_OK) {
                if (m_verb.redirectAfterTransportFailure && FollowRedirect(attempt, target, redirects))
                    continue;
                TransportFailure(attempt, code);
                return m_result;
            }
            m_result.text = sink.GetResponseData();
            const bool redirected = !sink.IsResponseOK() && Redirected(attempt, target, redirects);
            if (!redirected || m_verb.redirectRepliesLogged)
                LogExchange(attempt, false);
            if (redirected) {
                if (m_verb.onRedirect)
                    m_verb.onRedirect();
                continue;
            }
            if (!sink.IsResponseOK()) {
                HttpFailure(sink);
                return m_result;
            }
            if (!m_verb.judgesReply) {
                m_result.success = true;
                if (m_verb.unjudgedCodeLogged)
                    LogUnjudgedCode();
                return m_result;
            }
            if (sink.IsDecryptFailed()) {
                NoCode();
                return m_result;
            }
            if (!Judge(redirects))
                return m_result;
            // The verb asked to send again: counted as a redirect.
            ++redirects;
        }
    }

private:
    // True when the reply's redirect is to be followed: target and count
    // then name the next attempt's.
    bool Redirected(Attempt& attempt, std::wstring& target, int& redirects)
    {
        if (!m_verb.followsRedirects)
            return false;
        const std::wstring next = attempt.Curl().GetRedirectUrl();
        if (!AcceptRedirect(m_verb.redirectComparesAttemptUrl ? m_result.url : target, next, redirects))
            return false;
        ++redirects;
        target = next;
        return true;
    }

    // True when the reply's redirect is followed: the next attempt goes there.
    bool FollowRedirect(Attempt& attempt, std::wstring& target, int& redirects)
    {
        if (!Redirected(attempt, target, redirects))
            return false;
        if (m_verb.onRedirect)
            m_verb.onRedirect();
        return true;
    }

    std::wstring Shown(const std::wstring& text) const
    {
        return m_verb.shownReply ? m_verb.shownReply(text) : MaskReplySecrets(text);
    }

    // The exchange's HTTP-log entry, as the verb writes it.
    void LogExchange(Attempt& attempt, bool transportFailed)
    {
        // The request's text is made only for an HTTP log that takes it.
        if (!m_job.LogsLevel(LOG_LEVEL_HTTP))
            return;
        const std::wstring request = attempt.Curl().GetRequestMessage();
        CResponseData& sink = attempt.Sink();
        if (m_verb.lines.httpEntry) {
            TransferServerVerb::Exchange exchange;
            exchange.request = request;
            exchange.responseMessage = sink.GetResponseMessage();
            exchange.shownReply = Shown(transportFailed ? sink.GetResponseData() : m_result.text);
            exchange.status = sink.GetStatusCode();
            exchange.transportFailed = transportFailed;
            const std::wstring entry = m_verb.lines.httpEntry(exchange);
            if (!entry.empty())
                m_job.WriteLogDump(LOG_LEVEL_HTTP, entry);
        } else if (!transportFailed && !m_verb.httpLogHead.empty()) {
            m_job.WriteLogDump(LOG_LEVEL_HTTP, m_verb.httpLogHead + request + L"\r\n" +
                                                   sink.GetResponseMessage() + Shown(m_result.text));
        }
    }

    // The reply as an error record carries it: the record reaches the owner,
    // the transfer-error log and the monitoring report, so key material is
    // masked as in the HTTP log.
    std::wstring RecordedReply() const { return Shown(m_result.text); }

    void WriteLine(const std::wstring& line)
    {
        if (!line.empty())
            m_job.WriteLog(LOG_LEVEL_BASIC, line, LOG_FLAG_TIME);
    }

    // A reply whose status alone decides may still carry a server's error
    // code: it is logged as a server error, the outcome stays.
    void LogUnjudgedCode()
    {
        CCodeParser tags;
        if (!tags.SetCode(m_result.text))
            return;
        std::wstring codeText = tags.GetCodeData(L"file_customerrorcode");
        if (codeText.empty())
            codeText = tags.GetCodeData(L"file_code");
        if (codeText.empty())
            return;
        std::int32_t code = 0;
        const bool readable = ReadResultCode(codeText, 0, code);
        if (readable && code == 0)
            return;
        m_job.WriteLogLine(LOG_LEVEL_BASIC,
                           m_verb.logName + L"\t" + m_result.url + L"\t Server script error (code " +
                               (readable ? std::to_wstring(code) : std::wstring(L"unreadable")) + L")");
    }

    // False when the reply is judged; true to send again.
    bool Judge(int redirects)
    {
        auto tags = std::make_shared<CCodeParser>();
        m_result.tags = tags;
        if (!tags->SetCode(m_result.text)) {
            NoCode();
            return false;
        }
        std::wstring codeText = tags->GetCodeData(L"file_customerrorcode");
        if (codeText.empty())
            codeText = tags->GetCodeData(L"file_code");
        std::int32_t code = 0;
        if (!ReadResultCode(codeText, m_verb.base, code)) {
            NoCode();
            return false;
        }
        m_result.code = code;
        if (m_verb.onCode && m_verb.onCode(code, *tags) == TransferServerVerb::CodeDecision::Resend &&
            redirects < kMaxRedirects)
            return true;
        if (code == 0) {
            m_result.success = true;
            return false;
        }
        if (m_verb.fillsError) {
            if (m_verb.codeErrorSetsUrl)
                m_error.SetUrl(m_result.url);
            m_error.SetResponse(RecordedReply());
            m_error.SetErrorFunction(m_verb.errorFunction);
        }
        if (m_verb.verbCodes && m_verb.verbCodes(code, *tags, m_error))
            return false;
        if (m_verb.customErrors && code >= 1000 && code <= 1999)
            CustomError(code, *tags);
        else
            ServerError(code);
        return false;
    }

    void TransportFailure(Attempt& attempt, CURLcode code)
    {
        m_result.transportFailed = true;
        if (m_verb.quietTransportFailure && m_verb.quietTransportFailure()) {
            m_result.quiet = true;
            return;
        }
        const std::wstring message = CTolvCURL::GetErrorMessage(code);
        if (m_verb.fillsError) {
            RecordCurlFailure(m_error, code, m_result.url);
            m_error.SetTitle(m_job.GetString(m_verb.transportTitleId));
            m_error.SetErrorFunction(m_verb.errorFunction);
            if (m_verb.transportSetsConfirm)
                m_error.SetConfirm(true);
        }
        WriteLine(m_verb.lines.transport
                      ? m_verb.lines.transport(m_result.url, message)
                      : m_verb.logName + L"\t" + m_result.url + L"\t" + message + m_verb.transportTail);
        LogExchange(attempt, true);
    }

    // A reply that is no 2xx; the record keeps what its Retry-After asks.
    void HttpFailure(const CResponseData& sink)
    {
        const std::int32_t status = sink.GetStatusCode();
        if (m_verb.fillsError) {
            Fill(m_verb.errorType, m_verb.httpFailureTitleId.c_str(), status, RecordedReply());
            m_error.SetRetryAfter(sink.RetryAfterSeconds());
        }
        WriteLine(m_verb.lines.httpFailure ? m_verb.lines.httpFailure(m_result.url, status)
                                           : m_verb.logName + L"\t" + m_result.url + L"\t HttpStatusCode : " +
                                                 std::to_wstring(status) + m_verb.httpFailureTail);
    }

    // A 2xx reply without a usable code (no tag, no number, a body that did
    // not decrypt).
    void NoCode()
    {
        if (!m_verb.noCodeIsScriptError) {
            if (m_verb.fillsError) {
                Fill(m_verb.errorType, kTitleSendFail, m_verb.base, RecordedReply());
                m_error.SetErrorMessage(std::wstring());
            }
            return;
        }
        if (m_verb.fillsError)
            Fill(m_verb.errorType, kTitleScriptError, m_verb.base, RecordedReply());
        WriteLine(m_verb.lines.noCode ? m_verb.lines.noCode(m_result.url)
                                      : m_verb.logName + L"\t" + m_result.url + m_verb.serverErrorTail);
    }

    void CustomError(std::int32_t code, const CCodeParser& tags)
    {
        const std::wstring title = tags.GetCodeData(L"file_custommsg");
        const std::wstring detail = tags.GetCodeData(L"file_customdetail");
        const std::wstring confirm = tags.GetCodeData(L"file_confirm");
        if (m_verb.fillsError) {
            m_error.SetErrorType(ErrorType::Custom);
            m_error.SetTitle(title);
            m_error.SetStatusCode(code);
            m_error.SetErrorMessage(detail);
            m_error.SetConfirm(boost::to_lower_copy(confirm) != L"false");
            m_error.SetCancel(boost::to_lower_copy(tags.GetCodeData(L"file_cancel")) == L"true");
        }
        if (m_verb.customLogHead.empty())
            return;
        const std::wstring indent(20, L'\t');
        m_job.WriteLog(LOG_LEVEL_BASIC,
                       m_verb.customLogHead + L"\n\n file_code\t\t\t: " + std::to_wstring(code) + L"\n" +
                           indent + L"file_custommsg\t\t\t: " + title + L"\n" + indent +
                           L"file_customdetail\t\t: " + detail + L"\n" + indent + L"file_confirm\t\t\t: " +
                           confirm + L"\n\n" + indent + L"custom Error\n",
                       LOG_FLAG_TIME);
    }

    void ServerError(std::int32_t code)
    {
        if (m_verb.fillsError) {
            m_error.SetErrorType(m_verb.errorType);
            m_error.SetStatusCode(m_verb.base + code);
            if (m_verb.serverErrorAsSendFailure) {
                m_error.SetTitle(m_job.GetString(kTitleSendFail));
            } else {
                m_error.SetTitle(m_job.GetString(kTitleScriptError));
                m_error.SetErrorMessage(RecordedReply());
            }
        }
        WriteLine(m_verb.lines.serverError
                      ? m_verb.lines.serverError(code)
                      : m_verb.logName + L"\t" + m_verb.serverErrorTarget + m_verb.serverErrorTail);
    }

    void Fill(const std::wstring& type, const wchar_t* titleId, std::int32_t status, const std::wstring& text)
    {
        m_error.SetErrorType(type);
        m_error.SetTitle(m_job.GetString(titleId));
        m_error.SetStatusCode(status);
        m_error.SetErrorMessage(text);
        m_error.SetResponse(text);
        m_error.SetUrl(m_result.url);
        m_error.SetErrorFunction(m_verb.errorFunction);
        m_error.SetRetryAfter(-1);
    }

    CTransferManagerBaseThread& m_job;
    const TransferServerVerb& m_verb;
    CTransferError& m_error;
    TransferServerReply m_result;
};

} // namespace

std::map<std::string, std::string> CustomHeadersFor(const CPropertyDataBase& settings, bool sendCredentials)
{
    std::map<std::string, std::string> custom = settings.GetCustomHader();
    if (!sendCredentials) {
        for (auto it = custom.begin(); it != custom.end();) {
            if (boost::iequals(it->first, "Authorization") || boost::iequals(it->first, "Cookie"))
                it = custom.erase(it);
            else
                ++it;
        }
    }
    return custom;
}

bool IsTransferCompletedReportDue(const CPropertyDataBase& settings)
{
    return !settings.GetTransferCompletedUrl().empty() && settings.UseSendTransferCompleted();
}

bool SendTransferCompletedReport(CTransferManagerBaseThread& job, const std::wstring& action,
                                 const std::wstring& endState, const std::wstring& fileInfoList,
                                 const std::wstring& firstLineTarget, CTransferError& error)
{
    const CPropertyDataBase& settings = *job.GetPropertyData();
    if (!IsTransferCompletedReportDue(settings))
        return true;
    TransferServerVerb verb;
    verb.url = settings.GetTransferCompletedUrl();
    verb.action = action;
    verb.sendsProduct = true;
    verb.fields = {{L"_transferId", Utf8ToWide(settings.GetTransferId())},
                   {L"_transferStatus", endState},
                   {L"_fileInfoList", fileInfoList}};
    ApplyMetaDataProtection(verb, settings);
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::BeforePostData;
    verb.judgesReply = false;
    verb.errorType = ErrorTypeName(ErrorType::GetServerInfo);
    verb.errorFunction = L"transferCompleted";
    verb.logName = L"sendTransferCompleted";
    verb.preSendLine = L"sendTransferCompleted\t" + firstLineTarget + L"\r\n";
    verb.httpLogHead = L"sendTransferCompleted\r\n\r\n";
    verb.transportTail = L"\tsendTransferCompleted Failed\r\n";
    return SendTransferServerRequest(job, verb, error).success;
}

void ApplyTransferPairProtection(TransferServerVerb& verb, const CPropertyDataBase& settings)
{
    const bool encrypt = settings.IsEncryptMetaData();
    verb.encryptFields = encrypt;
    verb.key = settings.GetCryptKey();
    verb.iv = settings.GetCryptIV();
    verb.reply = encrypt ? TransferServerVerb::ReplyMode::Aes : TransferServerVerb::ReplyMode::Plain;
    verb.replyKey = settings.GetCryptKey();
    verb.replyIv = settings.GetCryptIV();
}

void ApplyMetaDataProtection(TransferServerVerb& verb, const CPropertyDataBase& settings)
{
    const bool encrypt = settings.IsEncryptMetaData();
    verb.encryptFields = encrypt;
    verb.key = settings.GetCryptKey();
    verb.iv = settings.GetCryptIV();
    verb.metaKey = settings.GetCryptMetaKey();
    verb.metaIv = settings.GetCryptMetaIV();
    verb.replyKey = settings.GetCryptKey();
    verb.replyIv = settings.GetCryptIV();
    if (encrypt && settings.IsEncryptMetaDataV2())
        verb.reply = TransferServerVerb::ReplyMode::Rsa;
    else
        verb.reply = encrypt ? TransferServerVerb::ReplyMode::Aes : TransferServerVerb::ReplyMode::Plain;
}

void PrepareSessionRequest(CTolvCURL& curl, const CPropertyDataBase& settings, const std::wstring& url,
                           const std::wstring& portOverride, const std::wstring& localAddress,
                           const SessionRequestForm& form)
{
    curl.Clear();
    curl.IsPut(form.put);
    curl.SetTimeOut(0);
    curl.SetLowSpeedTimeOut(1, settings.GetLowSpeedTimeoutSecond());
    if (form.receives)
        curl.SetLimitRecvSpeed(settings.GetCalculatedLimitRate());
    else
        curl.SetLimitSendSpeed(settings.GetCalculatedLimitRate());
    curl.SetCharset(settings.GetCharset());
    curl.SetURL(url, form.plainUrl, portOverride);
    SetIdentity(curl, settings, form.headers);
    curl.SetInterface(localAddress);
    curl.SetTransferBufferSize(settings.GetTransferBufferSize());
    AddHeaderLines(curl, settings, form.headers);
}

bool AcceptRedirect(const std::wstring& current, const std::wstring& target, int redirects)
{
    if (target.empty())
        return false;
    const std::wstring scheme = SchemeOf(target);
    if (scheme != L"http" && scheme != L"https")
        return false;
    if (SchemeOf(current) == L"https" && scheme == L"http")
        return false;
    if (target == current)
        return redirects <= 1;
    return redirects < kMaxRedirects;
}

bool ReadResultCode(const std::wstring& text, std::int32_t base, std::int32_t& code)
{
    std::size_t position = 0;
    bool negative = false;
    if (position < text.size() && (text[position] == L'+' || text[position] == L'-'))
        negative = text[position++] == L'-';
    if (position == text.size())
        return false;
    std::int64_t value = 0;
    for (; position < text.size(); ++position) {
        if (text[position] < L'0' || text[position] > L'9')
            return false;
        value = value * 10 + (text[position] - L'0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    if (negative)
        value = -value;
    const std::int64_t status = static_cast<std::int64_t>(base) + value;
    if (status < std::numeric_limits<std::int32_t>::min() ||
        status > std::numeric_limits<std::int32_t>::max())
        return false;
    code = static_cast<std::int32_t>(value);
    return true;
}

std::wstring MaskReplySecrets(const std::wstring& reply)
{
    std::wstring masked = reply;
    // A pre-signed URL is shown without its query: the query is the signature.
    const std::wstring urlOpen = L"<file_presignedurl>";
    const std::wstring urlClose = L"</file_presignedurl>";
    for (std::wstring::size_type start = masked.find(urlOpen); start != std::wstring::npos;
         start = masked.find(urlOpen, start + urlOpen.size())) {
        const std::wstring::size_type valueStart = start + urlOpen.size();
        std::wstring::size_type end = masked.find(urlClose, valueStart);
        if (end == std::wstring::npos)
            end = masked.size();
        const std::wstring::size_type question = masked.find(L'?', valueStart);
        if (question != std::wstring::npos && question < end)
            masked.erase(question, end - question);
    }
    for (const wchar_t* tag : kSecretTags) {
        const std::wstring open = L"<" + std::wstring(tag) + L">";
        const std::wstring close = L"</" + std::wstring(tag) + L">";
        std::wstring::size_type start = masked.find(open);
        while (start != std::wstring::npos) {
            const std::wstring::size_type valueStart = start + open.size();
            const std::wstring::size_type end = masked.find(close, valueStart);
            if (end == std::wstring::npos) {
                masked.replace(valueStart, std::wstring::npos, CResponseData::LOG_MASK);
                break;
            }
            masked.replace(valueStart, end - valueStart, CResponseData::LOG_MASK);
            start = masked.find(open, valueStart + std::wcslen(CResponseData::LOG_MASK));
        }
    }
    return masked;
}

TransferServerReply SendTransferServerRequest(CTransferManagerBaseThread& job, const TransferServerVerb& verb,
                                              CTransferError& error)
{
    try {
        return Sender(job, verb, error).Send();
    } catch (const std::exception& failure) {
        LogErrorLine(verb.logName + L"\t" + Utf8ToWide(failure.what()));
    }
    TransferServerReply failed;
    failed.url = verb.url;
    if (verb.fillsError) {
        error.SetErrorType(verb.errorType);
        error.SetTitle(job.GetString(kTitleScriptError));
        error.SetStatusCode(verb.base);
        error.SetUrl(verb.url);
        error.SetErrorFunction(verb.errorFunction);
    }
    return failed;
}
