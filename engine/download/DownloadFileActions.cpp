// The download job's requests about each file ("_Action" GETs on the file's
// URL) and its end-of-transfer report.
#include <boost/algorithm/string/case_conv.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/DownloadRequests.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferServerRequest.h"

using namespace download_request;

namespace {

// The events of a file that the server is told of. Start and Complete are sent with an error
// object for the caller to read; Cancel and Error are sent without one.
enum class FileAction { Start, Complete, Cancel, Error };

// The texts that differ between the actions: marker goes into the URL, label opens the log lines,
// dumpHead heads the dump of a code in the reply, and function is the name stored in the caller's
// error.
struct FileActionText {
    const wchar_t* marker;
    const wchar_t* label;
    const wchar_t* dumpHead;
    const wchar_t* function;
};

FileActionText TextOf(FileAction action)
{
    switch (action) {
    case FileAction::Start:
        return {L"_Action=DownloadStart", L"Download Start Action", L"SendStartDownloadFile",
                L"sendStartDownloadFile"};
    case FileAction::Complete:
        return {L"_Action=DownloadComplete", L"Download Complete Action", L"SendCompleteDownloadFile",
                L"sendCompleteDownloadFile"};
    // No function name here or for Error: both are sent with a null error, so the name would have
    // nowhere to go.
    case FileAction::Cancel:
        return {L"_Action=DownloadCancel", L"Download Cancel Action", L"SendCancelDownloadFile", L""};
    case FileAction::Error:
        return {L"_Action=DownloadError", L"Download Error Action", L"SendErrorDownloadFile", L""};
    }
    return {L"", L"", L"", L""};
}

// The URL with the action marker: the start request always appends
// "&_Action=..." (after a "?" when the URL had none); the others append "?"
// or "&" and their marker, then the file's custom values.
std::wstring ActionUrl(const std::wstring& base, FileAction action, const CTransferFileInfo& file)
{
    // For Start, "/f" becomes "/f?&_Action=DownloadStart" and "/f?a=1" becomes
    // "/f?a=1&_Action=DownloadStart". For Complete the same two give "/f?_Action=DownloadComplete"
    // and "/f?a=1&_Action=DownloadComplete", each followed by the custom values.
    std::wstring url = base;
    const bool hasQuery = url.find(L'?') != std::wstring::npos;
    if (!hasQuery)
        url += L"?";
    if (action == FileAction::Start)
        return url + L"&" + TextOf(action).marker;
    // hasQuery was read before the "?" was appended, so a URL that has just received its "?" gets
    // no "&" after it.
    url += (hasQuery ? L"&" : L"") + std::wstring(TextOf(action).marker);
    return url + CTolvCURL::GetCustomValueQueryString(url, file.GetCustomValue());
}

} // namespace

