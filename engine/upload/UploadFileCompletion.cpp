// attachFileCompleted: once every slice of a file is sent, the transfer
// server assembles the file (with the part ETags, a whole-file digest when
// asked for, and for an encrypted file its key and IV under a public key the
// server hands out) and the file counts as transferred.
#include <optional>

#include <boost/algorithm/string/case_conv.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/crypto/Encryption.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/CodeParser.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/http/TolvIntegrity.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/job/TransferServerRequest.h"
#include "engine/upload/UploadManagerThread.h"
#include "engine/upload/UploadScheduleThread.h"
#include "engine/upload/UploadSliceRequests.h"
#include "engine/upload/UploadVerbForms.h"

bool CUploadScheduleThread::SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                                    const std::shared_ptr<CUploadFileInfo>& file,
                                                    CTransferError& error, bool& viaWait)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring url = viaUrl.empty() ? file->GetURL(0) : viaUrl;
    const std::wstring localPath = file->GetFilePath();
    const std::uint64_t size = file->GetFileSize();
    const bool crypt = file->IsCrypt();
    const auto encryptedFile = std::dynamic_pointer_cast<CEncryptFileInfo>(file);

    // The whole-file digest, made before anything is sent.
    std::vector<std::pair<std::wstring, std::wstring>> digestFields;
    if (!file->IsFolder() && !file->IsSkip() && !file->IsSliceTransfer() &&
        !settings.GetIntegrityFile().empty()) {
        const std::wstring kind = boost::to_lower_copy(settings.GetIntegrityFile());
        const CTolvIntegrity integrity(localPath, settings.FileUserFor(localPath));
        const std::wstring crc32 = kind == L"crc32" ? integrity.GetCRC32(0, 0, kDigestBlock) : std::wstring();
        const std::wstring md5 = kind == L"md5" ? integrity.GetMD5(0, 0, kDigestBlock) : std::wstring();
        const std::wstring sha1 = kind == L"sha1" ? integrity.GetSHA1(0, 0, kDigestBlock) : std::wstring();
        if (crc32.empty() && md5.empty() && sha1.empty()) {
            upload_slice::SetDigestFailure(*m_manager, error, AgentFailure::CompletionDigest,
                                           L"attachFileCompleted");
            upload_slice::SetFileFields(error, *file);
            error.SetUrl(url);
            return false;
        }
        digestFields = {{L"_check_integrity", L"1"},
                        {L"_integrity_crc32", crc32},
                        {L"_integrity_md5", md5},
                        {L"_integrity_sha1", sha1}};
    }

    TransferServerVerb verb = upload_verbs::FileVerb(L"attachFileCompleted", settings, *file, curl,
                                                     upload_verbs::CompletionFields(settings, *file), true);
    verb.afterPostData.insert(verb.afterPostData.end(), digestFields.begin(), digestFields.end());

    // The server's key, kept for the passes of this call only; made when the
    // server hands one out (its two big numbers are allocations a plain
    // file's completion never needs).
    std::optional<CryptoPP::RSAFunction> serverKey;
    verb.attemptFields = [&] {
        std::vector<std::pair<std::wstring, std::wstring>> keyFields;
        if (!crypt || !serverKey || !encryptedFile)
            return keyFields;
        CEncryption encryption;
        const AesKey key = encryptedFile->GetEncryptKey();
        const AesIv iv = encryptedFile->GetEncryptIV();
        keyFields.emplace_back(L"_k", Utf8ToWide(encryption.StringEncryptBase64(
                                          encryption.RSAByteKeyEncrypt(key.data(), *serverKey, false))));
        keyFields.emplace_back(L"_i", Utf8ToWide(encryption.StringEncryptBase64(
                                          encryption.RSAByteIvEncrypt(iv.data(), *serverKey, false))));
        return keyFields;
    };
    if (crypt)
        verb.handleTimeoutSecond = 0;
    verb.portOverride = file->GetRedirectPort();

    bool wait = false;
    upload_verbs::SetCompletionRows(verb, *m_manager, localPath, size, wait);
    verb.onCode = [&](std::int32_t code, const CCodeParser& tags) {
        if (code == 11) {
            CryptoPP::RSAFunction loaded;
            if (upload_verbs::LoadServerKey(tags.GetCodeData(L"encrypt_key"), loaded)) {
                serverKey = std::move(loaded);
                return TransferServerVerb::CodeDecision::Resend;
            }
        }
        return TransferServerVerb::CodeDecision::Judge;
    };

    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    return upload_verbs::FinishCompletion(*m_manager, file, reply, wait, error, viaWait);
}
