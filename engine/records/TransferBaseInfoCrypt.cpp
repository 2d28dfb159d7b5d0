// Stored form of request values (see CTransferBaseInfo::EncryptText).
#include "engine/records/TransferBaseInfo.h"

#include <algorithm>

#include <boost/locale/encoding_utf.hpp>

#include "common/crypto/Encryption.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

namespace {

constexpr std::size_t kIvOffsetFromEnd = 19;

// The key and IV are derived anew for every call and never kept: the digest
// of the hardware address interleaved with the per-record text.
void SetStoredValueKey(CEncryption& crypto, const std::string& perRecordText)
{
    std::wstring mac = GetLocalMAC();
    mac.erase(std::remove(mac.begin(), mac.end(), L':'), mac.end());
    const std::string mixed = MixString(WideToUtf8(mac), perRecordText);
    const std::string digest = crypto.SHA512(mixed);
    if (digest.size() < CEncryption::AES_KEY_LENGTH || digest.size() < kIvOffsetFromEnd) {
        return;  // the facade's digest text is always 90 characters
    }
    crypto.SetAESKey(reinterpret_cast<const unsigned char*>(digest.data()));
    crypto.SetAESIV(
        reinterpret_cast<const unsigned char*>(digest.data() + digest.size() - kIvOffsetFromEnd));
}

// A strict check, unlike Utf8ToWide, which drops what does not convert.
bool IsValidUtf8(const std::string& text)
{
    try {
        boost::locale::conv::utf_to_utf<wchar_t>(text, boost::locale::conv::stop);
    } catch (const boost::locale::conv::conversion_error&) {
        return false;
    }
    return true;
}

}  // namespace

std::string CTransferBaseInfo::EncryptText(const std::string& perRecordText,
                                           const std::wstring& value)
{
    if (value.empty()) {
        return std::string();
    }
    CEncryption crypto;
    SetStoredValueKey(crypto, perRecordText);
    const std::string cipher =
        crypto.AESStringEncrypt(WideToUtf8(value), CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING);
    return crypto.StringEncryptBase64(cipher);
}

std::string CTransferBaseInfo::DecryptTextToString(const std::string& perRecordText,
                                                   const std::string& stored, bool& failed)
{
    failed = false;
    if (stored.empty()) {
        return std::string();
    }
    CEncryption crypto;
    SetStoredValueKey(crypto, perRecordText);
    const std::string cipherText = crypto.StringDecryptBase64(stored);
    bool cipherFailed = false;
    std::string plain =
        cipherText.empty() ? std::string()
                           : crypto.AESStringDecrypt(cipherText,
                                                     CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING,
                                                     cipherFailed);
    // Only the zero padding is removed; leading blanks belong to the value.
    // Only non-empty values are stored, so an empty result means the stored
    // form held no ciphertext. A value made under another key opens to bytes
    // that are not UTF-8 text (or hold a zero inside). Report these rather
    // than hand out garbage.
    if (plain.empty() || cipherFailed || plain.find('\0') != std::string::npos ||
        !IsValidUtf8(plain)) {
        failed = true;
        return std::string();
    }
    return plain;
}

std::string CTransferBaseInfo::DecryptTextToString(const std::string& perRecordText,
                                                   const std::string& stored)
{
    bool failed = false;
    return DecryptTextToString(perRecordText, stored, failed);
}

std::wstring CTransferBaseInfo::DecryptText(const std::string& perRecordText,
                                            const std::string& stored, bool& failed)
{
    return Utf8ToWide(DecryptTextToString(perRecordText, stored, failed));
}

std::wstring CTransferBaseInfo::DecryptText(const std::string& perRecordText,
                                            const std::string& stored)
{
    bool failed = false;
    return DecryptText(perRecordText, stored, failed);
}
