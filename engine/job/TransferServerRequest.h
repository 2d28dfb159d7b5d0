#pragma once

// One request of the transfer-server protocol, as every verb sends it: a
// multipart POST whose "_action" names the verb, the envelope fields, the
// verb's own fields and the page's post data (or, for the download's
// fetches, a GET of the URL the verb makes); the fields and the reply
// protected as the verb asks; redirects followed by the sender; the tagged
// reply judged into success or the verb's error rows (or, where the verb
// reads the reply itself, its status alone); the basic- and HTTP-log
// entries. Each verb states its differences in a TransferServerVerb.
//
// Three ways to set up the handle: a fresh one per attempt (the job-level
// verbs), the worker's own handle cleared per attempt with a time-out and
// TCP keep-alive (the per-file verbs), or a session's handle with the
// standard headers of the sender threads (no time-out, the low-speed abort,
// the session's rate cap and local address, PrepareSessionRequest). Which
// header lines go with it is the verb's RequestHeaders.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class CCodeParser;
class CPropertyDataBase;
class CTolvCURL;
class CTransferError;
class CTransferManagerBaseThread;
class CResponseData;

// The header lines a request carries besides those of its body.
struct RequestHeaders {
    // "Origin" and the referer of the settings.
    bool pageIdentity = true;
    // The cookie and the custom "Authorization" and "Cookie" headers (not
    // for a foreign origin).
    bool credentials = true;
    // "Accept" with the reply types of a transfer server.
    bool accept = true;
    // "Cache-Control: no-cache".
    bool noCache = true;
    // The settings' own headers.
    bool custom = true;
    // The settings' hosts that never go through a proxy.
    bool noProxyHosts = true;
};

// How PrepareSessionRequest sets up a session's handle.
struct SessionRequestForm {
    bool put = false;
    // A fetch: the session's cap limits the receive rate (else the send rate).
    bool receives = false;
    // The URL goes to the library as it is (a pre-signed URL keeps the
    // escaping its signature covers).
    bool plainUrl = false;
    RequestHeaders headers;
};

struct TransferServerVerb {
    // Where "_public" goes: before the page post data, right after the post
    // data (before prepareAttempt's parts) or last.
    enum class PublicKeyPlace { None, BeforePostData, AfterPostData, Last };
    enum class HandleSetup { Fresh, PerFile, Session };
    enum class ReplyMode { Plain, Aes, Rsa };
    // What a verb makes of a read result code before the common rows.
    enum class CodeDecision { Judge, Resend };

    // ---- request ----
    std::wstring url;
    // The verb's "_action"; empty: none (a fetch that names no verb).
    std::wstring action;
    // The URL each attempt asks, made from its target (the verb's URL or a
    // followed redirect's); empty: the target itself.
    std::function<std::wstring(const std::wstring& target)> attemptUrl;
    bool sendsTolvane = false; // "_tolvane" = "MultiSessionUpload"
    bool sendsProduct = false; // "_product" = the transfer name
    // The verb's fields after the envelope ("_transferId" among them), in order.
    std::vector<std::pair<std::wstring, std::wstring>> fields;
    // Asked for every attempt: fields that follow `fields` and may change
    // between attempts (a key the server handed out).
    std::function<std::vector<std::pair<std::wstring, std::wstring>>()> attemptFields;
    bool sendsPagePostData = true;
    // After the page post data, in order: the file's post data, its custom
    // values and anything else the verb adds there.
    std::vector<std::pair<std::wstring, std::wstring>> afterPostData;
    // Where the public half of the attempt's RSA key goes (ReplyMode::Rsa).
    PublicKeyPlace publicKeyPlace = PublicKeyPlace::BeforePostData;
    // Called for every attempt after the post data (before a last
    // "_public"): the verb's own parts and transport settings, such as an
    // attached file. False ends the request before anything is sent; the
    // hook has filled the error then.
    std::function<bool(CTolvCURL& curl, CTransferError& error)> prepareAttempt;

    // ---- protection ----
    bool encryptFields = false;
    const unsigned char* key = nullptr; // first pair
    const unsigned char* iv = nullptr;
    const unsigned char* metaKey = nullptr; // second pair, used when both are present
    const unsigned char* metaIv = nullptr;
    ReplyMode reply = ReplyMode::Plain;
    // The pair of an AES reply.
    const unsigned char* replyKey = nullptr;
    const unsigned char* replyIv = nullptr;
    // The charset the reply text is read in; empty: the settings'.
    std::string replyCharset;
    // Asked for every attempt: the verb's own receiver of the reply body
    // (downloaded bytes), which then takes the place of the reply text.
    struct DataSink {
        CResponseData* reply = nullptr;
        std::size_t (*write)(char* data, std::size_t size, std::size_t count, void* reply) = nullptr;
    };
    std::function<DataSink()> dataSink;

