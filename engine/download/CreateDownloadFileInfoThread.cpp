#include "engine/download/CreateDownloadFileInfoThread.h"

#include <chrono>
#include <thread>

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Utility.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadPathCheck.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"

namespace {

constexpr int kMaxHeldDownloadFiles = 1000;
// Empty pages in a row that do not finish the list before it counts as broken.
constexpr int kMaxEmptyPages = 10;

} // namespace

CCreateDownloadFileInfoThread::CCreateDownloadFileInfoThread(CTransferManagerBaseThread* job,
                                                             std::shared_ptr<CPropertyDataBase> settings)
    : CCreateFileInfoBaseThread(job, std::move(settings))
{
}

CCreateDownloadFileInfoThread::~CCreateDownloadFileInfoThread() = default;

void CCreateDownloadFileInfoThread::Entry()
{
    for (;;) {
        IsCreatingFileInfo(false);
        if (IsTerminate()) {
            m_job->Files().NotifyFirstFileInfo();
            return;
        }
        if (m_job->GetAdditionFileInfoQueueCount() == 0) {
            m_job->IsFinishAdditionFile(true);
            m_job->PostTransferCompleted(false);
            m_job->Files().NotifyFirstFileInfo();
            return;
        }
        if (!WaitForWorkRoom(kMaxHeldDownloadFiles, [this] { return IsTerminate(); }))
            return;
        const auto item = std::dynamic_pointer_cast<CAdditionDownloadFileInfo>(m_job->PopAdditionFileInfo());
        IsCreatingFileInfo(true);
        if (IsTerminate()) {
            IsCreatingFileInfo(false);
            return;
        }
        if (!item) {
            // The pop waits for a record or the queue's stop; the job stops
            // the queue as it stops this producer.
            IsCreatingFileInfo(false);
            if (m_job->IsTerminateAdditionFileInfoQueue()) {
                m_job->Files().NotifyFirstFileInfo();
                return;
            }
            continue;
        }
        HandleItem(item);
    }
}

void CCreateDownloadFileInfoThread::HandleItem(const std::shared_ptr<CAdditionDownloadFileInfo>& item)
{
    if (item->ListsItself()) {
        // Ahead of whatever its entries queued meanwhile, as they come after
        // the entries listed before them.
        if (item->ListNextBatch(*m_job) && !IsTerminate())
            m_job->PushFrontAdditionFileInfo(item);
        return;
    }
    if (item->IsVirtual())
        ReadPages(*item);
    else
        Offer(*item, MakeRecord(*item, item->GetTransferURL(), item->GetFileName(), item->GetFileSize()));
}

void CCreateDownloadFileInfoThread::CopyItemValues(const CAdditionDownloadFileInfo& item,
                                                   CDownloadFileInfo& record)
{
    record.SetExecute(item.IsExecute());
    record.SetServerHost(item.GetServerHost());
    record.SetServerId(item.GetServerId());
    record.SetServerGroupId(item.GetServerGroupId());
    record.SetServerLatitude(item.GetServerLatitude());
    record.SetServerLongitude(item.GetServerLongitude());
    record.IsSliceTransfer(item.IsSliceTransfer());
    record.SetPostData(item.GetPostData());
    record.SetYelInfo(item.GetYelInfo());
}

std::shared_ptr<CDownloadFileInfo>
CCreateDownloadFileInfoThread::MakeRecord(const CAdditionDownloadFileInfo& item, const std::wstring& url,
                                          const std::wstring& name, std::uint64_t size)
{
    const std::wstring folderName = item.GetRootFolderName();
    if (!IsSafeDownloadFileName(name) || !IsSafeDownloadFolderName(folderName)) {
        m_job->WriteLogLine(LOG_LEVEL_BASIC,
                            L"CCreateDownloadFileInfoThread\t" + name + L"\tunsafe name refused");
        m_job->IsTransferErrorAndSkipFile(true);
        return nullptr;
    }
    const auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(CFileInfoList::CreateDownloadFileInfo(
        item.GetTransferMode(), item.GetEncryptKey(), item.GetEncryptIV()));
    if (!record)
        return nullptr;
    record->SetUniqueId(CreateUUIDString());
    record->SetURL(url);
    record->SetFileName(name);
    record->SetNewFileName(name);
    record->SetDownloadPath(item.GetFilePath());
    record->SetFileSize(size);
    record->IsTempFileSize(item.IsTempSize());
    record->SetFolderName(folderName);
    record->SetFolder(item.IsFolder());
    const std::wstring path = record->GetDownloadFullPath();
    if (!path.empty() && !IsBelowDownloadFolder(item.GetFilePath(), path)) {
        m_job->WriteLogLine(LOG_LEVEL_BASIC,
                            L"CCreateDownloadFileInfoThread\t" + name + L"\tunsafe name refused");
        m_job->IsTransferErrorAndSkipFile(true);
        return nullptr;
    }
    record->SetFilePath(path);
    record->SetRowId(item.GetRowID());
    record->SetControlId(item.GetControlId());
    CopyItemValues(item, *record);
    return record;
}

