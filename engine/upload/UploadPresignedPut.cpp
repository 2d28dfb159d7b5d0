// The pre-signed road of a slice: its bytes by PUT to the URL the attachFile
// reply gave, then, for a file sent in slices, attachFileSliceCompleted.
#include <algorithm>

#include <boost/algorithm/string/predicate.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/http/UrlText.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadData.h"
#include "engine/upload/UploadSliceRequests.h"
#include "engine/upload/UploadTransferThread.h"

namespace {

bool HttpScheme(const std::wstring& url)
{
    return boost::istarts_with(url, L"http://") || boost::istarts_with(url, L"https://");
}

} // namespace

bool CUploadTransferThread::SendAttachFileByPut(const std::shared_ptr<CUploadTransferItem>& item,
                                                CTransferError& error)
{
    using namespace upload_slice;
    const std::string uniqueId = item->GetUniqueId();
    const std::shared_ptr<CUploadFileInfo> file =
        upload_slice::ItemFile(*m_job, *item, "SendAttachFileByPut");
    if (!file)
        return false;
    const SliceCall call = Describe(file, *item);
    const std::shared_ptr<CFileSlice> slice = call.slice ? call.slice : std::make_shared<CFileSlice>();
    const std::wstring presignedUrl = slice->GetPreSignedUrl();
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring localPath = file->GetFilePath();
    const std::wstring fileUrl = file->GetURL(m_index);

    // A URL that is no web address is refused like a missing one: nothing
    // else may be reached with the slice's bytes.
    if (presignedUrl.empty() || !HttpScheme(presignedUrl)) {
        if (file->GetFileSize() == 0 && !file->IsCrypt() && presignedUrl.empty())
            return true;
        SetFileFields(error, *file);
        error.SetUrl(fileUrl);
        error.SetErrorType(ErrorType::AttachFile);
        error.SetTitle(m_job->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR"));
        error.SetStatusCode(ServerCodeBase(ErrorType::AttachFile));
        error.SetResponse(L"PreSignedUrl Empty");
        error.SetErrorFunction(L"attachFileByPut");
        return false;
    }

    const std::wstring shownUrl = WithoutQuery(presignedUrl);
    const std::wstring port = file->GetRedirectPort();
    // Another origin than the transfer server's gets none of its credentials.
    const bool sameOrigin = UrlOrigin(presignedUrl, port) == UrlOrigin(fileUrl, port);
    m_curl->SetProxyUrlListCallback(m_job->GetProxyUrlListCallback());
    SessionRequestForm form;
    form.put = true;
    form.headers.credentials = sameOrigin;
    PrepareSessionRequest(*m_curl, settings, presignedUrl, port, m_job->GetAddressList(m_index), form);
    const std::int64_t sent = slice->GetTotalTransferBytes();
    m_job->WriteLogLine(LOG_LEVEL_DEBUG, Utf8ToWide(uniqueId) + L" StartOffset : " +
                                             UnsignedText(call.start) + L" EndOffset : " +
                                             UnsignedText(call.end) + L" transferBytes : " +
                                             std::to_wstring(sent) + L" - Upload");
    CResponseData sink(settings.GetCharset(), settings.IsEncryptMetaData(), settings.GetCryptKey(),
                       settings.GetCryptIV());
    CUploadData upload(m_job, m_curl, file, slice, item, settings.IsDisableClientIO());
    m_curl->SetResponseHeaderPtr(&sink);
    m_curl->SetDownloadDataPtr(&sink, WriteResponseData);
    m_curl->SetUploadDataPtr(&upload, Upload);
    m_curl->SetFile(localPath, &upload, call.length - sent);
    if (!settings.IsDisableClientIO()) {
        if (!item->GetFileHandle().IsOpen()) {
            error.SetUrl(shownUrl);
            error.SetFilePath(localPath);
            SetFileAccessFailure(*m_job, error, FileAccessCode::Open, L"attachFileByPut IsOpen");
            return false;
        }
        if (!item->Seek(call.start, static_cast<std::uint64_t>(sent))) {
            SetFileFields(error, *file);
            error.SetUrl(shownUrl);
            SetFileAccessFailure(*m_job, error, FileAccessCode::Read, L"attachFileByPut Seek");
            return false;
        }
    }
    m_job->WriteLogLine(LOG_LEVEL_BASIC, L"AttachFileByPut\t" + localPath + L"\tUpload Start");
    const CURLcode code =
        m_curl->Perform(settings.IsEncryptMetaData(), settings.GetCryptKey(), settings.GetCryptIV());
    if (upload.IsStartTransfer())
        m_job->DecTransferringThreadCount();

    bool result = false;
    if (code != CURLE_OK) {
        if (m_job->IsTerminate() || m_job->IsTransferError()) {
            result = true;
        } else {
            const std::wstring message = CTolvCURL::GetErrorMessage(code);
            m_job->WriteLogLine(LOG_LEVEL_BASIC,
                                shownUrl + L"\t" + localPath + L"\t" + message + L"\tattachFileByPut Failed");
            SetFileFields(error, *file);
            if (upload.GetFailedFile()) {
                SetReadFailure(*m_job, error, L"attachFileByPut");
                error.SetResponse(message);
            } else {
                RecordCurlFailure(error, code, shownUrl);
                error.SetTitle(m_job->GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
                error.SetConfirm(true);
                error.SetErrorFunction(L"attachFileByPut");
            }
            error.SetUrl(shownUrl);
        }
    } else {
        const std::wstring body = sink.GetResponseData();
        m_job->WriteLogDump(LOG_LEVEL_HTTP, L"sendAttachFile\r\n\r\n" +
                                                WithoutRequestQuery(m_curl->GetRequestMessage()) + L"\r\n" +
                                                sink.GetResponseMessage() + MaskReplySecrets(body));
        if (!sink.IsResponseOK()) {
            SetFileFields(error, *file);
            error.SetUrl(shownUrl);
            error.SetErrorType(ErrorType::AttachFile);
            error.SetTitle(m_job->GetString(L"ID_ERRTITLE_SEND_INFO_FAIL"));
            error.SetStatusCode(sink.GetStatusCode());
            error.SetErrorMessage(MaskReplySecrets(body));
            error.SetResponse(MaskReplySecrets(body));
            error.SetErrorFunction(L"attachFileByPut");
        } else if (!file->IsSliceTransfer() || SendAttachFileSliceCompleted(item, error)) {
            std::wstring eTag = sink.GetHeader(L"ETag");
            eTag.erase(std::remove(eTag.begin(), eTag.end(), L'"'), eTag.end());
            if (!eTag.empty()) {
                slice->SetETag(eTag);
                file->SetETag(call.start, eTag);
            }
            slice->SetTransferCompleted(true);
            slice->SetEndTransferTime(CTolvClock::SteadyNow());
            item->Close();
            m_job->CallbackFileSliceCompleted(file, slice);
            m_job->CallbackInsertCompletedFileSliceDB(file, slice);
            result = true;
        }
    }
    m_job->CallbackInsertFileInfoDB(file);
    m_job->CallbackInsertFileSliceDB(file, slice);
    return result;
}

bool CUploadTransferThread::SendAttachFileSliceCompleted(const std::shared_ptr<CUploadTransferItem>& item,
                                                         CTransferError& error)
{
    using namespace upload_slice;
    const std::string uniqueId = item->GetUniqueId();
    const std::shared_ptr<CUploadFileInfo> file =
        upload_slice::ItemFile(*m_job, *item, "SendAttachFileSliceCompleted");
    if (!file)
        return false;
    const SliceCall call = Describe(file, *item);
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring url = SessionUrl(*file);
    const std::wstring localPath = file->GetFilePath();
    SetFileFields(error, *file);

    std::vector<std::pair<std::wstring, std::wstring>> fields = {
        {L"_transferId", Utf8ToWide(settings.GetTransferId())},
        {L"_orig_filename", file->GetFileName()},
        {L"_new_filename", file->GetNewFileName()},
        {L"_clientpath", settings.IsHideClientPath() ? std::wstring() : localPath},
        {L"_serverpath", file->GetServerFilePath()},
        {L"_compressed", L"0"},
        {L"_filesize", UnsignedText(file->GetFileSize())},
        {L"_folder", file->GetFolderName()},
        {L"_rootPath", settings.GetRootPath()},
        {L"_subdir", settings.GetSubDir()},
        {L"_cookie", Utf8ToWide(settings.GetCookie())},
        {L"_start_offset", UnsignedText(call.start)},
        {L"_end_offset", UnsignedText(call.end)},
        {L"_encrypt", file->IsCrypt() ? L"1" : L"0"},
        {L"_fileId", Utf8ToWide(file->GetUniqueId())},
        {L"_slice_transfer", file->IsSliceTransfer() ? L"1" : L"0"},
    };
    if (DigestWanted(settings, *file)) {
        DigestKind kind = DigestKind::None;
        const std::wstring digest = SliceDigest(settings, call, kind);
        if (digest.empty()) {
            error.SetUrl(url);
            SetDigestFailure(*m_job, error, AgentFailure::SliceDigest, L"attachFileSliceCompleted");
            return false;
        }
        for (auto& field : DigestFields(kind, digest))
            fields.push_back(std::move(field));
    }

    TransferServerVerb verb = SliceVerb(*file, L"attachFileSliceCompleted", url);
    verb.fields = std::move(fields);
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    verb.prepareAttempt = [&](CTolvCURL&, CTransferError&) {
        m_job->WriteLogLine(LOG_LEVEL_BASIC, L"AttachFileSliceCompleted\t" + localPath + L"\t" +
                                                 UnsignedText(file->GetFileSize()) + L"\tstartOffset: " +
                                                 UnsignedText(call.start) + L"\tendOffset: " +
                                                 UnsignedText(call.end) + L"\tUpload Start");
        return true;
    };
    // The slice's bytes went with the PUT that succeeded: a redirect of this
    // report takes none of them back. No custom range here.
    verb.customErrors = false;
    verb.codeErrorSetsUrl = false;
    verb.httpLogHead = L"sendAttachFileSliceCompleted\r\n\r\n";
    verb.lines.transport = [&](const std::wstring& lastUrl, const std::wstring& message) {
        return lastUrl + L"\t" + localPath + L"\tstartOffset: " + UnsignedText(call.start) +
               L"\tendOffset: " + UnsignedText(call.end) + L"\t" + message +
               L"\tattachFileSliceCompleted Failed\r\n";
    };

    const TransferServerReply reply = SendTransferServerRequest(*m_job, verb, error);
    SetFileFields(error, *file);
    return reply.success || reply.quiet;
}
