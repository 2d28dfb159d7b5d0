#include "engine/ecm/KeldaECMUploadTransferThread.h"

#include "common/constants/ErrorTypes.h"
#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/KeldaECMUploadInfo.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/ecm/KeldaECMApi.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadData.h"
#include "engine/upload/UploadSliceRequests.h"

namespace {

std::wstring TrueOrFalse(bool on)
{
    return on ? L"true" : L"false";
}

// A reply that came but did not store the document: its type, title,
// status and message; the reply body as the response.
void SetReplyFailure(CTransferManagerBaseThread& job, CTransferError& error, ErrorType type,
                     const std::wstring& titleId, std::int32_t status, const std::wstring& message,
                     const std::wstring& body)
{
    error.SetErrorType(type);
    error.SetTitle(job.GetString(titleId));
    error.SetStatusCode(status);
    error.SetErrorMessage(message);
    error.SetResponse(body);
    error.SetErrorFunction(L"attachFile");
}

} // namespace

CKeldaECMUploadTransferThread::CKeldaECMUploadTransferThread(int index, CTransferManagerBaseThread* job,
                                                             std::shared_ptr<CPropertyDataBase> settings,
                                                             std::shared_ptr<CFileInfoList> fileInfoList,
                                                             CTransferQueue* transferQueue)
    : CUploadTransferThread(index, job, std::move(settings), std::move(fileInfoList), transferQueue,
                            DeferredStart())
{
    StartOrThrow();
}

CKeldaECMUploadTransferThread::~CKeldaECMUploadTransferThread() = default;