void CCreateDownloadFileInfoThread::Offer(const CAdditionDownloadFileInfo& item,
                                          const std::shared_ptr<CDownloadFileInfo>& record)
{
    if (!record)
        return;
    std::wstring unused;
    if (item.CallExcludeFile(item.GetTransferURL(), record->GetFilePath(), record->GetFileName(),
                             item.GetFilePath(), record->GetFileSize(), 0, false, unused))
        return;
    m_job->Files().InsertFileInfo(record);
}

bool CCreateDownloadFileInfoThread::PageFailed(const CAdditionDownloadFileInfo& item, int offset,
                                               const std::wstring& what)
{
    m_job->WriteLogDump(LOG_LEVEL_BASIC, L"CCreateDownloadFileInfoThread\t" + item.GetTransferURL() + L"\t" +
                                             item.GetFileName() + L"\t" + what + L"\r\t");
    if (IsTerminate() || m_job->IsTerminate())
        return false;
    // A list read in part must not end as a complete download.
    const CPropertyDataBase& settings = *m_propertyData;
    CTransferError error(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
    error.SetErrorType(ErrorType::GetFileSlice);
    error.SetTitle(m_job->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
    error.SetErrorMessage(what);
    error.SetResponse(what);
    error.SetUrl(item.GetTransferURL());
    error.SetFilename(item.GetFileName());
    error.SetErrorFunction(L"RecieveDownloadFileInfo");
    error.SetStatusCode(offset);
    if (m_job->ConfirmRetryInRun(error) && !IsTerminate())
        return true;
    m_job->SetTransferError(true, error);
    return false;
}

void CCreateDownloadFileInfoThread::ReadPages(const CAdditionDownloadFileInfo& item)
{
    const std::wstring prefix =
        L"CCreateDownloadFileInfoThread\t" + item.GetTransferURL() + L"\t" + item.GetFileName();
    m_job->WriteLogDump(LOG_LEVEL_BASIC, prefix + L"\tstart\r\t");
    int offset = 0;
    int emptyPages = 0;
    for (;;) {
        if (IsTerminate() || m_job->IsTerminate())
            return;
        const std::wstring body = RecieveDownloadFileInfo(item.GetTransferURL(), offset);
        WDocument document;
        if (body.empty() || !ParseJson(document, body)) {
            if (PageFailed(item, offset, L"parse error"))
                continue;
            return;
        }
        if (!document.IsObject() || !JsonMember(document, L"files").IsArray()) {
            if (PageFailed(item, offset, L"array error"))
                continue;
            return;
        }
        const bool finished = JsonValueToBool(JsonMember(document, L"isFinish"), false);
        const WValue& files = JsonMember(document, L"files");
        for (const WValue& entry : files.GetArray()) {
            if (!entry.IsObject()) {
                m_job->WriteLogLine(LOG_LEVEL_BASIC, prefix + L"\tan entry that is no object skipped");
                continue;
            }
            const std::wstring url = JsonValueToWideString(JsonMember(entry, L"downloadUrl"), std::wstring());
            const std::wstring name =
                JsonValueToWideString(JsonMember(entry, L"printFileName"), std::wstring());
            const std::uint64_t size =
                static_cast<std::uint64_t>(JsonValueToUIntmax_t(JsonMember(entry, L"fileSize"), 0));
            Offer(item, MakeRecord(item, url, name, size));
        }
        offset += static_cast<int>(files.Size());
        if (finished) {
            m_job->WriteLogDump(LOG_LEVEL_BASIC, prefix + L"\tfinish\r\t");
            return;
        }
        emptyPages = files.Size() == 0 ? emptyPages + 1 : 0;
        if (emptyPages >= kMaxEmptyPages) {
            if (!PageFailed(item, offset, L"empty pages"))
                return;
            emptyPages = 0;
        }
    }
}

std::wstring CCreateDownloadFileInfoThread::RecieveDownloadFileInfo(const std::wstring& listUrl, int offset)
{
    std::wstring url = listUrl;
    if (url.find(L'?') == std::wstring::npos)
        url += L"?";
    url += L"&_offset=" + std::to_wstring(offset);
    TransferServerVerb verb;
    verb.url = url;
    verb.sendsPagePostData = false;
    verb.headers.custom = false;
    verb.headers.noProxyHosts = false;
    verb.replyCharset = "UTF-8";
    verb.followsRedirects = false;
    verb.fillsError = false;
    verb.judgesReply = false;
    verb.unjudgedCodeLogged = false;
    verb.logName = L"RecieveDownloadFileInfo";
    verb.lines.transport = [](const std::wstring&, const std::wstring& message) {
        return L"RecieveDownloadFileInfo\t" + message + L" error\r\n";
    };
    verb.lines.httpFailure = [](const std::wstring&, std::int32_t) { return std::wstring(); };
    // A list page that came whole shows without the reply's header lines.
    verb.lines.httpEntry = [](const TransferServerVerb::Exchange& exchange) {
        const bool whole = !exchange.transportFailed && exchange.status / 100 == 2;
        return L"RecieveDownloadFileInfo\r\n\r\n" + exchange.request + L"\r\n" +
               (whole ? std::wstring() : exchange.responseMessage) + exchange.shownReply;
    };
    CTransferError unused;
    const TransferServerReply reply = SendTransferServerRequest(*m_job, verb, unused);
    return reply.success ? reply.text : std::wstring();
}