namespace download_action {

// One action request for the file; error is filled only for start and
// complete (fillsError).
bool Send(CDownloadManagerThread& job, const std::shared_ptr<CFileInfo>& fileInfo, FileAction action,
          CTransferError* error)
{
    // With the actions switched off, or for a "direct" download, nothing is sent and the step
    // counts as done, so callers need no check of their own.
    const CPropertyDataBase& settings = *job.GetPropertyData();
    if (!settings.IsDownloadAction() || settings.GetDownloadType() == "direct")
        return true;
    // A null record or one of another type has no action to send and also counts as success.
    const auto file = std::dynamic_pointer_cast<CTransferFileInfo>(fileInfo);
    if (!file)
        return true;
    const FileActionText text = TextOf(action);
    const std::wstring label = text.label;
    TransferServerVerb verb;
    verb.url = file->GetURL(0);
    // The marker is added per attempt to the URL being tried, not once to verb.url. This and the
    // other callbacks refer to locals of this function, so verb must not be used after it returns.
    verb.attemptUrl = [&](const std::wstring& target) { return ActionUrl(target, action, *file); };
    verb.sendsPagePostData = false;
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(file->GetFileSize());
    verb.headers.accept = false;
    verb.headers.noCache = false;
    verb.replyCharset = "UTF-8";
    verb.prepareAttempt = [&settings](CTolvCURL& curl, CTransferError&) {
        curl.SetLimitRecvSpeed(settings.GetCalculatedLimitRate());
        return true;
    };
    verb.redirectComparesAttemptUrl = true;
    verb.redirectRepliesLogged = false;
    // The shared request neither fills an error nor judges the reply; both happen below, because
    // the caller's error may be null and a code in the body counts even when the HTTP status is
    // good.
    verb.fillsError = false;
    verb.judgesReply = false;
    verb.unjudgedCodeLogged = false;
    verb.logName = label;
    verb.transportTail = L"\tFailed\r\n";
    verb.lines.httpFailure = [&label](const std::wstring& url, std::int32_t) {
        return label + L"\t" + url + L"\tFailed\r\n";
    };
    verb.lines.httpEntry = [&label](const TransferServerVerb::Exchange& exchange) {
        return label + L"\r\n\r\n" + exchange.request + L"\r\n" + exchange.responseMessage +
               exchange.shownReply;
    };
    CTransferError unused;
    const TransferServerReply reply = SendTransferServerRequest(job, verb, unused);
    const std::wstring& url = reply.url;
    // Without a reply there is nothing to parse: the file keeps its custom values and its size.
    if (reply.transportFailed) {
        if (error) {
            RecordCurlFailure(*error, static_cast<CURLcode>(reply.transportCode), url);
            error->SetTitle(job.GetString(L"ID_ERRTITLE_HTTP_CONNECT_INFO_FAIL"));
            error->SetFilename(file->GetFileName());
            error->SetUniqueId(file->GetUniqueId());
            error->SetFilePath(file->GetNewFileName());
            error->SetErrorFunction(text.function);
        }
        return false;
    }
    const bool ok = reply.success;
    const std::wstring& body = reply.text;
    if (ok)
        job.WriteLogLine(LOG_LEVEL_BASIC, label + L"\t" + url + L"\tCompleted");
    // An HTTP failure is described first; a code found in the body adds its own details further
    // down. The body is masked before it is stored in the error.
    if (!ok && error) {
        error->SetUrl(url);
        error->SetFilePath(file->GetNewFileName());
        error->SetResponse(MaskReplySecrets(body));
        error->SetErrorFunction(text.function);
    }
    CCodeParser tags;
    tags.SetCode(body);
    const std::wstring codeText = ReplyCodeText(tags);
    bool success = ok;
    if (!codeText.empty()) {
        // Any code fails the step; one that is no number counts as 0.
        std::int32_t code = 0;
        if (!ReadReplyCode(codeText, code))
            code = 0;
        // The dump uses CRLF only for Start and Complete with a good HTTP status; a failed status
        // or another action gives plain LF.
        const bool dumpCrLf = ok && (action == FileAction::Start || action == FileAction::Complete);
        job.WriteLog(LOG_LEVEL_BASIC, CustomErrorDump(text.dumpHead, code, tags, dumpCrLf ? L"\r\n" : L"\n"),
                     LOG_FLAG_TIME);
        if (error) {
            FillCustomError(*error, code, tags);
            error->SetFilename(file->GetFileName());
            error->SetUniqueId(file->GetUniqueId());
            // After a failed status these four fields were already set above, so only the case of
            // a good status with a code in the body is left.
            if (ok) {
                error->SetUrl(url);
                error->SetFilePath(file->GetNewFileName());
                error->SetResponse(MaskReplySecrets(body));
                error->SetErrorFunction(text.function);
            }
        }
        success = false;
    }
    // From here on the reply updates the file. A good status that carries a code still does so,
    // although the step returns false.
    if (!ok)
        return false;
    // ActionUrl appends these values to later requests, so what the start reply hands out comes
    // back to the server with the complete, cancel or error request.
    file->SetCustomValue(tags.GetCodeData(L"file_customvalue"));
    file->SetYelInfo(tags.GetCodeData(L"yel_customvalue"));
    // The start reply may correct the file's size. It is read from the custom values, so they must
    // be stored first. The job's total moves by the difference: from 1000 to 1200 adds 200, from
    // 1000 to 700 takes off 300. The comparison picks the direction because the unsigned
    // difference would wrap below zero. A missing or unreadable size leaves both as they are.
    if (action == FileAction::Start) {
        const std::wstring sizeText = file->GetCustomValue(L"fileSize");
        std::uint64_t size = 0;
        if (!sizeText.empty() && ParseDecimal(sizeText, size)) {
            const std::uint64_t old = file->GetFileSize();
            if (size != old) {
                file->SetFileSize(size);
                if (size > old)
                    job.IncTotalBytes(size - old);
                else
                    job.DecTotalBytes(old - size);
            }
        }
    }
    return success;
}

} // namespace download_action

bool CDownloadManagerThread::SendStartDownloadFile(const std::shared_ptr<CFileInfo>& file,
                                                   CTransferError& error)
{
    return download_action::Send(*this, file, FileAction::Start, &error);
}

bool CDownloadManagerThread::SendCompleteDownloadFile(const std::shared_ptr<CFileInfo>& file,
                                                      CTransferError& error)
{
    return download_action::Send(*this, file, FileAction::Complete, &error);
}

bool CDownloadManagerThread::SendCancelDownloadFile(const std::shared_ptr<CFileInfo>& file)
{
    // With a null error a failure shows only in the log and in the result.
    return download_action::Send(*this, file, FileAction::Cancel, nullptr);
}

bool CDownloadManagerThread::SendErrorDownloadFile(const std::shared_ptr<CFileInfo>& file)
{
    return download_action::Send(*this, file, FileAction::Error, nullptr);
}

bool CDownloadManagerThread::SendTransferCompleted(const std::wstring& endState, CTransferError& error)
{
    // The owner's list walks every file of the job (from its store): only
    // for a report that goes out.
    if (!IsTransferCompletedReportDue(*propertyData))
        return true;
    // An empty answer becomes an empty JSON array, so the report's list field is valid even
    // without files.
    std::wstring fileInfoList = CallbackTransferCompletedFileInfoCallback();
    if (fileInfoList.empty())
        fileInfoList = L"[]";
    return SendTransferCompletedReport(*this, L"downloadCompleted", endState, fileInfoList,
                                       propertyData->GetServerInfoUrl(0), error);
}
