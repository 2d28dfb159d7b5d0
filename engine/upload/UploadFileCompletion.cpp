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

namespace {

constexpr std::int32_t kDigestBlock = 20480;

std::wstring Flag(bool on)
{
    return on ? L"1" : L"0";
}

// The server's key for the file's key and IV, from a code-11 reply.
bool LoadServerKey(const std::wstring& text, CryptoPP::RSAFunction& key)
{
    if (text.empty())
        return false;
    try {
        CEncryption encryption;
        key = encryption.RSAPublicKeyFromString(WideToUtf8(text));
        return encryption.ValidateRSAPublicKey(key);
    } catch (const std::exception& failure) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("attachFileCompleted\tthe server's key does not load: ") +
                                              failure.what() + "\r\n",
                         1);
        return false;
    }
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

    auto* upload = dynamic_cast<CUploadManagerThread*>(m_manager);
    verb.prepareAttempt = [&](CTolvCURL&, CTransferError&) {
        m_manager->WriteLog(LOG_LEVEL_BASIC,
                            L"attachFileCompleted\t" + localPath + L"\t" + std::to_wstring(size) + L"\r\n", 1);
        if (upload)
            upload->IncSendingAttachFileCompleted();
        if (m_manager->GetTransferringThreadCount() < 1) {
            if (m_manager->GetTransferTotalBytes() == m_manager->GetTotalBytes())
                m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER_COMPLETED);
            else if (m_manager->GetRunningTransferThreadCount() == 1)
                m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_WAITING_SERVER);
        }
        return true;
    };
    verb.afterPerform = [&] {
        if (upload)
            upload->DecSendingAttachFileCompleted();
    };
    verb.onCode = [&](std::int32_t code, const CCodeParser& tags) {
        if (code == 11 && LoadServerKey(tags.GetCodeData(L"encrypt_key"), serverKey)) {
            haveServerKey = true;
            return TransferServerVerb::CodeDecision::Resend;
        }
        return TransferServerVerb::CodeDecision::Judge;
    };
    verb.errorType = ATTACHFILECOMPLETED_ERROR;
    verb.errorFunction = L"attachFileCompleted";
    verb.base = 60000;
    bool wait = false;
    verb.verbCodes = [&](std::int32_t code, const CCodeParser& tags, CTransferError& coded) {
        const std::wstring scriptTitle = m_manager->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR");
        const auto row = [&](const std::wstring& tail, const std::wstring& title, const std::wstring& message) {
            m_manager->WriteLog(LOG_LEVEL_BASIC, localPath + tail, 1);
            coded.SetErrorType(ATTACHFILECOMPLETED_ERROR);
            coded.SetTitle(title);
            coded.SetStatusCode(60000 + code);
            coded.SetErrorMessage(message);
        };
        switch (code) {
        case 2: row(L"\tcheck file info fail\tattachFileCompleted Failed\r\n", L"check file info fail", L"check file info fail"); return true;
        case 3:
            row(L"\tcheck file integrity fail\tattachFileCompleted Failed\r\n", L"check file integrity fail",
                L"check file integrity fail");
            return true;
        case 4:
            row(L"\tcheck decrypt file fail\tattachFileCompleted Failed\r\n", L"check decrypt file fail",
                L"check decrypt file fail");
            return true;
        case 5:
            row(L"\tcheck decompress file fail\tattachFileCompleted Failed\r\n", L"check decompress file fail",
                L"check decompress file fail");
            return true;
        case 7:
            m_manager->WriteLog(LOG_LEVEL_BASIC, localPath + L"\tattachFileCompleted Failed (ViaDownload Wait)\r\n", 1);
            wait = true;
            return true;
        case 8: row(L"\tattachFileCompleted Failed (ViaDownload Error)\r\n", scriptTitle, coded.GetResponse()); break;
        case 10: row(L"\tattachFileCompleted Failed (Not Found)\r\n", scriptTitle, coded.GetResponse()); break;
        case 11:
            row(tags.GetCodeData(L"encrypt_key").empty() ? L"\tattachFileCompleted Failed (Empty Key)\r\n"
                                                         : L"\tattachFileCompleted Failed (Key Error)\r\n",
                scriptTitle, coded.GetResponse());
            break;
        case 12: row(L"\tattachFileCompleted Failed (Create Key)\r\n", scriptTitle, coded.GetResponse()); break;
        default: return false;
        }
        coded.SetConfirm(false);
        return true;
    };
    verb.logName = L"attachFileCompleted";
    verb.httpLogHead = L"SendAttachFileCompleted\r\n\r\n";
    verb.lines.transport = [&](const std::wstring& lastUrl, const std::wstring& message) {
        return lastUrl + L"\t" + localPath + L"\t" + message + L"\tattachFileCompleted Failed\r\n";
    };
    verb.lines.httpFailure = [&](const std::wstring& lastUrl, std::int32_t status) {
        return L"attachFileCompleted\t" + lastUrl + L"\t" + localPath + L"\t HttpStatusCode : " +
               std::to_wstring(status) + L"Http error\r\n";
    };
    verb.lines.noCode = [&](const std::wstring&) {
        return L"attachFileCompleted\t" + localPath + L"\t Server script error\r\n";
    };
    verb.lines.serverError = [](std::int32_t) { return std::wstring(); };

    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    if (!reply.success) {
        error.SetFilePath(localPath);
        if (wait) {
            viaWait = true;
        } else {
            error.SetFilename(file->GetFileName());
            error.SetUniqueId(file->GetUniqueId());
        }
        return false;
    }
    const boost::posix_time::ptime started = file->GetStartTransferTime();
    file->SetTotalTransferTime(CTolvClock::LocalNow() - started);
    if (reply.tags) {
        file->SetCustomValue(reply.tags->GetCodeData(L"file_customvalue"));
        file->SetYelInfo(reply.tags->GetCodeData(L"yel_customvalue"));
    }
    file->SetTransferCompleted(true);
    m_manager->CallbackInsertFileInfoDB(file);
    m_manager->PushTransferCompletedId(file->GetUniqueId());
    m_manager->CallbackFileTransferCompleted(file);
    m_manager->PostTransferCompleted(true);
    return true;
}
