// The merge record's registration (getFileInfo) and completion
// (attachFileCompleted): the upload verbs with the merge fields.
#include <algorithm>

#include "common/constants/ErrorTypes.h"
#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/merge/MergeUploadScheduleThread.h"
#include "engine/upload/UploadVerbForms.h"

namespace {

using Fields = upload_verbs::Fields;

std::wstring Flag(bool on)
{
    return on ? L"1" : L"0";
}

// The plain registration's fields as the merge record sends them: no size
// (it grows while members are packed), "_merge" after "_encrypt", no
// folder flag.
Fields MergeRegistrationFields(const CPropertyDataBase& settings, const CUploadFileInfo& record)
{
    Fields plain = upload_verbs::RegistrationFields(settings, record);
    Fields fields;
    fields.reserve(plain.size() + 1);
    for (auto& field : plain) {
        if (field.first == L"_empty_folder")
            continue;
        if (field.first == L"_filesize")
            field.second = L"0";
        const bool encrypt = field.first == L"_encrypt";
        fields.push_back(std::move(field));
        if (encrypt)
            fields.emplace_back(L"_merge", L"1");
    }
    return fields;
}

} // namespace

bool CMergeUploadScheduleThread::SendGetFileInfo(const std::shared_ptr<CTolvCURL>& curl,
                                                 const std::shared_ptr<CUploadFileInfo>& file,
                                                 std::wstring& resumeInfo, CTransferError& error, bool& viaWait)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring localPath = file->GetFilePath();
    const std::wstring logHead = L"getFileInfo\t" + localPath;
    const bool crypt = file->IsCrypt();

    TransferServerVerb verb;
    verb.url = viaUrl.empty() ? file->GetURL(0) : viaUrl;
    verb.action = L"getFileInfo";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = MergeRegistrationFields(settings, *file);
    const auto postData = file->GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    ApplyMetaDataProtection(verb, settings);
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::PerFile;
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(file->GetFileSize());
    verb.prepareAttempt = [&](CTolvCURL& handle, CTransferError&) {
        m_manager->WriteLog(LOG_LEVEL_BASIC,
                            L"getFileInfo\t" + handle.GetURL() + L"\t" + localPath + L"\t" +
                                (crypt ? L"security" : L"") + L"\r\n",
                            1);
        file->SetStartTransferTime(CTolvClock::LocalNow());
        return true;
    };
    bool wait = false;
    upload_verbs::SetRegistrationRows(verb, *m_manager, localPath, wait);
    // Codes 1 and 4 read differently for the merge record.
    const auto plainRows = verb.verbCodes;
    verb.verbCodes = [&, plainRows](std::int32_t code, const CCodeParser& tags, CTransferError& coded) {
        if (code == 1) {
            const std::wstring text = m_manager->GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
            m_manager->WriteLog(LOG_LEVEL_BASIC, logHead + L"\t Create Upload File Path Error\r\n", 1);
            coded.SetErrorType(FILE_ACCESS_ERROR);
            coded.SetTitle(text);
            coded.SetStatusCode(20007);
            coded.SetErrorMessage(text);
            coded.SetConfirm(true);
            return true;
        }
        if (code == 4) {
            m_manager->WriteLog(LOG_LEVEL_BASIC, logHead + L"\tcheck decrypt file fail\r\n", 1);
            coded.SetErrorType(GETFILEINFO_ERROR);
            coded.SetTitle(L"check decrypt file fail");
            coded.SetStatusCode(40004);
            coded.SetErrorMessage(L"check decrypt file fail");
            return true;
        }
        return plainRows(code, tags, coded);
    };

    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    if (wait)
        viaWait = true;
    const bool success =
        reply.success && upload_verbs::ApplyRegistrationReply(*m_manager, settings, reply, file, resumeInfo, error);
    if (!success)
        upload_verbs::SetFailedFileFields(error, *file, wait);
    return success;
}

bool CMergeUploadScheduleThread::SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                                         const std::shared_ptr<CUploadFileInfo>& file,
                                                         CTransferError& error, bool& viaWait)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring localPath = file->GetFilePath();
    const std::uint64_t size = file->GetFileSize();
    const std::wstring serverPath = file->GetServerFilePath();
    const std::wstring uniqueName = Utf8ToWide(file->GetUniqueFileName());

    TransferServerVerb verb;
    verb.url = viaUrl.empty() ? file->GetURL(0) : viaUrl;
    verb.action = L"attachFileCompleted";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = {
        {L"_filepath", serverPath},
        {L"_unique_filename", uniqueName},
        {L"_unique_filepath", ExtractFilePath(serverPath) + uniqueName},
        {L"_filesize", std::to_wstring(size)},
        {L"_integrity_crc32", L""},
        {L"_integrity_md5", L""},
        {L"_orig_filename", file->GetFileName()},
        {L"_new_filename", file->GetNewFileName()},
        {L"_folder", file->GetFolderName()},
        {L"_rootPath", settings.GetRootPath()},
        {L"_subdir", settings.GetSubDir()},
        {L"_encrypt", Flag(file->IsCrypt())},
        {L"_slice_transfer", Flag(file->IsSliceTransfer())},
        {L"_transferId", Utf8ToWide(settings.GetTransferId())},
        {L"_fileId", Utf8ToWide(file->GetUniqueId())},
        {L"_duplicationFile", std::to_wstring(settings.GetDuplicationFile())},
    };
    if (!viaUrl.empty())
        verb.fields.emplace_back(L"_destination", file->GetURL(0));
    if (!file->GetUploadId().empty()) {
        verb.fields.emplace_back(L"_uploadId", file->GetUploadId());
        verb.fields.emplace_back(L"_partETags", file->GetPartETags());
    }
    verb.fields.emplace_back(L"_sliceSize", std::to_wstring(file->GetSliceSize()));
    if (settings.IsDisableServerIO())
        verb.fields.emplace_back(L"_disableIO", L"1");
    verb.fields.emplace_back(L"_merge", L"1");
    const auto postData = file->GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    const auto customValues = file->GetCustomValue();
    verb.afterPostData.insert(verb.afterPostData.end(), customValues.begin(), customValues.end());
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    ApplyMetaDataProtection(verb, settings);
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::PerFile;
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(size);
    verb.portOverride = file->GetRedirectPort();

    bool wait = false;
    upload_verbs::SetCompletionRows(verb, *m_manager, localPath, size, wait);
    // The record holds no key: a key the server hands out is only checked,
    // and each one counts against the advances a call may make.
    verb.onCode = [](std::int32_t code, const CCodeParser& tags) {
        CryptoPP::RSAFunction key;
        if (code == 11 && upload_verbs::LoadServerKey(tags.GetCodeData(L"encrypt_key"), key))
            return TransferServerVerb::CodeDecision::Resend;
        return TransferServerVerb::CodeDecision::Judge;
    };

    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    if (!reply.success) {
        if (wait)
            viaWait = true;
        upload_verbs::SetFailedFileFields(error, *file, wait);
        return false;
    }
    upload_verbs::CompleteFile(*m_manager, file, reply);
    return true;
}
