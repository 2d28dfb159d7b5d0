#include "engine/upload/UploadVerbForms.h"

#include <chrono>

#include "common/constants/ErrorTypes.h"
#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadManagerThread.h"
#include "engine/upload/UploadSliceRequests.h"

namespace upload_verbs {

namespace {

std::wstring OneOrZero(bool on)
{
    return on ? L"1" : L"0";
}

// A port number, or nothing (the URL's own port).
bool IsPortText(const std::wstring& text)
{
    if (text.empty())
        return true;
    if (text.size() > 5)
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    const long port = std::stol(text);
    return port >= 1 && port <= 65535;
}

} // namespace

TransferServerVerb FileVerb(const std::wstring& action, const CPropertyDataBase& settings,
                            const CUploadFileInfo& file, const std::shared_ptr<CTolvCURL>& curl,
                            Fields fields, bool withCustomValues)
{
    TransferServerVerb verb;
    const std::wstring viaUrl = file.GetViaUrl();
    verb.url = viaUrl.empty() ? file.GetURL(0) : viaUrl;
    verb.action = action;
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = std::move(fields);
    const auto postData = file.GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    if (withCustomValues) {
        const auto customValues = file.GetCustomValue();
        verb.afterPostData.insert(verb.afterPostData.end(), customValues.begin(), customValues.end());
    }
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    ApplyMetaDataProtection(verb, settings);
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::PerFile;
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(file.GetFileSize());
    return verb;
}

// ---- getFileInfo ----

Fields RegistrationFields(const CPropertyDataBase& settings, const CUploadFileInfo& file)
{
    // Each field is made in place: a braced list would copy every text once
    // more, three requests a file.
    Fields fields;
    fields.reserve(18);
    fields.emplace_back(L"_orig_filename", file.GetFileName());
    fields.emplace_back(L"_unique_filename", Utf8ToWide(file.GetUniqueFileName()));
    fields.emplace_back(L"_filesize", std::to_wstring(file.GetFileSize()));
    fields.emplace_back(L"_folder", file.GetFolderName());
    fields.emplace_back(L"_clientpath", settings.IsHideClientPath() ? std::wstring() : file.GetFilePath());
    fields.emplace_back(L"_compressed", L"0");
    fields.emplace_back(L"_rootPath", settings.GetRootPath());
    fields.emplace_back(L"_subdir", settings.GetSubDir());
    fields.emplace_back(L"_encrypt", OneOrZero(file.IsCrypt()));
    fields.emplace_back(L"_transferId", Utf8ToWide(settings.GetTransferId()));
    fields.emplace_back(L"_slice_transfer", OneOrZero(file.IsSliceTransfer()));
    fields.emplace_back(L"_fileId", Utf8ToWide(file.GetUniqueId()));
    if (!file.GetViaUrl().empty())
        fields.emplace_back(L"_destination", file.GetURL(0));
    if (!file.GetUploadId().empty())
        fields.emplace_back(L"_uploadId", file.GetUploadId());
    fields.emplace_back(L"_duplicationFile", std::to_wstring(settings.GetDuplicationFile()));
    if (!file.GetNewFileName().empty())
        fields.emplace_back(L"_newname", file.GetNewFileName());
    if (settings.IsDisableServerIO())
        fields.emplace_back(L"_disableIO", L"1");
    fields.emplace_back(L"_empty_folder", OneOrZero(file.IsFolder()));
    return fields;
}

void SetRegistrationRows(TransferServerVerb& verb, CTransferManagerBaseThread& job,
                         const std::wstring& localPath, bool& wait)
{
    CTransferManagerBaseThread* manager = &job;
    const std::wstring logHead = L"getFileInfo\t" + localPath;
    verb.errorType = ErrorTypeName(ErrorType::GetFileInfo);
    verb.errorFunction = L"getFileInfo";
    verb.base = ServerCodeBase(ErrorType::GetFileInfo);
    verb.verbCodes = [manager, logHead, localPath, &wait](std::int32_t code, const CCodeParser&,
                                                          CTransferError& coded) {
        const auto row = [&](const std::wstring& line, const std::wstring& title, std::int32_t status,
                             const std::wstring& message) {
            manager->WriteLog(LOG_LEVEL_BASIC, line, LOG_FLAG_TIME);
            coded.SetErrorType(ErrorType::GetFileInfo);
            coded.SetTitle(title);
            coded.SetStatusCode(status);
            coded.SetErrorMessage(message);
        };
        const std::wstring scriptTitle = manager->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR");
        switch (code) {
        case 1: {
            const std::wstring text = manager->GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
            row(logHead + L"\t Create Upload File Path Error\r\n", text, 40001, text);
            coded.SetConfirm(true);
            return true;
        }
        case 2:
            row(logHead + L"\tcheck file info fail\r\n", L"check file info fail", 40002,
                L"check file info fail");
            return true;
        case 3:
            row(logHead + L"\tcheck file integrity fail\r\n", L"check file integrity fail", 40003,
                L"check file integrity fail");
            return true;
        case 4:
            row(logHead + L"\tcheck decrypt file fail\r\n", L"check decrypt file fail", 4,
                L"check decrypt file fail");
            return true;
        case 6:
            row(logHead + L"\tdecrypt file fail\r\n", L"decrypt file fail", 40006, L"decrypt file fail");
            return true;
        case 7:
            manager->WriteLogLine(LOG_LEVEL_BASIC, localPath + L"\tgetFileInfo Failed (ViaDownload Wait)");
            wait = true;
            return true;
        case 8:
            row(localPath + L"\tgetFileInfo Failed (ViaDownload Error)\r\n", scriptTitle, 40008,
                coded.GetResponse());
            coded.SetConfirm(false);
            return true;
        case 9:
            row(localPath + L"\tgetFileInfo Failed (uploadId Error)\r\n", scriptTitle, 40009,
                coded.GetResponse());
            coded.SetConfirm(false);
            return true;
        default:
            return false;
        }
    };
    verb.logName = L"getFileInfo";
    verb.httpLogHead = L"sendGetFileInfo\r\n\r\n";
    verb.customLogHead = L"getFileInfo";
    verb.lines.transport = [localPath](const std::wstring&, const std::wstring& message) {
        return localPath + L"\t" + message + L"\tgetFileInfo Failed\r\n";
    };
    verb.lines.httpFailure = [localPath](const std::wstring& lastUrl, std::int32_t status) {
        return L"getFileInfo\t" + lastUrl + L"\t" + localPath + L"\t HttpStatusCode : " +
               std::to_wstring(status) + L"Http error\r\n";
    };
    verb.lines.noCode = [logHead](const std::wstring&) { return logHead + L"\t Server script error\r\n"; };
    verb.lines.serverError = [logHead](std::int32_t) { return logHead + L"\t Server script error\r\n"; };
}

bool ApplyRegistrationReply(CTransferManagerBaseThread& job, const CPropertyDataBase& settings,
                            const TransferServerReply& reply, const std::shared_ptr<CUploadFileInfo>& file,
                            std::wstring& resumeInfo, CTransferError& error)
{
    if (!reply.tags)
        return true;
    const CCodeParser& tags = *reply.tags;
    const std::wstring port = tags.GetCodeData(L"redirect_port");
    if (!IsPortText(port)) {
        // A port that is no port number would send the completion astray.
        job.WriteLogLine(LOG_LEVEL_BASIC, L"getFileInfo\t" + file->GetFilePath() + L"\t Server script error");
        error.SetErrorType(ErrorType::GetFileInfo);
        error.SetTitle(job.GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR"));
        error.SetStatusCode(ServerCodeBase(ErrorType::GetFileInfo));
        error.SetErrorMessage(MaskReplySecrets(reply.text));
        error.SetResponse(MaskReplySecrets(reply.text));
        error.SetUrl(reply.url);
        error.SetErrorFunction(L"getFileInfo");
        return false;
    }
    file->SetFileName(tags.GetCodeData(L"file_origfilename"));
    file->SetNewFileName(tags.GetCodeData(L"file_savefilename"));
    file->SetServerFilePath(tags.GetCodeData(L"file_savepath"));
    file->SetNewTransfer(tags.GetCodeData(L"file_neednewupload") == L"1");
    file->SetSkip(tags.GetCodeData(L"file_skip") == L"1");
    file->SetCustomValue(tags.GetCodeData(L"file_customvalue"));
    file->SetYelInfo(tags.GetCodeData(L"yel_customvalue"));
    file->SetRedirectPort(port);
    file->SetUploadId(tags.GetCodeData(L"file_uploadid"));
    file->IsSaveFolderTree(tags.GetCodeData(L"file_savefoldertree") != L"false");
    resumeInfo = tags.GetCodeData(L"file_resumeinfo");

    std::wstring host = tags.GetCodeData(L"server_host");
    std::wstring id = tags.GetCodeData(L"server_id");
    std::wstring group = tags.GetCodeData(L"server_groupid");
    if (!settings.GetServerHost().empty() || !settings.GetServerId().empty() ||
        !settings.GetServerGroupId().empty()) {
        host = settings.GetServerHost();
        id = settings.GetServerId();
        group = settings.GetServerGroupId();
    }
    job.PushMFTServerInfo(file, host, id, group, tags.GetCodeData(L"server_latitude"),
                          tags.GetCodeData(L"server_longitude"), true);
    return true;
}

// ---- attachFile ----

Fields AttachFileFields(const CPropertyDataBase& settings, const CUploadFileInfo& file,
                        const upload_slice::SliceCall& call, std::int64_t sentBytes,
                        const std::wstring& destination)
{
    const std::wstring serverPath = file.GetServerFilePath();
    Fields fields;
    fields.reserve(26);
    fields.emplace_back(L"_transferId", Utf8ToWide(settings.GetTransferId()));
    fields.emplace_back(L"_orig_filename", file.GetFileName());
    fields.emplace_back(L"_new_filename", file.GetNewFileName());
    fields.emplace_back(L"_duplicationFile", std::to_wstring(settings.GetDuplicationFile()));
    fields.emplace_back(L"_clientpath", settings.IsHideClientPath() ? std::wstring() : file.GetFilePath());
    fields.emplace_back(L"_serverpath", serverPath);
    fields.emplace_back(L"_unique_filename", Utf8ToWide(file.GetUniqueFileName()));
    fields.emplace_back(L"_unique_filepath",
                        ExtractFilePath(serverPath) + Utf8ToWide(file.GetUniqueFileName()));
    fields.emplace_back(L"_compressed", L"0");
    fields.emplace_back(L"_filesize", UnsignedText(file.GetFileSize()));
    fields.emplace_back(L"_folder", file.GetFolderName());
    fields.emplace_back(L"_rootPath", settings.GetRootPath());
    fields.emplace_back(L"_subdir", settings.GetSubDir());
    fields.emplace_back(L"_index", std::to_wstring(call.index));
    fields.emplace_back(L"_cookie", Utf8ToWide(settings.GetCookie()));
    fields.emplace_back(L"_start_offset", UnsignedText(call.start + static_cast<std::uint64_t>(sentBytes)));
    fields.emplace_back(L"_end_offset", UnsignedText(call.end));
    fields.emplace_back(L"_orig_start_offset", UnsignedText(call.start));
    fields.emplace_back(L"_encrypt", OneOrZero(file.IsCrypt()));
    fields.emplace_back(L"_slice_transfer", OneOrZero(file.IsSliceTransfer()));
    fields.emplace_back(L"_empty_folder", OneOrZero(file.IsFolder()));
    fields.emplace_back(L"_save_folder_tree", OneOrZero(file.IsSaveFolderTree()));
    fields.emplace_back(L"_fileId", Utf8ToWide(file.GetUniqueId()));
    if (!file.GetViaUrl().empty())
        fields.emplace_back(L"_destination", destination);
    if (!file.GetUploadId().empty())
        fields.emplace_back(L"_uploadId", file.GetUploadId());
    if (file.IsCrypt()) {
        const auto* encrypted = dynamic_cast<const CEncryptFileInfo*>(&file);
        fields.emplace_back(L"_encryptFileSize",
                            UnsignedText(encrypted ? encrypted->GetEncryptFileSize() : 0));
    }
    return fields;
}

bool AttachFileCodeRow(CTransferManagerBaseThread& job, std::int32_t code, CTransferError& coded)
{
    const auto titled = [&](const wchar_t* titleId, std::int32_t status) {
        coded.SetErrorType(ErrorType::AttachFile);
        coded.SetTitle(job.GetString(titleId));
        coded.SetStatusCode(status);
    };
    switch (code) {
    case 1:
        titled(L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR", 50001);
        coded.SetErrorMessage(job.GetString(L"ID_ERRTITLE_NOT_PATH_UPLOAD_ERROR"));
        coded.IsStopRetryTransfer(true);
        return true;
    case 2:
        titled(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR", 50002);
        coded.SetErrorMessage(job.GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR"));
        coded.IsStopRetryTransfer(true);
        return true;
    case 3:
        titled(L"ID_ERRTITLE_INTEGRITY_FAIL", 50003);
        coded.SetErrorMessage(job.GetString(L"ID_ERRMSG_INTEGRITY_FAIL"));
        coded.SetConfirm(true);
        return true;
    case 8:
    case 9:
    case 10:
        titled(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR", ServerCodeStatus(ErrorType::AttachFile, code));
        coded.SetErrorMessage(coded.GetResponse());
        if (code == 9)
            job.PauseUnlessStopped(std::chrono::seconds(1));
        else
            coded.SetConfirm(false);
        return true;
    default:
        return false;
    }
}

// ---- attachFileCompleted ----

Fields CompletionFields(const CPropertyDataBase& settings, const CUploadFileInfo& file)
{
    const std::wstring serverPath = file.GetServerFilePath();
    const std::wstring uniqueName = Utf8ToWide(file.GetUniqueFileName());
    const std::uint64_t size = file.GetFileSize();
    Fields fields;
    fields.reserve(33);
    fields.emplace_back(L"_filepath", serverPath);
    fields.emplace_back(L"_unique_filename", uniqueName);
    fields.emplace_back(L"_unique_filepath", ExtractFilePath(serverPath) + uniqueName);
    fields.emplace_back(L"_filesize", std::to_wstring(size));
    fields.emplace_back(L"_compressed", L"0");
    fields.emplace_back(L"_compressedSizeOffset", L"0");
    fields.emplace_back(L"_compress_crc32", L"0");
    fields.emplace_back(L"_compressed_size", L"0");
    fields.emplace_back(L"_uncompressed_size", L"0");
    fields.emplace_back(L"_check_integrity", L"0");
    fields.emplace_back(L"_integrity_crc32", L"");
    fields.emplace_back(L"_integrity_md5", L"");
    fields.emplace_back(L"_merging", L"0");
    fields.emplace_back(L"_orig_filename", file.GetFileName());
    fields.emplace_back(L"_new_filename", file.GetNewFileName());
    fields.emplace_back(L"_compress_upload_type", L"0");
    fields.emplace_back(L"_folder", file.GetFolderName());
    fields.emplace_back(L"_rootPath", settings.GetRootPath());
    fields.emplace_back(L"_subdir", settings.GetSubDir());
    fields.emplace_back(L"_isfolder", OneOrZero(file.IsFolder()));
    fields.emplace_back(L"_encrypt", OneOrZero(file.IsCrypt()));
    fields.emplace_back(L"_compress", OneOrZero(file.IsCompress()));
    fields.emplace_back(L"_slice_transfer", OneOrZero(file.IsSliceTransfer()));
    fields.emplace_back(L"_transferId", Utf8ToWide(settings.GetTransferId()));
    fields.emplace_back(L"_fileId", Utf8ToWide(file.GetUniqueId()));
    fields.emplace_back(L"_duplicationFile", std::to_wstring(settings.GetDuplicationFile()));
    if (!file.GetViaUrl().empty())
        fields.emplace_back(L"_destination", file.GetURL(0));
    if (!file.GetUploadId().empty()) {
        fields.emplace_back(L"_uploadId", file.GetUploadId());
        fields.emplace_back(L"_partETags", file.GetPartETags());
    }
    fields.emplace_back(L"_sliceSize", std::to_wstring(file.GetSliceSize()));
    fields.emplace_back(L"_empty_folder", OneOrZero(file.IsFolder()));
    if (settings.IsDisableServerIO())
        fields.emplace_back(L"_disableIO", L"1");
    if (file.IsCrypt()) {
        const auto* encryptedFile = dynamic_cast<const CEncryptFileInfo*>(&file);
        fields.emplace_back(L"_encryptFileSize",
                            std::to_wstring(encryptedFile ? encryptedFile->GetEncryptFileSize() : 0));
    }

    return fields;
}

void SetCompletionRows(TransferServerVerb& verb, CTransferManagerBaseThread& job,
                       const std::wstring& localPath, std::uint64_t size, bool& wait)
{
    CTransferManagerBaseThread* manager = &job;
    auto* upload = dynamic_cast<CUploadManagerThread*>(manager);
    verb.prepareAttempt = [manager, upload, localPath, size](CTolvCURL&, CTransferError&) {
        manager->WriteLogLine(LOG_LEVEL_BASIC,
                              L"attachFileCompleted\t" + localPath + L"\t" + std::to_wstring(size));
        if (upload)
            upload->IncSendingAttachFileCompleted();
        if (manager->GetTransferringThreadCount() < 1) {
            if (manager->GetTransferTotalBytes() == manager->GetTotalBytes())
                manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER_COMPLETED);
            else if (manager->GetRunningTransferThreadCount() == 1)
                manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_WAITING_SERVER);
        }
        return true;
    };
    verb.afterPerform = [upload] {
        if (upload)
            upload->DecSendingAttachFileCompleted();
    };
    verb.errorType = ErrorTypeName(ErrorType::AttachFileCompleted);
    verb.errorFunction = L"attachFileCompleted";
    verb.base = ServerCodeBase(ErrorType::AttachFileCompleted);
    verb.verbCodes = [manager, localPath, &wait](std::int32_t code, const CCodeParser& tags,
                                                 CTransferError& coded) {
        const std::wstring scriptTitle = manager->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR");
        const auto row = [&](const std::wstring& tail, const std::wstring& title,
                             const std::wstring& message) {
            manager->WriteLog(LOG_LEVEL_BASIC, localPath + tail, LOG_FLAG_TIME);
            coded.SetErrorType(ErrorType::AttachFileCompleted);
            coded.SetTitle(title);
            coded.SetStatusCode(ServerCodeStatus(ErrorType::AttachFileCompleted, code));
            coded.SetErrorMessage(message);
        };
        switch (code) {
        case 2:
            row(L"\tcheck file info fail\tattachFileCompleted Failed\r\n", L"check file info fail",
                L"check file info fail");
            return true;
        case 3:
            row(L"\tcheck file integrity fail\tattachFileCompleted Failed\r\n", L"check file integrity fail",
                L"check file integrity fail");
            return true;
        case 4:
            row(L"\tcheck decrypt file fail\tattachFileCompleted Failed\r\n", L"check decrypt file fail",
                L"check decrypt file fail");
            return true;
        case 5:
            row(L"\tcheck decompress file fail\tattachFileCompleted Failed\r\n",
                L"check decompress file fail", L"check decompress file fail");
            return true;
        case 7:
            manager->WriteLogLine(LOG_LEVEL_BASIC,
                                  localPath + L"\tattachFileCompleted Failed (ViaDownload Wait)");
            wait = true;
            return true;
        case 8:
            row(L"\tattachFileCompleted Failed (ViaDownload Error)\r\n", scriptTitle, coded.GetResponse());
            break;
        case 10:
            row(L"\tattachFileCompleted Failed (Not Found)\r\n", scriptTitle, coded.GetResponse());
            break;
        case 11:
            row(tags.GetCodeData(L"encrypt_key").empty() ? L"\tattachFileCompleted Failed (Empty Key)\r\n"
                                                         : L"\tattachFileCompleted Failed (Key Error)\r\n",
                scriptTitle, coded.GetResponse());
            break;
        case 12:
            row(L"\tattachFileCompleted Failed (Create Key)\r\n", scriptTitle, coded.GetResponse());
            break;
        default:
            return false;
        }
        coded.SetConfirm(false);
        return true;
    };
    verb.logName = L"attachFileCompleted";
    verb.httpLogHead = L"SendAttachFileCompleted\r\n\r\n";
    verb.lines.transport = [localPath](const std::wstring& lastUrl, const std::wstring& message) {
        return lastUrl + L"\t" + localPath + L"\t" + message + L"\tattachFileCompleted Failed\r\n";
    };
    verb.lines.httpFailure = [localPath](const std::wstring& lastUrl, std::int32_t status) {
        return L"attachFileCompleted\t" + lastUrl + L"\t" + localPath + L"\t HttpStatusCode : " +
               std::to_wstring(status) + L"Http error\r\n";
    };
    verb.lines.noCode = [localPath](const std::wstring&) {
        return L"attachFileCompleted\t" + localPath + L"\t Server script error\r\n";
    };
    verb.lines.serverError = [](std::int32_t) { return std::wstring(); };
}

bool LoadServerKey(const std::wstring& text, CryptoPP::RSAFunction& key)
{
    if (text.empty())
        return false;
    try {
        CEncryption encryption;
        key = encryption.RSAPublicKeyFromString(WideToUtf8(text));
        return encryption.ValidateRSAPublicKey(key);
    } catch (const std::exception& failure) {
        LogErrorLine(std::string("attachFileCompleted\tthe server's key does not load: ") + failure.what());
        return false;
    }
}

bool FinishCompletion(CTransferManagerBaseThread& job, const std::shared_ptr<CUploadFileInfo>& file,
                      const TransferServerReply& reply, bool wait, CTransferError& error, bool& viaWait)
{
    if (!reply.success) {
        if (wait)
            viaWait = true;
        SetFailedFileFields(error, *file, wait);
        return false;
    }
    file->SetTotalTransferTime(CTolvClock::SteadySince(file->GetStartTransferTime()));
    if (reply.tags) {
        file->SetCustomValue(reply.tags->GetCodeData(L"file_customvalue"));
        file->SetYelInfo(reply.tags->GetCodeData(L"yel_customvalue"));
    }
    file->SetTransferCompleted(true);
    // The completion is acted on once the file's row says so; the session
    // takes its next work meanwhile.
    job.CallbackStoreCompletedFileDB(file, [&job, file](bool) {
        job.PushTransferCompletedId(file->GetUniqueId());
        job.CallbackFileTransferCompleted(file);
        job.PostTransferCompleted(true);
    });
    return true;
}

void SetFailedFileFields(CTransferError& error, const CUploadFileInfo& file, bool wait)
{
    error.SetFilePath(file.GetFilePath());
    if (!wait) {
        error.SetFilename(file.GetFileName());
        error.SetUniqueId(file.GetUniqueId());
    }
}

} // namespace upload_verbs
