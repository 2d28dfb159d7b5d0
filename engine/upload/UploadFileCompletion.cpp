// attachFileCompleted: once every slice of a file is sent, the transfer
// server assembles the file (with the part ETags, a whole-file digest when
// asked for, and for an encrypted file its key and IV under a public key the
// server hands out) and the file counts as transferred.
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

namespace {

constexpr std::int32_t kDigestBlock = 20480;

std::wstring Flag(bool on)
{
    return on ? L"1" : L"0";
}

} // namespace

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
    const std::wstring serverPath = file->GetServerFilePath();
    const std::wstring uniqueName = Utf8ToWide(file->GetUniqueFileName());

    // The whole-file digest, made before anything is sent.
    std::vector<std::pair<std::wstring, std::wstring>> digestFields;
    if (!file->IsFolder() && !file->IsSkip() && !file->IsSliceTransfer() && !settings.GetIntegrityFile().empty()) {
        const std::wstring kind = boost::to_lower_copy(settings.GetIntegrityFile());
        const CTolvIntegrity integrity(localPath);
        const std::wstring crc32 = kind == L"crc32" ? integrity.GetCRC32(0, 0, kDigestBlock) : std::wstring();
        const std::wstring md5 = kind == L"md5" ? integrity.GetMD5(0, 0, kDigestBlock) : std::wstring();
        const std::wstring sha1 = kind == L"sha1" ? integrity.GetSHA1(0, 0, kDigestBlock) : std::wstring();
        if (crc32.empty() && md5.empty() && sha1.empty()) {
            upload_slice::SetDigestFailure(*m_manager, error, 60013, L"attachFileCompleted");
            upload_slice::SetFileFields(error, *file);
            error.SetUrl(url);
            return false;
        }
        digestFields = {{L"_check_integrity", L"1"},
                        {L"_integrity_crc32", crc32},
                        {L"_integrity_md5", md5},
                        {L"_integrity_sha1", sha1}};
    }

    TransferServerVerb verb;
    verb.url = url;
    verb.action = L"attachFileCompleted";
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    verb.fields = {
        {L"_filepath", serverPath},
        {L"_unique_filename", uniqueName},
        {L"_unique_filepath", ExtractFilePath(serverPath) + uniqueName},
        {L"_filesize", std::to_wstring(size)},
        {L"_compressed", L"0"},
        {L"_compressedSizeOffset", L"0"},
        {L"_compress_crc32", L"0"},
        {L"_compressed_size", L"0"},
        {L"_uncompressed_size", L"0"},
        {L"_check_integrity", L"0"},
        {L"_integrity_crc32", L""},
        {L"_integrity_md5", L""},
        {L"_merging", L"0"},
        {L"_orig_filename", file->GetFileName()},
        {L"_new_filename", file->GetNewFileName()},
        {L"_compress_upload_type", L"0"},
        {L"_folder", file->GetFolderName()},
        {L"_rootPath", settings.GetRootPath()},
        {L"_subdir", settings.GetSubDir()},
        {L"_isfolder", Flag(file->IsFolder())},
        {L"_encrypt", Flag(crypt)},
        {L"_compress", Flag(file->IsCompress())},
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
    verb.fields.emplace_back(L"_empty_folder", Flag(file->IsFolder()));
    if (settings.IsDisableServerIO())
        verb.fields.emplace_back(L"_disableIO", L"1");
    if (crypt)
        verb.fields.emplace_back(L"_encryptFileSize",
                                 std::to_wstring(encryptedFile ? encryptedFile->GetEncryptFileSize() : 0));

    // The server's key, kept for the passes of this call only.
    bool haveServerKey = false;
    CryptoPP::RSAFunction serverKey;
    verb.attemptFields = [&] {
        std::vector<std::pair<std::wstring, std::wstring>> keyFields;
        if (!crypt || !haveServerKey || !encryptedFile)
            return keyFields;
        CEncryption encryption;
        const AesKey key = encryptedFile->GetEncryptKey();
        const AesIv iv = encryptedFile->GetEncryptIV();
        keyFields.emplace_back(
            L"_k", Utf8ToWide(encryption.StringEncryptBase64(encryption.RSAByteKeyEncrypt(key.data(), serverKey, false))));
        keyFields.emplace_back(
            L"_i", Utf8ToWide(encryption.StringEncryptBase64(encryption.RSAByteIvEncrypt(iv.data(), serverKey, false))));
        return keyFields;
    };
    const auto postData = file->GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    const auto customValues = file->GetCustomValue();
    verb.afterPostData.insert(verb.afterPostData.end(), customValues.begin(), customValues.end());
    verb.afterPostData.insert(verb.afterPostData.end(), digestFields.begin(), digestFields.end());
    verb.publicKeyPlace = TransferServerVerb::PublicKeyPlace::Last;
    ApplyMetaDataProtection(verb, settings);
    verb.handle = curl;
    verb.setup = TransferServerVerb::HandleSetup::PerFile;
    verb.handleTimeoutSecond = crypt ? 0 : settings.GetSocketTimeoutSecond(size);
    verb.portOverride = file->GetRedirectPort();

    bool wait = false;
    upload_verbs::SetCompletionRows(verb, *m_manager, localPath, size, wait);
    verb.onCode = [&](std::int32_t code, const CCodeParser& tags) {
        if (code == 11 && upload_verbs::LoadServerKey(tags.GetCodeData(L"encrypt_key"), serverKey)) {
            haveServerKey = true;
            return TransferServerVerb::CodeDecision::Resend;
        }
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
