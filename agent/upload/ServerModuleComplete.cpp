// getServerInfo with the transfer's meta key and IV, attachFileCompleted with
// the encrypted completion's key exchange and in-place decryption, and the
// choice of save names.
#include "agent/upload/TolvServerModule.h"

#include "agent/upload/KeyPrivateKeyManager.h"
#include "engine/config/TolvagentConfig.h"

#include "common/crypto/Encryption.h"
#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/http/TolvIntegrity.h"

#include <cryptopp/osrng.h>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Random text of Base64-alphabet characters from the system's random source
// (64 divides 256, so every character is equally likely).
std::string RandomBase64Text(std::size_t length)
{
    std::string bytes(length, '\0');
    CryptoPP::OS_GenerateRandomBlock(false, reinterpret_cast<CryptoPP::byte*>(&bytes[0]), length);
    for (char& c : bytes)
        c = kBase64Alphabet[static_cast<unsigned char>(c) % 64];
    return bytes;
}

void LogUploadError(const std::string& text)
{
    LogErrorLine("upload: " + text);
}

} // namespace

std::mutex CTolvServerModule::m_metaMutex;
std::map<std::wstring, std::shared_ptr<std::string>> CTolvServerModule::m_metaKeyList;
std::map<std::wstring, std::shared_ptr<std::string>> CTolvServerModule::m_metaIvList;
std::map<std::wstring, std::pair<std::string, std::string>> CTolvServerModule::m_metaByTransfer;

std::wstring CTolvServerModule::GetServerInfo()
{
    std::wstring reply = Element(L"file_code", m_fileCode) +
                         Element(L"file_max_post_size", std::to_wstring(m_clientMaxBodySize));
    const std::wstring transferId = GetValue(L"_transferId");
    const std::wstring peerKeyText = GetValue(L"_public");
    if (peerKeyText.empty())
        return reply;

    std::string metaKey, metaIv;
    {
        std::lock_guard<std::mutex> lock(m_metaMutex);
        auto found = m_metaByTransfer.find(transferId);
        if (found == m_metaByTransfer.end()) {
            try {
                found = m_metaByTransfer
                            .emplace(transferId, std::make_pair(RandomBase64Text(AES_KEY_LENGTH),
                                                                RandomBase64Text(AES_IV_LENGTH)))
                            .first;
            } catch (const std::exception& error) {
                Refuse(std::string("no random meta key: ") + error.what());
                return std::wstring();
            }
        }
        metaKey = found->second.first;
        metaIv = found->second.second;
        CEncryption cipher(metaKey, metaIv);
        const std::wstring encryptedId =
            cipher.AESStringEncrypt(transferId, CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING);
        m_metaKeyList[encryptedId] = std::make_shared<std::string>(metaKey);
        m_metaIvList[encryptedId] = std::make_shared<std::string>(metaIv);
    }
    CEncryption encryption;
    reply += Element(L"meta_key", Utf8ToWide(encryption.StringEncryptBase64(metaKey)));
    reply += Element(L"meta_iv", Utf8ToWide(encryption.StringEncryptBase64(metaIv)));
    const std::string uniqueId = CTolvagentConfig::Instance()->GetUniqueId();
    if (!uniqueId.empty())
        reply += Element(L"receiver_id", Utf8ToWide(uniqueId));
    try {
        CryptoPP::RSAFunction peerKey = encryption.RSAPublicKeyFromString(WideToUtf8(peerKeyText));
        return Utf8ToWide(
            encryption.StringEncryptBase64(encryption.RSAStringEncrypt(WideToUtf8(reply), peerKey, false)));
    } catch (const std::exception& error) {
        Refuse(std::string("\"_public\" of getServerInfo is no RSA public key: ") + error.what());
        return std::wstring();
    }
}