    // ---- transport ----
    // Per-file and session verbs reuse their thread's handle (cleared for
    // every attempt); job-level verbs leave it empty and get a fresh handle
    // per attempt.
    std::shared_ptr<CTolvCURL> handle;
    HandleSetup setup = HandleSetup::PerFile; // with a handle
    // The exchange's total time-out: a PerFile handle's (none when unset),
    // a fresh handle's (the settings' socket time-out when unset); a session
    // has none.
    std::optional<std::int32_t> handleTimeoutSecond;
    RequestHeaders headers;
    // The URL goes to the library as it is (see SessionRequestForm).
    bool plainUrl = false;
    // Session: a fetch (see SessionRequestForm).
    bool receives = false;
    // Replaces the URL's port when not empty.
    std::wstring portOverride;
    // Session: the local address of the session; empty: any.
    std::wstring localAddress;
    // Called after every exchange (also a failed one).
    std::function<void()> afterPerform;
    // Asked after every exchange, after afterPerform: true ends the request
    // at once, its reply neither read nor logged (the job is stopping).
    std::function<bool()> endsAfterExchange;

    // ---- redirects ----
    bool followsRedirects = true;
    // Also look for a redirect after a failed exchange (the slice verbs).
    bool redirectAfterTransportFailure = false;
    // What a redirect target counts as "the same URL" against: the URL the
    // attempt asked, or (false) the target it was made from.
    bool redirectComparesAttemptUrl = false;
    // false: a reply whose redirect is followed gets no HTTP-log entry.
    bool redirectRepliesLogged = true;
    // Called when a redirect is followed, before the next attempt.
    std::function<void()> onRedirect;

    // ---- judging and errors ----
    // false: any 2xx reply is success and its text is the verb's to read.
    bool judgesReply = true;
    // A reply that is not judged but carries a server's error code gets a
    // basic-log line (false: the verb reads the code itself, or never).
    bool unjudgedCodeLogged = true;
    // How the reply shows in the HTTP log and in an error record; unset: key
    // material masked (MaskReplySecrets).
    std::function<std::wstring(const std::wstring& text)> shownReply;
    // A failed exchange for which this says true (the job is stopping or has
    // failed already) is neither logged nor recorded.
    std::function<bool()> quietTransportFailure;
    // Whether a coded error sets the record's URL.
    bool codeErrorSetsUrl = true;
    // false (cancelNas): no error record is filled.
    bool fillsError = true;
    // Row 1 (a failed exchange): its title, and whether it asks the owner
    // to confirm (the slice verbs).
    std::wstring transportTitleId = L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL";
    bool transportSetsConfirm = false;
    // The title of row 2 (a reply that is no 2xx).
    std::wstring httpFailureTitleId = L"ID_ERRTITLE_SEND_INFO_FAIL";
    std::wstring errorType;
    std::wstring errorFunction;
    std::int32_t base = 0;
    // Codes 1000 to 1999 are the server's own (custom) errors.
    bool customErrors = true;
    // Row 5 titled "ID_ERRTITLE_SEND_INFO_FAIL" without a message (connectNas).
    bool serverErrorAsSendFailure = false;
    // A 2xx reply without a code: true fills row 3 and logs it; false
    // (connectNas, cancelNas) logs nothing and fills the record with the
    // type, the base and the reply.
    bool noCodeIsScriptError = true;
    // The verb's own code handling, called with every read code; may also
    // read the verb's tags, whatever the code.
    std::function<CodeDecision(std::int32_t code, const CCodeParser& tags)> onCode;
    // The verb's own rows for a non-zero code, tried before the custom range
    // and the common server-error row; true when it filled (and logged) the
    // error. URL, response and function are set already.
    std::function<bool(std::int32_t code, const CCodeParser& tags, CTransferError& error)> verbCodes;

