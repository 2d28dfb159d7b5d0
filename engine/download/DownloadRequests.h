#pragma once

// What the download requests share: the reply code of a download reply, the
// custom error it carries and its log dump, the form of a download verb, the
// report posts of the data path, and the texts that logs show of pre-signed
// URLs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/constants/ErrorCodes.h"

class CCodeParser;
class CDownloadFileInfo;
class CFileInfo;
class CPropertyDataBase;
class CTolvCURL;
class CTransferError;
class CTransferFileInfo;
class CTransferManagerBaseThread;
struct TransferServerVerb;

namespace download_request {

// "file_customerrorcode", or "file_code" when that is empty.
std::wstring ReplyCodeText(const CCodeParser& tags);
// The code text as a number; false when it is no decimal 32-bit integer.
bool ReadReplyCode(const std::wstring& text, std::int32_t& code);
// Type "Custom", the code, the title "file_custommsg", the message
// "file_customdetail", confirm unless "file_confirm" is "false", cancel when
// "file_cancel" is "true" (both without case).
void FillCustomError(CTransferError& error, std::int32_t code, const CCodeParser& tags);
// head + the tags of a custom error, for the basic log.
std::wstring CustomErrorDump(const std::wstring& head, std::int32_t code, const CCodeParser& tags,
                             const std::wstring& lineEnd);

// The form the download's metadata verbs share: the URL, the name that
// heads their log lines, the transfer pair's protection, no page post data,
// no redirect followed, no error record, and a reply whose text the caller
// reads once its status is 2xx.
TransferServerVerb DownloadVerb(const CPropertyDataBase& settings, const std::wstring& url,
                                const std::wstring& name);
// The basic-log line of a reply that is no 2xx: name, URL, the file's path,
// the status and "Http error".
std::function<std::wstring(const std::wstring& url, std::int32_t status)>
HttpFailureLine(const std::wstring& name, const std::wstring& path);

// Plain decimal digits only (a Content-Length, a size); false otherwise or
// on overflow.
bool ParseDecimal(const std::wstring& text, std::uint64_t& value);

// The numbers of a Content-Range value "bytes FIRST-LAST/TOTAL", each read
// on its own: a part that is "*" (an unsatisfied range's "bytes */TOTAL",
// an unknown total) or no number stays unset. False without the "bytes "
// unit.
struct ContentRangeParts {
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    std::optional<std::uint64_t> total;
};
bool ParseContentRange(std::wstring value, ContentRangeParts& parts);

// A report post of the data path ("downloadFileCompleted",
// "downloadFileSliceCompleted") to the file's URL: the action and the
// fields, then the page's and the file's post data, protected as the
// metadata asks. name heads the log lines; logTail follows the file name in
// the first one. True on a 2xx reply; the body is not read.
bool SendFileReport(CTransferManagerBaseThread& job, const CDownloadFileInfo& file, const std::wstring& name,
                    const std::wstring& action,
                    const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                    const std::wstring& logTail);

// Whether the URL is http or https (no other scheme is fetched from a reply).
bool IsWebUrl(const std::wstring& url);
// The URL as logs show it: without its query when it is a pre-signed one.
std::wstring LoggedUrl(const std::wstring& url, bool presigned);

// The record of a local file failure: type "FileAccess", "File access
// failed." as title, message and response, the code, the file, the path, the
// function, stop-retry set; retry count and delay from the settings.
CTransferError FileAccessError(const CPropertyDataBase& settings, const CTransferFileInfo& file,
                               FileAccessCode code, const std::wstring& path, const std::wstring& function);

// Resets the record so that the file is fetched again from its start (the
// decrypt state too for an encrypted file).
void ClearRecord(CDownloadFileInfo& file);

} // namespace download_request
