// The merge record's registration (getFileInfo) and completion
// (attachFileCompleted): the upload verbs with the merge fields.
#include <algorithm>
#include <set>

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

using VerbFields = upload_verbs::Fields;

// The plain registration's fields as the merge record sends them: no size
// (it grows while members are packed), "_merge" after "_encrypt", no
// folder flag.
VerbFields MergeRegistrationFields(const CPropertyDataBase& settings, const CUploadFileInfo& record)
{
    VerbFields plain = upload_verbs::RegistrationFields(settings, record);
    VerbFields fields;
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

// The plain completion's fields as the merge record sends them: no
// compression, folder or whole-file digest fields (the digests stay empty),
// "_merge" last.
VerbFields MergeCompletionFields(const CPropertyDataBase& settings, const CUploadFileInfo& record)
{
    static const std::set<std::wstring> notMerged = {
        L"_compressed",      L"_compressedSizeOffset", L"_compress_crc32",
        L"_compressed_size", L"_uncompressed_size",    L"_check_integrity",
        L"_merging",         L"_compress_upload_type", L"_isfolder",
        L"_compress",        L"_empty_folder",         L"_encryptFileSize"};
    VerbFields fields;
    for (auto& field : upload_verbs::CompletionFields(settings, record))
        if (notMerged.count(field.first) == 0)
            fields.push_back(std::move(field));
    fields.emplace_back(L"_merge", L"1");
    return fields;
}

} // namespace

bool CMergeUploadScheduleThread::SendGetFileInfo(const std::shared_ptr<CTolvCURL>& curl,
                                                 const std::shared_ptr<CUploadFileInfo>& file,
                                                 std::wstring& resumeInfo, CTransferError& error,
                                                 bool& viaWait)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring localPath = file->GetFilePath();
    const std::wstring logHead = L"getFileInfo\t" + localPath;
    const bool crypt = file->IsCrypt();

    TransferServerVerb verb = upload_verbs::FileVerb(L"getFileInfo", settings, *file, curl,
                                                     MergeRegistrationFields(settings, *file), false);
    verb.prepareAttempt = [&](CTolvCURL& handle, CTransferError&) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"getFileInfo\t" + handle.GetURL() + L"\t" + localPath +
                                                     L"\t" + (crypt ? L"security" : L""));
        file->SetStartTransferTime(CTolvClock::SteadyNow());
        return true;
    };
    bool wait = false;
    upload_verbs::SetRegistrationRows(verb, *m_manager, localPath, wait);
    // Codes 1 and 4 read differently for the merge record.
    const auto plainRows = verb.verbCodes;
    verb.verbCodes = [&, plainRows](std::int32_t code, const CCodeParser& tags, CTransferError& coded) {
        if (code == 1) {
            const std::wstring text = m_manager->GetString(L"ID_ERRTITLE_WRITE_UPLOAD_ERROR");
            m_manager->WriteLogLine(LOG_LEVEL_BASIC, logHead + L"\t Create Upload File Path Error");
            coded.SetErrorType(ErrorType::FileAccess);
            coded.SetTitle(text);
            coded.SetStatusCode(StatusCode(FileAccessCode::DocumentFolder));
            coded.SetErrorMessage(text);
            coded.SetConfirm(true);
            return true;
        }
        if (code == 4) {
            m_manager->WriteLogLine(LOG_LEVEL_BASIC, logHead + L"\tcheck decrypt file fail");
            coded.SetErrorType(ErrorType::GetFileInfo);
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
    const bool success = reply.success && upload_verbs::ApplyRegistrationReply(*m_manager, settings, reply,
                                                                               file, resumeInfo, error);
    if (!success)
        upload_verbs::SetFailedFileFields(error, *file, wait);
    return success;
}

bool CMergeUploadScheduleThread::SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                                         const std::shared_ptr<CUploadFileInfo>& file,
                                                         CTransferError& error, bool& viaWait)
{
    if (m_memberWithdrawn) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC,
                                file->GetFilePath() +
                                    L"\tnot completed: a member failed after its bytes were placed");
        if (file->IsTransferPass(true))
            m_manager->PostTransferCompleted(true);
        return true;
    }
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring localPath = file->GetFilePath();
    const std::uint64_t size = file->GetFileSize();

    TransferServerVerb verb = upload_verbs::FileVerb(L"attachFileCompleted", settings, *file, curl,
                                                     MergeCompletionFields(settings, *file), true);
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
    return upload_verbs::FinishCompletion(*m_manager, file, reply, wait, error, viaWait);
}
