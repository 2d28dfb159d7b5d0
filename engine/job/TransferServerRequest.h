#pragma once

// One request of the transfer-server protocol, as every verb sends it: a
// multipart POST whose "_action" names the verb, the envelope fields, the
// verb's own fields and the page's post data; the fields and the reply
// protected as the verb asks; redirects followed by the sender; the tagged
// reply judged into success or the verb's error rows; the basic- and
// HTTP-log entries. Each verb states its differences in a TransferServerVerb.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CCodeParser;
class CTolvCURL;
class CTransferError;
class CTransferManagerBaseThread;

struct TransferServerVerb {
    enum class PublicKeyPlace { None, BeforePostData, Last };
    enum class ReplyMode { Plain, Aes, Rsa };
    // What a verb makes of a read result code before the common rows.
    enum class CodeDecision { Judge, Resend };

    // ---- request ----
    std::wstring url;
    std::wstring action;
    bool sendsTolvane = false;  // "_tolvane" = "MultiSessionUpload"
    bool sendsProduct = false;  // "_product" = the transfer name
    // The verb's fields after the envelope ("_transferId" among them), in order.
    std::vector<std::pair<std::wstring, std::wstring>> fields;
    bool sendsPagePostData = true;
    std::map<std::wstring, std::wstring> filePostData;
    // Where the public half of the attempt's RSA key goes (ReplyMode::Rsa).
    PublicKeyPlace publicKeyPlace = PublicKeyPlace::BeforePostData;
    // Called for every attempt after the post data (before a last
    // "_public"): the verb's own parts and transport settings, such as an
    // attached file. False ends the request before anything is sent; the
    // hook has filled the error then.
    std::function<bool(CTolvCURL& curl, CTransferError& error)> prepareAttempt;

    // ---- protection ----
    bool encryptFields = false;
    const unsigned char* key = nullptr;  // first pair
    const unsigned char* iv = nullptr;
    const unsigned char* metaKey = nullptr;  // second pair, used when both are present
    const unsigned char* metaIv = nullptr;
    ReplyMode reply = ReplyMode::Plain;
    // The pair of an AES reply.
    const unsigned char* replyKey = nullptr;
    const unsigned char* replyIv = nullptr;

    // ---- transport ----
    // Per-file verbs reuse their thread's handle (cleared for every attempt,
    // with this time-out and TCP keep-alive); job-level verbs leave it empty
    // and get a fresh handle per attempt.
    std::shared_ptr<CTolvCURL> handle;
    std::int32_t handleTimeoutSecond = 0;

    // ---- judging and errors ----
    // false: any 2xx reply is success and the body is not read.
    bool judgesReply = true;
    // false (cancelNas): no error record is filled.
    bool fillsError = true;
    // Row 1 (a failed exchange): its title, and whether it asks the owner
    // to confirm (the slice verbs).
    std::wstring transportTitleId = L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL";
    bool transportSetsConfirm = false;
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

    // ---- logs ----
    std::wstring logName;        // first word of the basic-log failure lines
    std::wstring preSendLine;    // basic-log line before each attempt; empty: none
    std::wstring httpLogHead;    // head of the HTTP-log entry; empty: none
    std::wstring transportTail;  // e.g. "\tgetServerInfo Failed\r\n"
    std::wstring httpFailureTail = L"Http error\r\n";
    std::wstring serverErrorTail = L"\t Server script error\r\n";
    // What a coded server error line names (the first server-info URL, or
    // a file's path).
    std::wstring serverErrorTarget;
    // Head of the custom-error entry; empty: none is written.
    std::wstring customLogHead;
};

struct TransferServerReply {
    bool success = false;
    std::int32_t code = 0;
    std::wstring text;  // the reply text (decrypted)
    std::wstring url;   // the URL of the last attempt
    std::shared_ptr<CCodeParser> tags;
};

// Sends the verb's request for the job, on the calling thread. Never throws.
TransferServerReply SendTransferServerRequest(CTransferManagerBaseThread& job, const TransferServerVerb& verb,
                                              CTransferError& error);

// The redirect target the senders follow: not empty, http or https (never
// from https down to http), the same URL at most twice, at most five in all.
bool AcceptRedirect(const std::wstring& current, const std::wstring& target, int redirects);
// The result code of a reply text, or false when it is no decimal integer
// or base + code leaves 32 bits.
bool ReadResultCode(const std::wstring& text, std::int32_t base, std::int32_t& code);
// The reply for a log: the values of key tags masked.
std::wstring MaskReplySecrets(const std::wstring& reply);
