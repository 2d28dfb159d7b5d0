#include "common/crypto/Encryption.h"

#include "common/crypto/CryptoFailureLog.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <cryptopp/base64.h>
#include <cryptopp/files.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/sha.h>

using CryptoPP::AutoSeededRandomPool;
using CryptoPP::InvertibleRSAFunction;
using CryptoPP::RSAFunction;

namespace {

constexpr unsigned RSA_KEY_BITS = 2048;
constexpr unsigned VALIDATION_LEVEL = 3;

template <class Key> std::string KeyToBrokenBase64(const Key& key)
{
    std::string out;
    CryptoPP::Base64Encoder encoder(new CryptoPP::StringSink(out), true, CEncryption::BASE64_LINE_LENGTH);
    key.DEREncode(encoder);
    encoder.MessageEnd();
    return out;
}

template <class Hash> std::string EncryptPieces(const std::string& plain, const RSAFunction& key)
{
    std::string out;
    try {
        AutoSeededRandomPool rng;
        typename CryptoPP::RSAES<CryptoPP::OAEP<Hash>>::Encryptor encryptor(key);
        const std::size_t piece = encryptor.FixedMaxPlaintextLength();
        const std::size_t block = encryptor.FixedCiphertextLength();
        if (plain.empty() || piece < 1)
            return out;
        std::vector<CryptoPP::byte> buffer(block);
        for (std::size_t offset = 0; offset < plain.size(); offset += piece) {
            const std::size_t length = std::min(piece, plain.size() - offset);
            encryptor.Encrypt(rng, reinterpret_cast<const CryptoPP::byte*>(plain.data()) + offset, length,
                              buffer.data());
            out.append(reinterpret_cast<const char*>(buffer.data()), block);
        }
    } catch (const CryptoPP::Exception& e) {
        // The blocks produced before the failure are the answer.
        LogCryptoFailure("RSA encryption", e);
    }
    return out;
}

template <class Hash>
std::string DecryptPieces(const std::string& cipher, const InvertibleRSAFunction& key, bool& failed)
{
    std::string out;
    if (cipher.empty())
        return out;
    try {
        AutoSeededRandomPool rng;
        typename CryptoPP::RSAES<CryptoPP::OAEP<Hash>>::Decryptor decryptor(key);
        const std::size_t block = decryptor.FixedCiphertextLength();
        if (block == 0) {
            failed = true;
            return out;
        }
        std::vector<CryptoPP::byte> buffer(decryptor.FixedMaxPlaintextLength());
        for (std::size_t offset = 0; offset < cipher.size(); offset += block) {
            if (cipher.size() - offset < block) {
                failed = true;
                break;
            }
            const CryptoPP::DecodingResult result = decryptor.Decrypt(
                rng, reinterpret_cast<const CryptoPP::byte*>(cipher.data()) + offset, block, buffer.data());
            if (!result.isValidCoding) {
                failed = true;
                break;
            }
            out.append(reinterpret_cast<const char*>(buffer.data()), result.messageLength);
        }
    } catch (const CryptoPP::Exception&) {
        failed = true;
    }
    return out;
}

} // namespace

bool CEncryption::CreateRSAKey(InvertibleRSAFunction& privateKey, RSAFunction& publicKey) const
{
    AutoSeededRandomPool rng;
    privateKey.Initialize(rng, RSA_KEY_BITS);
    publicKey.Initialize(privateKey.GetModulus(), privateKey.GetPublicExponent());
    return privateKey.Validate(rng, VALIDATION_LEVEL) && publicKey.Validate(rng, VALIDATION_LEVEL);
}

