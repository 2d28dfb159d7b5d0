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
#include "engine/upload/UploadVerbForms.h"

namespace {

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
                                            const std::shared_ptr<CUploadFileInfo>& file,
                                            std::wstring& resumeInfo, CTransferError& error, bool& viaWait)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring url = viaUrl.empty() ? file->GetURL(0) : viaUrl;
    const std::wstring localPath = file->GetFilePath();
    const bool crypt = file->IsCrypt();
    const std::uint64_t size = file->GetFileSize();

    TransferServerVerb verb = upload_verbs::FileVerb(
        L"getFileInfo", settings, *file, curl, upload_verbs::RegistrationFields(settings, *file), false);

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
            m_manager->WriteLogLine(LOG_LEVEL_BASIC,
                                    L"getFileInfo\t" + url + L"\t" + localPath + L"\topenFile Error");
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
                const CTolvIntegrity integrity(attachment.dataPath,
                                               settings.FileUserFor(attachment.dataPath));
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
                                   std::to_wstring(encryptedFile ? encryptedFile->GetEncryptFileSize() : 0),
                                   true);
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
                    upload_slice::SetFileAccessFailure(*m_manager, attemptError, FileAccessCode::Open,
                                                       L"getFileInfo IsOpen");
                    attemptError.SetUrl(handle.GetURL());
                    attemptError.SetFilePath(localPath);
                    return false;
                }
            }
            if (attachment.digestFailed) {
                upload_slice::SetDigestFailure(*m_manager, attemptError, AgentFailure::RegistrationDigest,
                                               L"getFileInfo");
                attemptError.SetUrl(handle.GetURL());
                attemptError.SetFilePath(localPath);
                upload_slice::SetFileFields(attemptError, *file);
                return false;
            }
            for (const auto& field : attachment.digestFields)
                handle.SetPostData(field.first, field.second, true);
        }
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"getFileInfo\t" + handle.GetURL() + L"\t" + localPath +
                                                     L"\t" + std::to_wstring(size) + L"\t" +
                                                     (crypt ? L"security" : L""));
        file->SetStartTransferTime(CTolvClock::SteadyNow());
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
    bool wait = false;
    upload_verbs::SetRegistrationRows(verb, *m_manager, localPath, wait);

    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    if (wait)
        viaWait = true;
    bool success = reply.success;
    if (success &&
        !upload_verbs::ApplyRegistrationReply(*m_manager, settings, reply, file, resumeInfo, error))
        success = false;
    if (success && attached) {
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
