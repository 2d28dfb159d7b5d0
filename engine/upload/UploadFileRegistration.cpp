// getFileInfo: registers a file with the transfer server before its first
// slice and reads back its names, its server path, whether it starts anew,
// is skipped or may resume, its upload id and custom values. A small file
// travels whole inside the registration.
#include <boost/algorithm/string/case_conv.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/EncryptFileSlice.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TolvIntegrity.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadData.h"
#include "engine/upload/UploadScheduleThread.h"
#include "engine/upload/UploadSliceRequests.h"

namespace {

constexpr std::int32_t kDigestBlock = 20480;

std::wstring Flag(bool on)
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

// The small file a registration carries whole.
struct Attachment {
    std::shared_ptr<CFileSlice> slice;
    std::shared_ptr<CUploadTransferItem> item;
    std::wstring dataPath;
    std::uint64_t dataSize = 0;
    std::vector<std::pair<std::wstring, std::wstring>> digestFields;
    bool digestFailed = false;
};

} // namespace

bool CUploadScheduleThread::SendGetFileInfo(const std::shared_ptr<CTolvCURL>& curl,
                                            const std::shared_ptr<CUploadFileInfo>& file, std::wstring& resumeInfo,
                                            CTransferError& error, bool& viaWait)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring url = viaUrl.empty() ? file->GetURL(0) : viaUrl;
    const std::wstring localPath = file->GetFilePath();
    const std::wstring logHead = L"getFileInfo\t" + localPath;
    const bool crypt = file->IsCrypt();
    const std::uint64_t size = file->GetFileSize();

    TransferServerVerb verb;
    verb.url = url;
    verb.action = L"getFileInfo";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = {
        {L"_orig_filename", file->GetFileName()},
        {L"_unique_filename", Utf8ToWide(file->GetUniqueFileName())},
        {L"_filesize", std::to_wstring(size)},
        {L"_folder", file->GetFolderName()},
        {L"_clientpath", settings.IsHideClientPath() ? std::wstring() : localPath},
        {L"_compressed", L"0"},
        {L"_rootPath", settings.GetRootPath()},
        {L"_subdir", settings.GetSubDir()},
        {L"_encrypt", Flag(crypt)},
        {L"_transferId", Utf8ToWide(settings.GetTransferId())},
        {L"_slice_transfer", Flag(file->IsSliceTransfer())},
        {L"_fileId", Utf8ToWide(file->GetUniqueId())},
    };
    if (!viaUrl.empty())
        verb.fields.emplace_back(L"_destination", file->GetURL(0));
    if (!file->GetUploadId().empty())
        verb.fields.emplace_back(L"_uploadId", file->GetUploadId());
    verb.fields.emplace_back(L"_duplicationFile", std::to_wstring(settings.GetDuplicationFile()));
    if (!file->GetNewFileName().empty())
        verb.fields.emplace_back(L"_newname", file->GetNewFileName());
    if (settings.IsDisableServerIO())
        verb.fields.emplace_back(L"_disableIO", L"1");
    verb.fields.emplace_back(L"_empty_folder", Flag(file->IsFolder()));
    const auto postData = file->GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    ApplyMetaDataProtection(verb, settings);
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::PerFile;
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(size);

    // The whole file goes with the registration when it is small enough and
    // is one slice; a SHA-1 slice digest, which this request cannot carry,
    // sends it the slice way instead.
    Attachment attachment;
    const auto attachSize = static_cast<std::int64_t>(settings.GetAttachFileSize());
    const std::wstring digestWord = boost::to_lower_copy(settings.GetIntegritySlice());
    if (!file->IsFolder() && attachSize >= 0 && size <= static_cast<std::uint64_t>(attachSize) &&
        !settings.IsPreSignedUrl() && digestWord != L"sha1" &&
        size <= static_cast<std::uint64_t>(std::max<std::int64_t>(file->GetSliceSize(), 0))) {
        bool last = true;
        bool openFailed = false;
        std::shared_ptr<CFileSlice> slice;
        const std::shared_ptr<CTransferItem> made = MakeTransferItem(file, slice, last, openFailed);
        if (openFailed)
            m_manager->WriteLog(LOG_LEVEL_BASIC, L"getFileInfo\t" + url + L"\t" + localPath + L"\topenFile Error\r\n",
                                1);
        const auto item = std::dynamic_pointer_cast<CUploadTransferItem>(made);
        if (slice && item) {
            attachment.slice = slice;
            attachment.item = item;
            attachment.dataPath = localPath;
            attachment.dataSize = size;
            if (crypt) {
                const auto encryptedSlice = std::dynamic_pointer_cast<CEncryptFileSlice>(slice);
                const auto encryptedFile = std::dynamic_pointer_cast<CEncryptFileInfo>(file);
                attachment.dataPath = encryptedSlice ? encryptedSlice->GetEncryptFilePath() : std::wstring();
                attachment.dataSize = encryptedFile ? encryptedFile->GetEncryptFileSize() : 0;
            }
            if (!settings.GetIntegritySlice().empty()) {
                const CTolvIntegrity integrity(attachment.dataPath);
                std::wstring crc32;
                std::wstring md5;
                if (digestWord == L"crc32")
                    crc32 = integrity.GetCRC32(0, 0, kDigestBlock);
                else if (digestWord == L"md5")
                    md5 = integrity.GetMD5(0, 0, kDigestBlock);
                attachment.digestFailed = crc32.empty() && md5.empty();
                attachment.digestFields = {{L"_crc32", crc32}, {L"_md5", md5}};
            }
        }
    }
    const bool attached = attachment.item != nullptr;
    const bool disableClientIO = settings.IsDisableClientIO();
    std::shared_ptr<CUploadData> upload;
    verb.prepareAttempt = [&](CTolvCURL& handle, CTransferError& attemptError) {
        upload = std::make_shared<CUploadData>(m_manager, curl, file, attachment.slice, attachment.item,
                                               disableClientIO);
        if (attached) {
            if (crypt) {
                const auto encryptedFile = std::dynamic_pointer_cast<CEncryptFileInfo>(file);
                handle.SetPostData(L"_encryptFileSize",
                                   std::to_wstring(encryptedFile ? encryptedFile->GetEncryptFileSize() : 0), true);
                handle.SetPostData(L"_encrypt", std::wstring(L"1"), true);
            }
            handle.SetTimeOut(0);
            handle.SetLowSpeedTimeOut(1, settings.GetLowSpeedTimeoutSecond());
            handle.SetLimitSendSpeed(settings.GetCalculatedLimitRate());
            handle.SetPostData(L"_isAttachFile", std::wstring(L"1"), true);
            handle.SetUploadDataPtr(upload.get(), Upload);
            if (attachment.dataSize >= 1)
                handle.SetFile(upload_slice::PartName(settings, attachment.dataPath), upload.get(),
                               static_cast<std::int64_t>(attachment.dataSize));
            if (!disableClientIO) {
                // Each pass sends the data from its first byte.
                if (!attachment.item->GetFileHandle().IsOpen() ||
                    !attachment.item->Seek(attachment.slice->GetTransferStartOffset(), 0)) {
                    upload_slice::SetFileAccessFailure(*m_manager, attemptError, 20001, L"getFileInfo IsOpen");
                    attemptError.SetUrl(handle.GetURL());
                    attemptError.SetFilePath(localPath);
                    return false;
                }
            }
            if (attachment.digestFailed) {
                upload_slice::SetDigestFailure(*m_manager, attemptError, 40013, L"getFileInfo");
                attemptError.SetUrl(handle.GetURL());
                attemptError.SetFilePath(localPath);
                upload_slice::SetFileFields(attemptError, *file);
                return false;
            }
            for (const auto& field : attachment.digestFields)
                handle.SetPostData(field.first, field.second, true);
        }
        m_manager->WriteLog(LOG_LEVEL_BASIC,
                            L"getFileInfo\t" + handle.GetURL() + L"\t" + localPath + L"\t" + std::to_wstring(size) +
                                L"\t" + (crypt ? L"security" : L"") + L"\r\n",
                            1);
        file->SetStartTransferTime(CTolvClock::LocalNow());
        return true;
    };
    verb.afterPerform = [&] {
        if (upload && upload->IsStartTransfer())
            m_manager->DecTransferringThreadCount();
    };
    verb.onRedirect = [&] {
        if (attached)
            upload_slice::TakeBackAttemptBytes(*m_manager, *file, *attachment.slice);
    };
    verb.errorType = GETFILEINFO_ERROR;
    verb.errorFunction = L"getFileInfo";
    verb.base = 40000;
    bool wait = false;
    verb.verbCodes = [&](std::int32_t code, const CCodeParser&, CTransferError& coded) {
        const auto row = [&](const std::wstring& line, const std::wstring& title, std::int32_t status,
                             const std::wstring& message) {
            m_manager->WriteLog(LOG_LEVEL_BASIC, line, 1);
            coded.SetErrorType(GETFILEINFO_ERROR);
            coded.SetTitle(title);
            coded.SetStatusCode(status);
            coded.SetErrorMessage(message);
        };
        const std::wstring scriptTitle = m_manager->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR");
        switch (code) {
        case 1: {
            const std::wstring text = m_manager->GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
            row(logHead + L"\t Create Upload File Path Error\r\n", text, 40001, text);
            coded.SetConfirm(true);
            return true;
        }
        case 2: row(logHead + L"\tcheck file info fail\r\n", L"check file info fail", 40002, L"check file info fail"); return true;
        case 3:
            row(logHead + L"\tcheck file integrity fail\r\n", L"check file integrity fail", 40003,
                L"check file integrity fail");
            return true;
        case 4:
            row(logHead + L"\tcheck decrypt file fail\r\n", L"check decrypt file fail", 4, L"check decrypt file fail");
            return true;
        case 6: row(logHead + L"\tdecrypt file fail\r\n", L"decrypt file fail", 40006, L"decrypt file fail"); return true;
        case 7:
            m_manager->WriteLog(LOG_LEVEL_BASIC, localPath + L"\tgetFileInfo Failed (ViaDownload Wait)\r\n", 1);
            wait = true;
            return true;
        case 8:
            row(localPath + L"\tgetFileInfo Failed (ViaDownload Error)\r\n", scriptTitle, 40008, coded.GetResponse());
            coded.SetConfirm(false);
            return true;
        case 9:
            row(localPath + L"\tgetFileInfo Failed (uploadId Error)\r\n", scriptTitle, 40009, coded.GetResponse());
            coded.SetConfirm(false);
            return true;
        default:
            return false;
        }
    };
    verb.logName = L"getFileInfo";
    verb.httpLogHead = L"sendGetFileInfo\r\n\r\n";
    verb.customLogHead = L"getFileInfo";
    verb.lines.transport = [&](const std::wstring&, const std::wstring& message) {
        return localPath + L"\t" + message + L"\tgetFileInfo Failed\r\n";
    };
    verb.lines.httpFailure = [&](const std::wstring& lastUrl, std::int32_t status) {
        return L"getFileInfo\t" + lastUrl + L"\t" + localPath + L"\t HttpStatusCode : " + std::to_wstring(status) +
               L"Http error\r\n";
    };
    verb.lines.noCode = [&](const std::wstring&) { return logHead + L"\t Server script error\r\n"; };
    verb.lines.serverError = [&](std::int32_t) { return logHead + L"\t Server script error\r\n"; };

    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    if (wait)
        viaWait = true;
    bool success = reply.success;
    if (success && reply.tags) {
        const CCodeParser& tags = *reply.tags;
        const std::wstring port = tags.GetCodeData(L"redirect_port");
        if (!IsPortText(port)) {
            // A port that is no port number would send the completion astray.
            m_manager->WriteLog(LOG_LEVEL_BASIC, logHead + L"\t Server script error\r\n", 1);
            error.SetErrorType(GETFILEINFO_ERROR);
            error.SetTitle(m_manager->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR"));
            error.SetStatusCode(40000);
            error.SetErrorMessage(MaskReplySecrets(reply.text));
            error.SetResponse(MaskReplySecrets(reply.text));
            error.SetUrl(reply.url);
            error.SetErrorFunction(L"getFileInfo");
            success = false;
        } else {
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
            m_manager->PushMFTServerInfo(file, host, id, group, tags.GetCodeData(L"server_latitude"),
                                         tags.GetCodeData(L"server_longitude"), true);

            if (attached) {
                if (crypt && !file->IsFolder() && size != 0) {
                    if (const auto encryptedItem = std::dynamic_pointer_cast<CEncryptTransferItem>(attachment.item))
                        encryptedItem->RemoveEncryptFile();
                }
                attachment.slice->SetCreationComplete(true);
                attachment.slice->SetTransferCompleted(true);
                file->SetExistNotTransferFileSlice(false);
                file->SetNewTransfer(false);
                m_manager->CallbackInsertFileInfoDB(file);
                m_manager->CallbackInsertFileSlicesDB(file);
                m_manager->CallbackInsertCompletedFileSliceDB(file, attachment.slice);
            }
        }
    }
    if (!success) {
        if (attached)
            file->SetExistNotTransferFileSlice(true);
        error.SetFilePath(localPath);
        if (!wait && error.GetErrorFunction() != L"getFileInfo IsOpen") {
            error.SetFilename(file->GetFileName());
            error.SetUniqueId(file->GetUniqueId());
        }
    }
    return success;
}
