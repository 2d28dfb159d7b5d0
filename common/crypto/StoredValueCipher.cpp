#include "common/crypto/StoredValueCipher.h"

#include <algorithm>
#include <cstring>

#include <boost/locale/encoding_utf.hpp>

#include "common/crypto/Encryption.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

namespace {

constexpr std::size_t kIvOffsetFromEnd = 19;
constexpr auto kZeros = CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING;

// The digest of the hardware address interleaved with the per-record text:
// its first 32 characters are the key, the 16 that begin 19 before its end
// the IV.
CEncryption StoredValueCrypto(const std::string& perRecordText)
{
    CEncryption crypto;
    std::wstring mac = GetLocalMAC();
    mac.erase(std::remove(mac.begin(), mac.end(), L':'), mac.end());
    const std::string digest = crypto.SHA512(MixString(WideToUtf8(mac), perRecordText));
    if (digest.size() < AES_KEY_LENGTH || digest.size() < kIvOffsetFromEnd) {
        return crypto;  // the facade's digest text is always 90 characters
    }
    crypto.SetAESKey(reinterpret_cast<const unsigned char*>(digest.data()));
    crypto.SetAESIV(reinterpret_cast<const unsigned char*>(digest.data() + digest.size() - kIvOffsetFromEnd));
    return crypto;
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

// The bytes a well-formed Base64 text gives, or false: characters outside
// the alphabet, or any text that is not the exact encoding of its bytes.
bool DecodeExactBase64(const CEncryption& crypto, const std::string& text, std::string& bytes)
{
    bytes = crypto.StringDecryptBase64(text);
    return crypto.StringEncryptBase64(bytes) == text;
}

} // namespace

std::string EncryptStoredText(const std::string& perRecordText, const std::string& value)
{
    if (value.empty()) {
        return std::string();
    }
    const CEncryption crypto = StoredValueCrypto(perRecordText);
    return crypto.StringEncryptBase64(crypto.AESStringEncrypt(value, kZeros));
}

std::string DecryptStoredText(const std::string& perRecordText, const std::string& stored, bool& failed)
{
    failed = false;
    if (stored.empty()) {
        return std::string();
    }
    const CEncryption crypto = StoredValueCrypto(perRecordText);
    const std::string cipherText = crypto.StringDecryptBase64(stored);
    bool cipherFailed = false;
    std::string plain = cipherText.empty() ? std::string() : crypto.AESStringDecrypt(cipherText, kZeros, cipherFailed);
    // Only non-empty values are stored, so an empty result means the stored
    // form held no ciphertext. A value made under another key opens to bytes
    // that are not UTF-8 text (or hold a zero inside).
    if (plain.empty() || cipherFailed || plain.find('\0') != std::string::npos || !IsValidUtf8(plain)) {
        failed = true;
        return std::string();
    }
    return plain;
}

std::string EncryptStoredArray(const std::string& perRecordText, const unsigned char* bytes, std::size_t length)
{
    const CEncryption crypto = StoredValueCrypto(perRecordText);
    return crypto.AESStringEncrypt(crypto.StringEncryptBase64(bytes, length), kZeros);
}

void DecryptStoredArray(const std::string& perRecordText, const std::string& stored, unsigned char* buffer,
                        std::size_t length, bool& failed)
{
    failed = false;
    if (stored.empty()) {
        return;
    }
    const CEncryption crypto = StoredValueCrypto(perRecordText);
    bool cipherFailed = false;
    const std::string encoded = crypto.AESStringDecrypt(stored, kZeros, cipherFailed);
    std::string bytes;
    if (cipherFailed || !DecodeExactBase64(crypto, encoded, bytes) || bytes.size() != length) {
        failed = true;
        return;
    }
    std::memcpy(buffer, bytes.data(), length);
}