bool CEncryption::ValidateRSAPublicKey(const RSAFunction& publicKey) const
{
    try {
        AutoSeededRandomPool rng;
        return publicKey.Validate(rng, VALIDATION_LEVEL);
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

bool CEncryption::ValidateRSAPrivateKey(const InvertibleRSAFunction& privateKey) const
{
    try {
        AutoSeededRandomPool rng;
        return privateKey.Validate(rng, VALIDATION_LEVEL);
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

std::string CEncryption::RSAPublicKeyToString(const RSAFunction& publicKey) const
{
    return KeyToBrokenBase64(publicKey);
}

std::string CEncryption::RSAPrivateKeyToString(const InvertibleRSAFunction& privateKey) const
{
    return KeyToBrokenBase64(privateKey);
}

RSAFunction CEncryption::RSAPublicKeyFromString(std::string text) const
{
    CryptoPP::StringSource source(text, true, new CryptoPP::Base64Decoder);
    RSAFunction key;
    key.BERDecode(source);
    return key;
}

void CEncryption::RSAPublicKeySave(std::string path, const RSAFunction& publicKey) const
{
    CryptoPP::FileSink file(path.c_str(), true);
    publicKey.DEREncode(file);
    file.MessageEnd();
}

void CEncryption::RSAPrivateKeySave(std::string path, const InvertibleRSAFunction& privateKey) const
{
    CryptoPP::FileSink file(path.c_str(), true);
    privateKey.DEREncode(file);
    file.MessageEnd();
}

void CEncryption::RSAPublicKeyLoad(std::string path, RSAFunction& publicKey) const
{
    CryptoPP::FileSource file(path.c_str(), true, nullptr, true);
    publicKey.BERDecode(file);
}

void CEncryption::RSAPrivateKeyLoad(std::string path, InvertibleRSAFunction& privateKey) const
{
    CryptoPP::FileSource file(path.c_str(), true, nullptr, true);
    privateKey.BERDecode(file);
}

std::string CEncryption::RSAStringEncrypt(std::string plain, RSAFunction publicKey, bool useSHA256) const
{
    return useSHA256 ? EncryptPieces<CryptoPP::SHA256>(plain, publicKey)
                     : EncryptPieces<CryptoPP::SHA1>(plain, publicKey);
}

std::string CEncryption::RSAStringEncrypt(const std::wstring& plain, RSAFunction publicKey,
                                          bool useSHA256) const
{
    return RSAStringEncrypt(ConvertString(plain), std::move(publicKey), useSHA256);
}

std::string CEncryption::RSAByteKeyEncrypt(const unsigned char* key, RSAFunction publicKey,
                                           bool useSHA256) const
{
    return RSAStringEncrypt(std::string(reinterpret_cast<const char*>(key), AES_KEY_LENGTH),
                            std::move(publicKey), useSHA256);
}

std::string CEncryption::RSAByteIvEncrypt(const unsigned char* iv, RSAFunction publicKey,
                                          bool useSHA256) const
{
    return RSAStringEncrypt(std::string(reinterpret_cast<const char*>(iv), AES_IV_LENGTH),
                            std::move(publicKey), useSHA256);
}

std::string CEncryption::RSAStringDecrypt(std::string cipher, InvertibleRSAFunction privateKey,
                                          bool useSHA256, bool& failed) const
{
    return useSHA256 ? DecryptPieces<CryptoPP::SHA256>(cipher, privateKey, failed)
                     : DecryptPieces<CryptoPP::SHA1>(cipher, privateKey, failed);
}

std::wstring CEncryption::RSAStringDecrypt(const std::wstring& cipher, InvertibleRSAFunction privateKey,
                                           bool useSHA256, bool& failed) const
{
    return ConvertString(RSAStringDecrypt(ConvertString(cipher), std::move(privateKey), useSHA256, failed));
}

void CEncryption::RSAByteKeyDecrypt(std::string cipher, InvertibleRSAFunction privateKey,
                                    unsigned char* array, std::size_t length, bool useSHA256,
                                    bool& failed) const
{
    const std::string plain = RSAStringDecrypt(std::move(cipher), std::move(privateKey), useSHA256, failed);
    std::memcpy(array, plain.data(), std::min(length, plain.size()));
}

std::string CEncryption::RSAStringSign(std::string message, InvertibleRSAFunction privateKey) const
{
    try {
        AutoSeededRandomPool rng;
        CryptoPP::RSASS<CryptoPP::PSS, CryptoPP::SHA256>::Signer signer(privateKey);
        std::vector<CryptoPP::byte> signature(signer.MaxSignatureLength());
        const std::size_t length = signer.SignMessage(
            rng, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(), signature.data());
        return StringEncryptBase64(signature.data(), length);
    } catch (const CryptoPP::Exception&) {
        return std::string();
    }
}

std::wstring CEncryption::RSAStringSign(const std::wstring& message, InvertibleRSAFunction privateKey) const
{
    return ConvertString(RSAStringSign(ConvertString(message), std::move(privateKey)));
}