    // ---- logs ----
    std::wstring logName;       // first word of the basic-log failure lines
    std::wstring preSendLine;   // basic-log line before each attempt; empty: none
    std::wstring httpLogHead;   // head of the HTTP-log entry; empty: none
    std::wstring transportTail; // e.g. "\tgetServerInfo Failed\r\n"
    std::wstring httpFailureTail = L"Http error\r\n";
    std::wstring serverErrorTail = L"\t Server script error\r\n";
    // What a coded server error line names (the first server-info URL, or
    // a file's path).
    std::wstring serverErrorTarget;
    // Head of the custom-error entry; empty: none is written.
    std::wstring customLogHead;
    // Lines of their own shape, replacing the ones the fields above make;
    // an empty text writes no line.
    struct Exchange {
        std::wstring request;         // the request as logged
        std::wstring responseMessage; // the reply's header lines
        std::wstring shownReply;      // the reply text as it shows
        std::int32_t status = 0;      // the reply's HTTP status
        bool transportFailed = false;
    };
    struct Lines {
        // The HTTP-log entry of every exchange, a failed one too (instead of
        // httpLogHead's, which completed exchanges get).
        std::function<std::wstring(const Exchange& exchange)> httpEntry;
        std::function<std::wstring(const std::wstring& url, const std::wstring& message)> transport;
        std::function<std::wstring(const std::wstring& url, std::int32_t status)> httpFailure;
        std::function<std::wstring(const std::wstring& url)> noCode;
        std::function<std::wstring(std::int32_t code)> serverError;
    } lines;
};

struct TransferServerReply {
    bool success = false;
    // The last exchange failed (no redirect followed); quiet: it was neither
    // logged nor recorded (quietTransportFailure).
    bool transportFailed = false;
    bool quiet = false;
    // endsAfterExchange ended the request.
    bool stopped = false;
    // The library's code of the last exchange (0 when it completed) and the
    // reply's HTTP status.
    std::int32_t transportCode = 0;
    std::int32_t httpStatus = 0;
    std::int32_t code = 0;
    std::wstring text; // the reply text (decrypted)
    std::wstring url;  // the URL the last attempt asked
    std::shared_ptr<CCodeParser> tags;
};

// Sends the verb's request for the job, on the calling thread. Never throws.
TransferServerReply SendTransferServerRequest(CTransferManagerBaseThread& job, const TransferServerVerb& verb,
                                              CTransferError& error);

// The protection of the requests that carry a file's metadata (uploadCompleted,
// getFileInfo, attachFileCompleted, the slice verbs): fields encrypted when
// the settings encrypt metadata (the metadata pair when the server gave one,
// else the transfer pair); the reply under an RSA key of the attempt when the
// second generation is on, else under the transfer pair, else plain.
void ApplyMetaDataProtection(TransferServerVerb& verb, const CPropertyDataBase& settings);

// The standard headers of the sender threads' requests on a session's
// handle: cleared; no time-out; the low-speed abort; the session's rate cap;
// the charset; the URL with the port override; User-Agent and the header
// lines of the form's RequestHeaders; the local address.
void PrepareSessionRequest(CTolvCURL& curl, const CPropertyDataBase& settings, const std::wstring& url,
                           const std::wstring& portOverride, const std::wstring& localAddress,
                           const SessionRequestForm& form = SessionRequestForm());

// The protection of the download's requests that carry metadata: fields
// encrypted under the transfer pair when the settings encrypt metadata, the
// reply then under the same pair, else plain.
void ApplyTransferPairProtection(TransferServerVerb& verb, const CPropertyDataBase& settings);

// The settings' custom headers; without credentials (a foreign origin) no
// "Authorization" or "Cookie" among them.
std::map<std::string, std::string> CustomHeadersFor(const CPropertyDataBase& settings, bool sendCredentials);

// The end-of-transfer report ("uploadCompleted", "downloadCompleted") to the
// settings' transfer-completed URL: the end word and the owner's file list,
// protected as the metadata asks, the reply not read. True when nothing was
// due or the server answered 2xx. firstLineTarget names the target in the
// first log line.
bool SendTransferCompletedReport(CTransferManagerBaseThread& job, const std::wstring& action,
                                 const std::wstring& endState, const std::wstring& fileInfoList,
                                 const std::wstring& firstLineTarget, CTransferError& error);
// Whether the settings ask for that report: without it the owner's file list
// need not be made.
bool IsTransferCompletedReportDue(const CPropertyDataBase& settings);

// The redirect target the senders follow: not empty, http or https (never
// from https down to http), the same URL at most twice, at most five in all.
bool AcceptRedirect(const std::wstring& current, const std::wstring& target, int redirects);
// The result code of a reply text, or false when it is no decimal integer
// or base + code leaves 32 bits.
bool ReadResultCode(const std::wstring& text, std::int32_t base, std::int32_t& code);
// The reply for a log: the values of key tags masked, and a pre-signed URL
// without its query (the signature).
std::wstring MaskReplySecrets(const std::wstring& reply);
