#pragma once

// The one HTTP client of the system. Every outgoing HTTP(S) exchange builds
// (or clears) a CTolvCURL, configures it, runs Perform and reads the reply
// through a CResponseData. One object wraps one libcurl easy handle and
// serves one thread at a time; it never follows a redirect by itself, and it
// never connects to this process's own servers (OwnAddresses.h).

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "engine/http/CurlHandles.h"
#include "engine/http/TolvPost.h"

class CResponseData;
class CTransferError;

// Proxies to try for a URL, in order.
using ProxyUrlListCallback = std::function<std::vector<std::wstring>(const std::wstring& url)>;

class CTolvCURL {
public:
    // The code of an exchange refused before it connected, because its
    // address is this machine's own (OwnAddresses.h); GetErrorMessage says so.
    static constexpr CURLcode OWN_ADDRESS_REFUSED = CURLE_REMOTE_ACCESS_DENIED;

    CTolvCURL(const std::string& browserInfo, std::int32_t connectTimeoutSecond, std::int32_t timeoutSecond,
              bool useProxy, const std::string& proxyUserId, const std::string& proxyPassword,
              bool multiForm);
    ~CTolvCURL();
    CTolvCURL(const CTolvCURL&) = delete;
    CTolvCURL& operator=(const CTolvCURL&) = delete;

    // Ready for another request on the same handle (and its connections):
    // every option, header, part and text goes; time-outs, the multipart
    // and use-proxy flags, the proxy call-back and the constructor's texts stay.
    void Clear();
    std::wstring GetURL() const { return m_url; }

    // ---- setters ----
    // The header setters refuse (and log) a name or value holding a carriage
    // return, a line feed or a NUL: such a text would forge header lines.
    CURLcode SetReferer(const std::string& referer);
    CURLcode SetUserAgent(const std::string& userAgent);
    // The session id when set, else the cookie, becomes the Cookie header.
    CURLcode SetCookie(const std::string& cookie, const std::string& sessionId);
    void SetOrigin(const std::string& origin);
    void SetHeader(const std::wstring& name, const std::wstring& value);
    void SetHeader(const std::map<std::string, std::string>& headers);
    CURLcode SetLimitSendSpeed(std::int64_t bytesPerSecond);
    CURLcode SetLimitRecvSpeed(std::int64_t bytesPerSecond);
    // The transfer ends when it stays below limit bytes/s for seconds.
    void SetLowSpeedTimeOut(std::int32_t limit, std::int32_t seconds);
    // No effect: libcurl chooses its own buffer.
    void SetTransferBufferSize(std::int64_t) {}
    // The local interface or address to send from; empty: any.
    CURLcode SetInterface(const std::string& localAddress);
    CURLcode SetInterface(const std::wstring& localAddress);
    void SetKeepAlive(bool on, std::int64_t idleSecond, std::int64_t intervalSecond);
    void IsPut(bool put) { m_put = put; }
    bool IsPut() const { return m_put; }
    CURLcode SetOption(CURLoption option, std::int32_t value);
    CURLcode SetOption(CURLoption option, const std::string& value);
    void SetMultiForm(bool multiForm) { m_multiForm = multiForm; }
    void SetTimeOut(std::int32_t seconds) { m_timeoutSecond = seconds; }
    void SetCharset(const std::string& charset) { m_post.SetCharset(charset); }
    // Appends a host that never goes through a proxy.
    void SetNoProxyDomain(const std::string& host);
    void SetNoProxyDomain(const std::set<std::string>& hosts);
    void SetProxyUrlListCallback(ProxyUrlListCallback callback)
    {
        m_proxyUrlListCallback = std::move(callback);
    }
    bool HasProxyCallback() const { return static_cast<bool>(m_proxyUrlListCallback); }
    std::vector<std::wstring> CallbackProxyUrlList(const std::wstring& url) const;
    // HTTPS peers must chain to the certificates of caFile and, with a pin
    // ("sha256//" and the Base64 SHA-256 of the key), present that public
    // key. Without it the trusted authorities are the system's, or those of
    // the file named by SSL_CERT_FILE when that variable is set.
    void SetTrustedCertificate(const std::string& caFile, const std::string& publicKeyPin);
    // Asked about once a second while an exchange runs; true ends it at once
    // (CURLE_ABORTED_BY_CALLBACK), so an owner that stops need not wait out
    // the time-outs. Kept by Clear.
    void SetAbortCheck(std::function<bool()> abort) { m_abortCheck = std::move(abort); }
    // No request of this handle goes to an address of this machine, on any
    // port (the relay's requests, which any peer may steer). Kept by Clear.
    void KeepOffThisMachine() { m_offThisMachine = true; }

    // ---- body and reply wiring ----
    // A text field; in a URL-encoded form encode escapes the characters that
    // would break the form (PostDataEncode). Call SetMultiForm first.
    void SetPostData(const std::wstring& name, std::wstring value, bool encode);
    void SetPostData(const std::map<std::wstring, std::wstring>& fields, bool encode);
    void SetPostData(const std::wstring& name, const std::string& utf8Value, bool encode);
    // A file part whose bytes the upload read call-back fetches with stream.
    void SetFile(const std::string& fieldName, const std::wstring& fileName, void* stream,
                 std::int64_t length);
    void SetFile(const std::wstring& fileName, void* stream, std::int64_t length);
    // The read call-back of a PUT body and of every file part.
    CURLcode SetUploadDataPtr(void* data, curl_read_callback function);
    // As SetUploadDataPtr, then a "_file" part of the given part's length
    // whose stream is data.
    void SpeedCheckUploadSetting(void* data, curl_read_callback function, const CTolvPost::POST_DATA& part,
                                 const std::wstring& fileName);
    CURLcode SetResponseHeaderPtr(CResponseData* response);
    // A record that holds the body in memory (HoldsBodyInMemory) bounds it:
    // a longer reply ends the exchange with CURLE_FILESIZE_EXCEEDED.
    CURLcode SetDownloadDataPtr(CResponseData* response, curl_write_callback function);
    CURLcode SpeedCheckDownloadSetting(void* data, curl_write_callback function);
    // Headers only (HEAD).
    CURLcode SetNotDownloadDataPtr();

