#pragma once

// What the download requests share: the reply code of a download reply, the
// custom error it carries and its log dump, a fresh client with the headers
// of a download request, the integrity and report queries' client, and the
// texts that logs show of pre-signed URLs.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CCodeParser;
class CDownloadFileInfo;
class CFileInfo;
class CPropertyDataBase;
class CTolvCURL;
class CTransferError;
class CTransferFileInfo;
class CTransferManagerBaseThread;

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

// A new client of the job's settings (multipart as asked) with the proxy
// list of the job and the total time-out given.
std::shared_ptr<CTolvCURL> NewClient(CTransferManagerBaseThread& job, std::int32_t timeoutSecond, bool multiForm);
// Charset, URL, Origin, Referer, User-Agent, cookie, buffer size, no-proxy
// hosts; then "Accept" and "Cache-Control" when asked; then the custom headers.
void SetCommonHeaders(CTolvCURL& curl, const CPropertyDataBase& settings, const std::wstring& url,
                      bool acceptHeaders);

// Plain decimal digits only (a Content-Length, a size); false otherwise or
// on overflow.
bool ParseDecimal(const std::wstring& text, std::uint64_t& value);

// A report post of the data path ("downloadFileCompleted",
// "downloadFileSliceCompleted") to the file's URL: the fields, then the
// page's and the file's post data, protected as the metadata asks. name
// heads the log lines; logTail follows the file name in the first one. True
// on a 2xx reply; the body is not read.
bool SendFileReport(CTransferManagerBaseThread& job, const CDownloadFileInfo& file, const std::wstring& name,
                    const std::vector<std::pair<std::wstring, std::wstring>>& fields, const std::wstring& logTail);

// Whether the URL is http or https (no other scheme is fetched from a reply).
bool IsWebUrl(const std::wstring& url);
// The URL as logs show it: without its query when it is a pre-signed one.
std::wstring LoggedUrl(const std::wstring& url, bool presigned);

// The record of a local file failure: type "FileAccess", "File access
// failed." as title, message and response, the code, the file, the path, the
// function, stop-retry set; retry count and delay from the settings.
CTransferError FileAccessError(const CPropertyDataBase& settings, const CTransferFileInfo& file, std::int32_t code,
                               const std::wstring& path, const std::wstring& function);

// Resets the record so that the file is fetched again from its start (the
// decrypt state too for an encrypted file).
void ClearRecord(CDownloadFileInfo& file);

} // namespace download_request
