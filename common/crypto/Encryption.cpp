#include "common/crypto/Encryption.h"

#include "common/crypto/CryptoFailureLog.h"
#include "common/util/TextConversion.h"

#include <algorithm>
#include <cstring>

#include <cryptopp/base64.h>

using CryptoPP::Base64Decoder;
using CryptoPP::Base64Encoder;
using CryptoPP::StreamTransformationFilter;
using CryptoPP::StringSink;
using CryptoPP::StringSource;

namespace {

std::string EncodeSingleLine(const unsigned char* data, std::size_t length)
{
    std::string out;
    StringSource(data, length, true, new Base64Encoder(new StringSink(out), false));
    return out;
}

std::string DecodeBase64(const std::string& text)
{
    std::string out;
    StringSource(text, true, new Base64Decoder(new StringSink(out)));
    return out;
}

// Zero padding is not removed by the library. Only the trailing zero bytes
// are the padding; anything in front of them, leading spaces included, is the
// value as it was stored.
void TrimZeroPadding(std::string& plain)
{
    const std::size_t end = plain.find_last_not_of('\0');
    plain.erase(end == std::string::npos ? 0 : end + 1);
}

// Decrypts raw ciphertext; false (and no partial text) when the library
// rejects it.
bool Decrypt(const std::string& cipherBytes, CEncryption::AESDecryption& cipher,
             CEncryption::BlockPaddingScheme padding, std::string& plain)
{
    try {
        std::string out;
        StringSource(cipherBytes, true, new StreamTransformationFilter(cipher, new StringSink(out), padding));
        plain.swap(out);
        return true;
    } catch (const CryptoPP::Exception&) {
        plain.clear();
        return false;
    }
}

} // namespace

CEncryption::CEncryption()
{
    std::memset(m_key, 0, sizeof m_key);
    std::memset(m_iv, 0, sizeof m_iv);
}

CEncryption::CEncryption(std::string key, std::string iv) : CEncryption()
{
    std::memcpy(m_key, key.data(), std::min(key.size(), sizeof m_key));
    std::memcpy(m_iv, iv.data(), std::min(iv.size(), sizeof m_iv));
}

CEncryption::CEncryption(const unsigned char* key, const unsigned char* iv)
{
    std::memcpy(m_key, key, sizeof m_key);
    std::memcpy(m_iv, iv, sizeof m_iv);
}

void CEncryption::SetAESKey(const unsigned char* key)
{
    std::memcpy(m_key, key, sizeof m_key);
}

void CEncryption::SetAESIV(const unsigned char* iv)
{
    std::memcpy(m_iv, iv, sizeof m_iv);
}

std::string CEncryption::ConvertString(const std::wstring& text)
{
    return WideToUtf8(text);
}

std::wstring CEncryption::ConvertString(const std::string& text)
{
    return Utf8ToWide(text);
}

// ---- Base64 ----

std::string CEncryption::StringEncryptBase64(std::string data) const
{
    return EncodeSingleLine(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string CEncryption::StringEncryptBase64(const unsigned char* data, std::size_t length) const
{
    return EncodeSingleLine(data, length);
}

std::string CEncryption::StringDecryptBase64(std::string text) const
{
    return DecodeBase64(text);
}

void CEncryption::ArrayDecryptBase64(std::string text, unsigned char* array, std::size_t capacity) const
{
    const std::string bytes = DecodeBase64(text);
    std::memcpy(array, bytes.data(), std::min(bytes.size(), capacity));
}

// ---- AES with a caller's cipher ----

std::string CEncryption::StringEncryptBase64(std::string plain, AESEncryption& cipher,
                                             BlockPaddingScheme padding) const
{
    std::string out;
    try {
        StringSource(
            plain, true,
            new StreamTransformationFilter(cipher, new Base64Encoder(new StringSink(out), false), padding));
    } catch (const CryptoPP::Exception& e) {
        // The text produced before the failure is the answer.
        LogCryptoFailure("AES encryption", e);
    }
    return out;
}

std::string CEncryption::StringDecryptBase64(std::string text, AESDecryption& cipher,
                                             BlockPaddingScheme padding) const
{
    bool failed = false;
    return StringDecryptBase64(std::move(text), cipher, padding, failed);
}

std::string CEncryption::StringDecryptBase64(std::string text, AESDecryption& cipher,
                                             BlockPaddingScheme padding, bool& failed) const
{
    std::string plain;
    if (!Decrypt(DecodeBase64(text), cipher, padding, plain)) {
        failed = true;
        return std::string();
    }
    if (padding == CryptoPP::BlockPaddingSchemeDef::ZEROS_PADDING)
        TrimZeroPadding(plain);
    return plain;
}

// ---- AES with the object's key and IV ----

std::string CEncryption::AESStringEncrypt(std::string plain, BlockPaddingScheme padding) const
{
    AESEncryption cipher(m_key, sizeof m_key, m_iv);
    return StringEncryptBase64(std::move(plain), cipher, padding);
}

std::wstring CEncryption::AESStringEncrypt(const std::wstring& plain, BlockPaddingScheme padding) const
{
    return ConvertString(AESStringEncrypt(ConvertString(plain), padding));
}

std::string CEncryption::AESStringDecrypt(std::string text, BlockPaddingScheme padding) const
{
    bool failed = false;
    return AESStringDecrypt(std::move(text), padding, failed);
}

std::string CEncryption::AESStringDecrypt(std::string text, BlockPaddingScheme padding, bool& failed) const
{
    AESDecryption cipher(m_key, sizeof m_key, m_iv);
    return StringDecryptBase64(std::move(text), cipher, padding, failed);
}

std::wstring CEncryption::AESStringDecrypt(const std::wstring& text, BlockPaddingScheme padding) const
{
    bool failed = false;
    return AESStringDecrypt(text, padding, failed);
}

std::wstring CEncryption::AESStringDecrypt(const std::wstring& text, BlockPaddingScheme padding,
                                           bool& failed) const
{
    return ConvertString(AESStringDecrypt(ConvertString(text), padding, failed));
}

int CEncryption::AESStringEncryptToArray(std::string plain, unsigned char* array, std::size_t capacity,
                                         BlockPaddingScheme padding) const
{
    AESEncryption cipher(m_key, sizeof m_key, m_iv);
    std::string out;
    StringSource(plain, true, new StreamTransformationFilter(cipher, new StringSink(out), padding));
    const std::size_t stored = std::min(out.size(), capacity);
    std::memcpy(array, out.data(), stored);
    return static_cast<int>(stored);
}

std::string CEncryption::AESArrayDecryptToString(const unsigned char* array, std::size_t length,
                                                 BlockPaddingScheme padding) const
{
    bool failed = false;
    return AESArrayDecryptToString(array, length, padding, failed);
}

std::string CEncryption::AESArrayDecryptToString(const unsigned char* array, std::size_t length,
                                                 BlockPaddingScheme padding, bool& failed) const
{
    AESDecryption cipher(m_key, sizeof m_key, m_iv);
    std::string out;
    try {
        StringSource(array, length, true,
                     new StreamTransformationFilter(cipher, new StringSink(out), padding));
    } catch (const CryptoPP::Exception& e) {
        LogCryptoFailure("AES decryption", e);
        failed = true;
        return std::string();
    }
    return out;
}
