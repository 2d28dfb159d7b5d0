/*
 * Builds the requests, reply readings and error records that the download code shares. The
 * functions keep no state: settings, file and job come in as parameters, and results go out by
 * return value or reference. A request starts as the bare form from DownloadVerb, gets its action,
 * fields and log lines from the caller, and goes out through SendTransferServerRequest, as
 * SendFileReport shows. The reply and range readers work on plain text and report bad input by
 * returning false or leaving a part unset.
 */
#include "engine/download/DownloadRequests.h"

#include <cstdint>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/constants/ProtocolNames.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/http/UrlText.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"

namespace download_request {

std::wstring ReplyCodeText(const CCodeParser& tags)
{
    // With both tags empty the result is empty too, so the caller must be ready for ReadReplyCode
    // to refuse it.
    const std::wstring custom = tags.GetCodeData(L"file_customerrorcode");
    return custom.empty() ? tags.GetCodeData(L"file_code") : custom;
}

bool ReadReplyCode(const std::wstring& text, std::int32_t& code)
{
    return ReadResultCode(text, 0, code);
}

void FillCustomError(CTransferError& error, std::int32_t code, const CCodeParser& tags)
{
    error.SetErrorType(ErrorType::Custom);
    error.SetTitle(tags.GetCodeData(L"file_custommsg"));
    error.SetStatusCode(code);
    error.SetErrorMessage(tags.GetCodeData(L"file_customdetail"));
    // The defaults differ: an empty or unknown "file_confirm" leaves confirm on, while an empty or
    // unknown "file_cancel" leaves cancel off.
    error.SetConfirm(boost::to_lower_copy(tags.GetCodeData(L"file_confirm")) != L"false");
    error.SetCancel(boost::to_lower_copy(tags.GetCodeData(L"file_cancel")) == L"true");
}

std::wstring CustomErrorDump(const std::wstring& head, std::int32_t code, const CCodeParser& tags,
                             const std::wstring& lineEnd)
{
    // The number shown as file_code is the code passed in, which may have been read from
    // "file_customerrorcode".
    return head + L"\n\n file_code\t\t\t: " + std::to_wstring(code) + L"\nfile_custommsg\t\t\t: " +
           tags.GetCodeData(L"file_custommsg") + L"\nfile_customdetail\t\t: " +
           tags.GetCodeData(L"file_customdetail") + L"\nfile_confirm\t\t\t: " +
           tags.GetCodeData(L"file_confirm") + L"\ncustom Error" + lineEnd;
}

TransferServerVerb DownloadVerb(const CPropertyDataBase& settings, const std::wstring& url,
                                const std::wstring& name)
{
    TransferServerVerb verb;
    verb.url = url;
    verb.logName = name;
    ApplyTransferPairProtection(verb, settings);
    // Callers switch back on what they need after this returns: SendFileReport sets
    // sendsPagePostData, and SendDownloadFileInfo of the schedule thread sets fillsError as well.
    verb.sendsPagePostData = false;
    verb.followsRedirects = false;
    verb.fillsError = false;
    verb.judgesReply = false;
    verb.unjudgedCodeLogged = false;
    return verb;
}

std::function<std::wstring(const std::wstring& url, std::int32_t status)>
HttpFailureLine(const std::wstring& name, const std::wstring& path)
{
    // Captured by value, since the function is stored in the verb and runs after the arguments
    // here are gone.
    return [name, path](const std::wstring& url, std::int32_t status) {
        return name + L"\t" + url + L"\t" + path + L"\t HttpStatusCode : " + std::to_wstring(status) +
               L"Http error\r\n";
    };
}

bool SendFileReport(CTransferManagerBaseThread& job, const CDownloadFileInfo& file, const std::wstring& name,
                    const std::wstring& action,
                    const std::vector<std::pair<std::wstring, std::wstring>>& fields,
                    const std::wstring& logTail)
{
    const CPropertyDataBase& settings = *job.GetPropertyData();
    TransferServerVerb verb = DownloadVerb(settings, file.GetURL(0), name);
    verb.action = action;
    verb.fields = fields;
    verb.sendsPagePostData = true;
    // Held in one local copy, so that begin and end belong to the same container.
    const auto postData = file.GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(file.GetFileSize());
    verb.preSendLine = name + L"\t" + verb.url + L"\t" + file.GetFileName() + logTail + L"\r\n";
    verb.httpLogHead = name + L"\r\n\r\n";
    // A report that does not get through is not worth a line of its own.
    verb.quietTransportFailure = [] { return true; };
    verb.lines.httpFailure = HttpFailureLine(name, file.GetFilePath());
    // The call needs an error record, but DownloadVerb left fillsError off; only success is passed
    // on.
    CTransferError unused;
    return SendTransferServerRequest(job, verb, unused).success;
}

bool ParseDecimal(const std::wstring& text, std::uint64_t& value)
{
    // The largest 64-bit value has 20 digits. Longer text is refused even when the extra digits
    // are leading zeros.
    if (text.empty() || text.size() > 20)
        return false;
    std::uint64_t result = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        // Tested before multiplying, as unsigned arithmetic would wrap silently. After
        // 1844674407370955161 a digit 5 still fits and gives the maximum; a 6 lowers the limit to
        // 1844674407370955160 and is refused.
        if (result > (UINT64_MAX - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    value = result;
    return true;
}

bool ParseContentRange(std::wstring value, ContentRangeParts& parts)
{
    // Cleared first, so no number of an earlier call survives, even when the unit is wrong.
    parts = ContentRangeParts{};
    boost::algorithm::trim(value);
    const std::wstring unit = L"bytes ";
    if (value.compare(0, unit.size(), unit) != 0)
        return false;
    const std::wstring::size_type slash = value.rfind(L'/');
    std::uint64_t number = 0;
    if (slash != std::wstring::npos && ParseDecimal(value.substr(slash + 1), number))
        parts.total = number;
    // For "bytes 0-499/1234" the slash is at 11 and the unit is 6 long, so 5 characters remain:
    // "0-499". The matched unit holds no slash, so the subtraction cannot wrap; without a slash
    // the rest of the text is taken.
    const std::wstring range =
        value.substr(unit.size(), slash == std::wstring::npos ? slash : slash - unit.size());
    const std::wstring::size_type dash = range.find(L'-');
    if (dash == std::wstring::npos)
        return true;
    if (ParseDecimal(range.substr(0, dash), number))
        parts.first = number;
    if (ParseDecimal(range.substr(dash + 1), number))
        parts.last = number;
    return true;
}

bool IsWebUrl(const std::wstring& url)
{
    return boost::istarts_with(url, L"http://") || boost::istarts_with(url, L"https://");
}

std::wstring LoggedUrl(const std::wstring& url, bool presigned)
{
    // The query of a pre-signed URL carries its signature, which would let a reader of the log use
    // the URL.
    return presigned ? WithoutQuery(url) : url;
}

CTransferError FileAccessError(const CPropertyDataBase& settings, const CTransferFileInfo& file,
                               FileAccessCode code, const std::wstring& path, const std::wstring& function)
{
    CTransferError error(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
    error.SetErrorType(ErrorType::FileAccess);
    error.SetTitle(FILE_ACCESS_ERROR_MESSAGE);
    error.SetStatusCode(StatusCode(code));
    error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    error.SetResponse(FILE_ACCESS_ERROR_MESSAGE);
    error.SetFilename(file.GetFileName());
    error.SetUniqueId(file.GetUniqueId());
    // The path that failed, which may be the partial file's and not the file's own path.
    error.SetFilePath(path);
    error.IsStopRetryTransfer(true);
    error.SetErrorFunction(function);
    return error;
}

void ClearRecord(CDownloadFileInfo& file)
{
    // Chosen by the object's real type, so callers need not know whether the file is encrypted.
    // RecreateFileSlice relies on this before it puts the file back to work.
    if (auto* crypt = dynamic_cast<CDecryptFileInfo*>(&file))
        crypt->Clear();
    else
        file.Clear();
}

} // namespace download_request