    // ---- URL ----
    // Joins relativePath to url (an absolute http(s) one replaces it), stores
    // the result and hands the library its normalised, escaped form (see
    // NormaliseUrl). A relative path on a URL without "://" changes nothing.
    void SetURL(const std::wstring& url, bool plain, const std::wstring& portOverride = std::wstring(),
                const std::wstring& relativePath = std::wstring());
    static std::wstring GetFileSizeQueryString(const std::wstring& url, std::uint64_t start,
                                               std::uint64_t end, bool isSlice, std::uint64_t origStart);
    static std::wstring GetCustomValueQueryString(const std::wstring& url,
                                                  const std::map<std::wstring, std::wstring>& values);

    // ---- execution ----
    // Runs the request: directly, or through the proxies of the call-back
    // (then once more directly when every proxy failed). Text values of a
    // multipart body are encrypted when encrypt is set: with the metadata
    // key and IV when both are given, else with key and iv. Returns
    // libcurl's code of the last exchange: 0 whatever the HTTP status.
    CURLcode Perform(bool encrypt = false, const unsigned char* key = nullptr,
                     const unsigned char* iv = nullptr, const unsigned char* metaKey = nullptr,
                     const unsigned char* metaIv = nullptr);
    // Perform for the speed probes: no PUT, no encryption, and every file
    // part streamed as "_file" without a file name.
    CURLcode SpeedCheckPerform();
    // Exchanges the last Perform made (proxy attempts included).
    int GetExchangeCount() const { return m_exchangeCount; }

    // The request as sent (headers and form fields) for the HTTP log, with
    // cookies, credentials, passwords and keys masked.
    std::wstring GetRequestMessage() const;
    // The Location target of the last reply; empty when there was none.
    std::wstring GetRedirectUrl() const;
    // Milliseconds of the transfer phase of the last exchange, at least 1.
    std::int32_t GetResponseTime() const;
    static std::wstring GetErrorMessage(CURLcode code);
    double GetContentLengthUpload() const;
    double GetContentLengthDownload() const;
    double GetSpeedDownload() const;
    double GetSpeedUpload() const;

private:
    struct EncryptionKeys;

    bool AcceptHeaderText(const std::string& what, const std::string& text) const;
    void AddHeaderLine(const std::string& line);
    void AddExpectHeaderOnce();
    CURLcode Execute(bool speedCheck, const EncryptionKeys& keys);
    void ApplyCommonOptions();
    bool BuildBody(bool speedCheck, const EncryptionKeys& keys);
    bool BuildMultipartBody(bool speedCheck, const EncryptionKeys& keys);
    void BuildUrlEncodedBody();
    CURLcode RunExchanges();
    CURLcode Exchange();
    CURLcode DirectExchange();
    std::vector<std::wstring> ProxyList() const;
    // Why the URL's own host is refused where a proxy connects to it; empty
    // when it is not.
    std::string TargetRefusal() const;
    void LogRefusal(const std::string& refusal) const;
    static curl_socket_t OpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int DebugMessage(CURL* handle, curl_infotype type, char* data, std::size_t size, void* self);
    static int AbortProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CurlEasyHandle m_handle;
    CurlHeaderList m_headers;
    bool m_expectAdded = false;
    std::string m_requestHeaderText; // as sent (UTF-8)
    // The text fields as sent, by their part's index, with the value as
    // encrypted when it was: their wide texts are made only when the log
    // asks for the request.
    struct SentField {
        std::int32_t part;
        bool encrypted;
        std::string encryptedValue;
    };
    std::vector<SentField> m_sentFields;
    std::int32_t m_connectTimeoutSecond;
    std::int32_t m_timeoutSecond;
    CurlMime m_mime;
    bool m_multiForm;
    CTolvPost m_post;
    std::string m_urlEncodedBody;
    std::wstring m_url;
    std::string m_libraryUrl; // as the library was given it
    std::string m_scheme;
    const std::string m_proxyLookupCharset = "UTF-8";
    std::string m_userAgent;
    std::string m_browserInfo;
    std::string m_proxyUserId;
    std::string m_proxyPassword;
    std::string m_noProxyDomain;
    bool m_https = false;
    bool m_put = false;
    bool m_sendLimited = false; // a send speed limit is set
    bool m_useProxy;
    ProxyUrlListCallback m_proxyUrlListCallback;
    std::function<bool()> m_abortCheck;
    curl_read_callback m_readFunction = nullptr;
    std::string m_trustedCaFile;
    std::string m_publicKeyPin;
    int m_exchangeCount = 0;
    bool m_descriptorsMarked = false;
    bool m_excessBody = false;
    bool m_offThisMachine = false;
    bool m_viaProxy = false; // the exchange connects to a proxy
    std::string m_refusal;   // why the last exchange refused an address
    // The record that holds the reply's body in memory, when one does.
    const CResponseData* m_heldReply = nullptr;
};

// Fills the record as the callers report a failed exchange: type "Curl",
// libcurl's code as status, its text as message and response, the URL.
void RecordCurlFailure(CTransferError& error, CURLcode code, const std::wstring& url);