bool CKeldaECMUploadTransferThread::SendAttachFile(const std::shared_ptr<CUploadTransferItem>& item,
                                                   CTransferError& error)
{
    using namespace upload_slice;
    const std::string uniqueId = item->GetUniqueId();
    const auto file = std::dynamic_pointer_cast<CUploadFileInfo>(m_fileInfoList->GetFileInfo(uniqueId));
    if (!file) {
        // Gone since the item was taken: nothing to send and nothing to
        // report.
        m_job->WriteLogLine(LOG_LEVEL_DEBUG, "SendAttachFile\t" + uniqueId + "\tErase FileInfo");
        return true;
    }
    if (file->IsTransferPass())
        return true;
    if (!file->IsTransferStart()) {
        file->SetTransferStart(true);
        file->SetStartFileTransferTime(CTolvClock::SteadyNow());
    }

    const CPropertyDataBase& settings = *m_propertyData;
    const std::shared_ptr<CKeldaECMUploadInfo> ecm = settings.GetKeldaECMUploadInfo();
    const std::wstring user = Utf8ToWide(ecm->GetUser());
    const std::wstring docTitle = file->GetFileName();
    const bool folder = file->IsFolder();
    const bool disableClientIO = settings.IsDisableClientIO();
    const SliceCall call = Describe(file, *item);
    const std::shared_ptr<CFileSlice> slice = call.slice ? call.slice : std::make_shared<CFileSlice>();
    const std::wstring localPath = file->GetFilePath();
    const std::wstring localAddress = m_job->GetAddressList(m_index);
    const std::wstring serverPath =
        kelda_ecm::ServerPath(settings, file->GetFolderName(), folder ? file->GetFileName() : std::wstring());
    std::wstring url = folder ? ecm->GetRegfolUrl() : SessionUrl(*file);
    bool result = false;

    for (int followed = 0;; ++followed) {
        kelda_ecm::PrepareUploadSide(*m_curl, settings, url, file->GetRedirectPort(), localAddress, false);
        const std::int64_t sent = slice->GetTotalTransferBytes();
        LogSliceAttempt(*m_job, uniqueId, call, sent);
        m_curl->SetPostData(settings.GetPostData(), false);
        m_curl->SetPostData(file->GetPostData(), false);
        CResponseData reply(settings.GetCharset(), false);
        m_curl->SetResponseHeaderPtr(&reply);
        m_curl->SetDownloadDataPtr(&reply, WriteResponseData);
        const auto upload = std::make_shared<CUploadData>(m_job, m_curl, file, slice, item, disableClientIO);
        m_curl->SetUploadDataPtr(upload.get(), Upload);
        if (folder) {
            m_curl->SetPostData(L"user", user, false);
            m_curl->SetPostData(L"userId", user, false);
            m_curl->SetPostData(L"path", serverPath, false);
            m_curl->SetPostData(L"url", url, false);
        } else {
            m_curl->SetPostData(L"user", user, false);
            m_curl->SetPostData(L"path", serverPath, false);
            if (!docTitle.empty())
                m_curl->SetPostData(L"docTitle", docTitle, false);
            m_curl->SetPostData(L"isMulti", TrueOrFalse(ecm->IsMulti()), false);
            m_curl->SetPostData(L"isAvailableZipUpload", TrueOrFalse(ecm->IsAvailableZipUpload()), false);
            m_curl->SetFile("file", file->GetNewFileName(), upload.get(),
                            std::max<std::int64_t>(call.length - sent, 0));
            if (!disableClientIO) {
                if (!item->GetFileHandle().IsOpen()) {
                    SetFileAccessFailure(*m_job, error, FileAccessCode::Open, L"attachFile IsOpen");
                    error.SetUrl(url);
                    error.SetFilePath(localPath);
                    break;
                }
                if (!item->Seek(call.start, static_cast<std::uint64_t>(sent))) {
                    SetFileAccessFailure(*m_job, error, FileAccessCode::Read, L"attachFile Seek");
                    error.SetUrl(url);
                    SetFileFields(error, *file);
                    break;
                }
            }
        }
        LogUploadStart(*m_job, *file, call, sent);

        const CURLcode code = m_curl->Perform();
        if (upload->IsStartTransfer())
            m_job->DecTransferringThreadCount();
        if (code != CURLE_OK) {
            const std::wstring next = kelda_ecm::RedirectTarget(*m_curl, url, followed);
            if (!next.empty()) {
                url = next;
                TakeBackAttemptBytes(*m_job, *file, *slice);
                continue;
            }
            if (m_job->IsTerminate() || m_job->IsTransferError()) {
                result = true;
                break;
            }
            const std::wstring message = CTolvCURL::GetErrorMessage(code);
            m_job->WriteLog(LOG_LEVEL_BASIC,
                            AttachFileTransportLine(m_curl->GetURL(), localPath, call, sent, message),
                            LOG_FLAG_TIME);
            if (upload->GetFailedFile()) {
                SetReadFailure(*m_job, error, L"attachFile");
                error.SetResponse(message);
            } else {
                RecordCurlFailure(error, code, m_curl->GetURL());
                error.SetTitle(m_job->GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
                error.SetConfirm(true);
                error.SetErrorFunction(L"attachFile");
            }
            error.SetUrl(m_curl->GetURL());
            SetFileFields(error, *file);
            break;
        }

        kelda_ecm::LogExchange(*m_job, L"sendAttachFile", *m_curl, reply);
        const std::wstring body = reply.GetResponseData();
        error.SetUrl(m_curl->GetURL());
        SetFileFields(error, *file);
        if (!reply.IsResponseOK()) {
            const std::wstring next = kelda_ecm::RedirectTarget(*m_curl, url, followed);
            if (!next.empty()) {
                url = next;
                TakeBackAttemptBytes(*m_job, *file, *slice);
                continue;
            }
            SetReplyFailure(*m_job, error, ErrorType::AttachFile, L"ID_ERRTITLE_SEND_INFO_FAIL",
                            reply.GetStatusCode(), body, body);
            break;
        }
        WDocument document;
        if (!ParseJson(document, body)) {
            SetReplyFailure(*m_job, error, ErrorType::AttachFile, L"ID_ERRTITLE_SERVER_SCRIPT_ERROR",
                            ServerCodeBase(ErrorType::AttachFile), body, body);
            break;
        }
        bool confirmed = false;
        if (document.IsObject()) {
            if (folder) {
                const std::string folderId = kelda_ecm::ConfirmedFolderId(document);
                auto* manager = dynamic_cast<CKeldaECMUploadManagerThread*>(m_job);
                confirmed = !folderId.empty() && manager && manager->GetAuthSetting("C", folderId);
            } else {
                confirmed = kelda_ecm::ConfirmsDocument(document);
            }
        }
        if (!confirmed) {
            SetReplyFailure(*m_job, error, ErrorType::FileAccess, L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR",
                            StatusCode(FileAccessCode::DocumentFolder),
                            m_job->GetString(L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR"), body);
            break;
        }
        slice->SetEndTransferTime(CTolvClock::SteadyNow());
        slice->SetTransferCompleted(true);
        item->Close();
        m_job->CallbackFileSliceCompleted(file, slice);
        m_job->CallbackInsertCompletedFileSliceDB(file, slice);
        result = true;
        break;
    }
    m_job->CallbackInsertFileInfoDB(file);
    m_job->CallbackInsertFileSliceDB(file, slice);
    return result;
}