bool CTolvServerModule::RegularFileSize(const std::string& name, std::uint64_t& size) const
{
    struct stat status {};
    if (name.empty() || !ReceiveFolder().Status(name, status) || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

std::wstring CTolvServerModule::CompletionFailure(const std::wstring& code, const std::string& name,
                                                  std::uint64_t expected)
{
    m_fileCode = code;
    std::wstring reply =
        Element(L"file_code", m_fileCode) + Element(L"file_Path", GetValue(L"_new_filename"));
    std::uint64_t size = 0;
    if (!RegularFileSize(name, size))
        return reply + L"<exist_file>false</exist_file>\n";
    return reply + Element(L"file_size", std::to_wstring(size)) +
           Element(L"check_file_size", std::to_wstring(expected));
}

std::wstring CTolvServerModule::AttachFileCompleted()
{
    const std::uint64_t zero = 0;
    std::uint64_t plainSize = 0;
    eDuplicationFile policy = DUPLICATION_FILE_NUMBERING;
    if (!ReadUnsigned(L"_filesize", plainSize, &zero) || !ReadPolicy(policy))
        return std::wstring();
    const bool sizeGiven = !GetValue(L"_filesize").empty();
    const bool encrypt = IsOn(L"_encrypt");
    const bool emptyFolder = IsOn(L"_empty_folder");
    const bool disableIO = IsOn(L"_disableIO");
    const bool merge = IsOn(L"_merge");
    const bool dataFile = GetValue(L"_isfolder") == L"0" && plainSize != 0;
    std::uint64_t encryptedSize = 0;
    if (encrypt && !ReadUnsigned(L"_encryptFileSize", encryptedSize))
        return std::wstring();
    // A path outside the receive folder counts as a missing file: it is
    // never read, decrypted, moved or removed.
    std::string path;
    if (!ConfineName(GetValue(L"_filepath"), path))
        path.clear();

    bool decryptWithoutCheck = false;
    if (!sizeGiven || emptyFolder || disableIO || merge || policy == DUPLICATION_FILE_NOSEND) {
        if (merge) {
            if (!path.empty())
                ReceiveFolder().Remove(path);
            return Element(L"file_code", m_fileCode);
        }
        if (!(dataFile && !disableIO && policy != DUPLICATION_FILE_NOSEND))
            return Element(L"file_code", m_fileCode);
        decryptWithoutCheck = true;
    }
    if (!decryptWithoutCheck) {
        const std::uint64_t expected = encrypt ? encryptedSize : plainSize;
        std::uint64_t size = 0;
        if (!RegularFileSize(path, size) || size != expected) {
            LogUploadError("completed file " + LogExcerpt(WideToUtf8(GetValue(L"_filepath"))) +
                           " is missing or of the wrong size (" + std::to_string(size) + " bytes, expected " +
                           std::to_string(expected) + ")");
            return CompletionFailure(ReceiverCodeText(ReceiverCode::SizeDiffers), path, expected);
        }
        if (!dataFile)
            return Element(L"file_code", m_fileCode);
    }

    if (encrypt) {
        const std::wstring fileId = GetValue(L"_fileId");
        const std::wstring keyText = GetValue(L"_k");
        const std::wstring ivText = GetValue(L"_i");
        std::shared_ptr<CKeyPrivateKeyManager> keys = CKeyPrivateKeyManager::Instance();
        CEncryption encryption;
        CryptoPP::InvertibleRSAFunction privateKey = keys->GetKeyPrivateKey(fileId);
        if (!encryption.ValidateRSAPrivateKey(privateKey) || keyText.empty() || ivText.empty()) {
            m_fileCode = ReceiverCodeText(ReceiverCode::NewKeyPair);
            CryptoPP::InvertibleRSAFunction newPrivate;
            CryptoPP::RSAFunction newPublic;
            bool made = false;
            try {
                made = encryption.CreateRSAKey(newPrivate, newPublic);
            } catch (const std::exception& error) {
                LogUploadError(std::string("no key pair for an encrypted completion: ") + error.what());
            }
            if (!made) {
                m_fileCode = ReceiverCodeText(ReceiverCode::NoKeyPair);
                return Element(L"file_code", m_fileCode);
            }
            keys->PushKeyPrivateKey(fileId, newPrivate);
            return Element(L"file_code", m_fileCode) +
                   Element(L"encrypt_key", Utf8ToWide(encryption.RSAPublicKeyToString(newPublic)));
        }
        const std::wstring decryptError =
            Element(L"file_code", ReceiverCodeText(ReceiverCode::DecryptFailed)) +
            Element(L"file_Path", GetValue(L"_new_filename")) + L"<decrypt>error</decrypt>\n";
        bool failed = false;
        const std::string key = encryption.RSAStringDecrypt(
            encryption.StringDecryptBase64(WideToUtf8(keyText)), privateKey, false, failed);
        const std::string iv = encryption.RSAStringDecrypt(encryption.StringDecryptBase64(WideToUtf8(ivText)),
                                                           privateKey, false, failed);
        if (failed || key.size() != AES_KEY_LENGTH || iv.size() != AES_IV_LENGTH) {
            m_fileCode = ReceiverCodeText(ReceiverCode::DecryptFailed);
            LogUploadError("file key of an encrypted completion does not decrypt");
            return decryptError;
        }
        SetEncryptKey(reinterpret_cast<const unsigned char*>(key.data()));
        SetEncryptIV(reinterpret_cast<const unsigned char*>(iv.data()));
        if (!DecryptUploadFile(path, true)) {
            m_fileCode = ReceiverCodeText(ReceiverCode::DecryptFailed);
            return decryptError;
        }
        keys->EraseKeyPrivateKey(fileId);
    }

    if (sizeGiven && !emptyFolder) {
        std::uint64_t size = 0;
        if (!RegularFileSize(path, size) || size != plainSize) {
            LogUploadError("completed file " + LoggedPath(path) + " has the wrong size after decryption");
            m_fileCode = ReceiverCodeText(ReceiverCode::DecryptFailed);
            std::wstring reply =
                Element(L"file_code", m_fileCode) + Element(L"file_Path", GetValue(L"_new_filename"));
            if (!RegularFileSize(path, size))
                return reply + L"<exist_file>false</exist_file>\n";
            return reply + Element(L"file_size", std::to_wstring(size)) +
                   Element(L"check_file_size", GetValue(L"_filesize"));
        }
    }

    const std::wstring crc32 = GetValue(L"_integrity_crc32");
    const std::wstring md5 = GetValue(L"_integrity_md5");
    if (!crc32.empty() || !md5.empty()) {
        CTolvIntegrity integrity(ReceiveFolder(), path);
        const std::wstring computed = path.empty()     ? std::wstring()
                                      : !crc32.empty() ? integrity.GetCRC32(0, 0, kDigestBlock)
                                                       : integrity.GetMD5(0, 0, kDigestBlock);
        if (computed != (!crc32.empty() ? crc32 : md5)) {
            m_fileCode = ReceiverCodeText(ReceiverCode::DigestDiffers);
            LogUploadError("digest of completed file " + LoggedPath(path) + " differs");
        }
    }
    return Element(L"file_code", m_fileCode);
}

bool CTolvServerModule::DecryptUploadFile(const std::string& name, bool removeTemporary)
{
    const CFolderHandle& receive = ReceiveFolder();
    if (name.empty() || !receive.Exists(name))
        return false;
    const std::string temporary = name + ".tlven";
    CTolvaneFile plain;
    {
        std::lock_guard<std::mutex> lock(m_existFileMutex);
        if (!receive.Rename(name, temporary)) {
            LogUploadError(LoggedPath(name) + " cannot be moved aside for decryption");
            return false;
        }
        // The save name stays taken while the plaintext is written.
        receive.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC, plain);
    }
    CTolvaneFileCloser closePlain(plain);
    CTolvaneFile sealed;
    receive.OpenFile(temporary, O_RDONLY, sealed);
    CTolvaneFileCloser closeSealed(sealed);
    const bool decrypted = plain.IsOpen() && sealed.IsOpen() &&
                           CEncryption(m_encryptKey, m_encryptIV).AESFileDecrypt(sealed, plain);
    if (!decrypted) {
        LogUploadError(LoggedPath(name) + " does not decrypt");
        // The received file stays as it came: no half plaintext is left.
        std::lock_guard<std::mutex> lock(m_existFileMutex);
        receive.Remove(name);
        if (!receive.Rename(temporary, name))
            LogUploadError(LoggedPath(temporary) + " could not take its name back");
        return false;
    }
    if (removeTemporary && !receive.Remove(temporary)) {
        LogUploadError(LoggedPath(temporary) + " could not be removed");
        return false;
    }
    return true;
}

std::wstring CTolvServerModule::RenameFile(const std::wstring& folder, const std::wstring& name, bool zipped,
                                           eDuplicationFile policy, bool skipNumbering)
{
    std::wstring result = name;
    if (zipped) {
        const std::wstring::size_type dot = result.rfind(L'.');
        result = (dot == std::wstring::npos ? result : result.substr(0, dot)) + L".zip";
    }
    if (policy != DUPLICATION_FILE_NUMBERING || skipNumbering || result.empty())
        return result;
    // 1: something has the name, 0: nothing, -1: cannot be told.
    std::string folderName;
    const bool inReceiveFolder = ConfineName(folder, folderName);
    auto taken = [&](const std::wstring& name) {
        if (!inReceiveFolder)
            return -1;
        const std::string entry = folderName.empty() ? WideToUtf8(name) : folderName + "/" + WideToUtf8(name);
        if (ReceiveFolder().Exists(entry))
            return 1;
        return errno == 0 ? 0 : -1;
    };
    if (taken(result) != 1)
        return result;
    const std::wstring::size_type dot = result.rfind(L'.');
    const std::wstring stem = dot == std::wstring::npos ? result : result.substr(0, dot);
    const std::wstring extension = dot == std::wstring::npos ? std::wstring() : result.substr(dot);
    for (std::uint64_t n = 1;; ++n) {
        const std::wstring candidate = stem + L"(" + std::to_wstring(n) + L")" + extension;
        const int state = taken(candidate);
        if (state < 0)
            return result;
        if (state == 0)
            return candidate;
    }
}
