#pragma once

#include "common/crypto/AesSizes.h"
#include <cstddef>
#include <cstdint>
#include <string>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/rsa.h>

// The single facade over Crypto++: AES-256-CBC with the object's key and IV,
// Base64, SHA/MD5/CRC-32 digests in text form, UTF-8 <-> wide conversion and
// the RSA operations. Every call builds its own library objects; only the key
// and the IV persist, so an object may be shared by threads that do not call
// the setters.
//
// Text forms: encrypted values, signatures and Base64 of raw data are
// single-line Base64; SHA digests and RSA key texts are Base64 with a line
// feed after every 72 characters and one at the end; MD5 and CRC-32 are
// upper-case hex.
class CTolvaneFile;

class CEncryption {
public:
    using BlockPaddingScheme = CryptoPP::BlockPaddingSchemeDef::BlockPaddingScheme;
    using AESEncryption = CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption;
    using AESDecryption = CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption;

    // Line length of the broken-line Base64 of digests and key texts.
    static constexpr unsigned BASE64_LINE_LENGTH = 72;

    // Key and IV all zero bytes.
    CEncryption();
    // The first 32 bytes of key and 16 of iv, taken raw. Shorter strings
    // leave the missing bytes zero.
    CEncryption(std::string key, std::string iv);
    // Copies 32 bytes from key and 16 from iv.
    CEncryption(const unsigned char* key, const unsigned char* iv);

    const unsigned char* GetAESKey() const { return m_key; }
    const unsigned char* GetAESIV() const { return m_iv; }
    void SetAESKey(const unsigned char* key);
    void SetAESIV(const unsigned char* iv);

    // WideToUtf8 and Utf8ToWide (common/util/TextConversion.h) under the
    // names the callers of this class use.
    static std::string ConvertString(const std::wstring& text);
    static std::wstring ConvertString(const std::string& text);

    // ---- Base64 (no key involved) ----
    std::string StringEncryptBase64(std::string data) const;
    std::string StringEncryptBase64(const unsigned char* data, std::size_t length) const;
    std::string StringDecryptBase64(std::string text) const;
    // Writes at most capacity decoded bytes into array; the rest is dropped.
    void ArrayDecryptBase64(std::string text, unsigned char* array, std::size_t capacity) const;

    // ---- AES-256-CBC ----
    // With a caller's cipher object. On failure the encryption returns what
    // was produced before it; the decryption returns an empty text and, in
    // the second form, sets failed to true (it never sets it to false).
    std::string StringEncryptBase64(std::string plain, AESEncryption& cipher,
                                    BlockPaddingScheme padding) const;
    std::string StringDecryptBase64(std::string text, AESDecryption& cipher,
                                    BlockPaddingScheme padding) const;
    std::string StringDecryptBase64(std::string text, AESDecryption& cipher, BlockPaddingScheme padding,
                                    bool& failed) const;

    std::string AESStringEncrypt(std::string plain, BlockPaddingScheme padding) const;
    std::wstring AESStringEncrypt(const std::wstring& plain, BlockPaddingScheme padding) const;
    // With zero padding the trailing zero bytes are removed; nothing else is.
    // A failed decryption (bad padding, wrong key, broken length) gives an
    // empty text; the forms with failed also set it to true.
    std::string AESStringDecrypt(std::string text, BlockPaddingScheme padding) const;
    std::string AESStringDecrypt(std::string text, BlockPaddingScheme padding, bool& failed) const;
    std::wstring AESStringDecrypt(const std::wstring& text, BlockPaddingScheme padding) const;
    std::wstring AESStringDecrypt(const std::wstring& text, BlockPaddingScheme padding, bool& failed) const;

    // Number of ciphertext bytes stored (at most capacity). Library errors
    // reach the caller.
    int AESStringEncryptToArray(std::string plain, unsigned char* array, std::size_t capacity,
                                BlockPaddingScheme padding) const;
    // No trimming. On failure prints "Caught exception: ..." to standard
    // output and returns an empty text (and sets failed in the second form).
    std::string AESArrayDecryptToString(const unsigned char* array, std::size_t length,
                                        BlockPaddingScheme padding) const;
    std::string AESArrayDecryptToString(const unsigned char* array, std::size_t length,
                                        BlockPaddingScheme padding, bool& failed) const;

    // Whole files, PKCS #7. False when the source does not exist; other
    // library errors (destination, reading, bad padding) reach the caller.
    bool AESFileEncrypt(std::string source, std::string destination) const;
    bool AESFileEncrypt(const std::wstring& source, const std::wstring& destination) const;
    bool AESFileDecrypt(std::string source, std::string destination) const;
    bool AESFileDecrypt(const std::wstring& source, const std::wstring& destination) const;
    // The same between two open files, from the source's position to its
    // end, in bounded steps; false (no throw) when a read, the padding or a
    // write fails.
    bool AESFileDecrypt(CTolvaneFile& source, CTolvaneFile& destination) const;
    // Same output as AESFileEncrypt with two bounded buffers. False when the
    // source cannot be opened, measured or fully read, or the destination
    // cannot be written.
    bool AESFileBufferEncrypt(std::string source, std::string destination) const;
    bool AESFileBufferEncrypt(const std::wstring& source, const std::wstring& destination) const;

    // ---- Digests ----
    // All bytes of the text, as broken-line Base64 (29, 45 and 90 characters).
    std::string SHA1(std::string text) const;
    std::string SHA256(std::string text) const;
    std::string SHA512(std::string text) const;
    // Whole file content as hex; open/read errors reach the caller.
    std::string MD5(std::string path) const;
    std::wstring MD5(const std::wstring& path) const;
    std::string CRC32(std::string path) const;
    std::wstring CRC32(const std::wstring& path) const;
    // The text up to its first zero byte, as hex.
    std::string MD5String(std::string text) const;
    std::wstring MD5String(const std::wstring& text) const;
    std::string CRC32String(std::string text) const;
    std::wstring CRC32String(const std::wstring& text) const;

    // ---- RSA ----
    // 2048-bit pair with exponent 17; true when both halves validate at
    // level 3. Library errors reach the caller.
    bool CreateRSAKey(CryptoPP::InvertibleRSAFunction& privateKey, CryptoPP::RSAFunction& publicKey) const;
    bool ValidateRSAPublicKey(const CryptoPP::RSAFunction& publicKey) const;
    bool ValidateRSAPrivateKey(const CryptoPP::InvertibleRSAFunction& privateKey) const;

    // DER (SubjectPublicKeyInfo / PKCS #8) as broken-line Base64.
    std::string RSAPublicKeyToString(const CryptoPP::RSAFunction& publicKey) const;
    std::string RSAPrivateKeyToString(const CryptoPP::InvertibleRSAFunction& privateKey) const;
    // Line breaks optional. A text that is not a key raises the library's error.
    CryptoPP::RSAFunction RSAPublicKeyFromString(std::string text) const;

    // Raw DER files; library errors reach the caller.
    void RSAPublicKeySave(std::string path, const CryptoPP::RSAFunction& publicKey) const;
    void RSAPrivateKeySave(std::string path, const CryptoPP::InvertibleRSAFunction& privateKey) const;
    void RSAPublicKeyLoad(std::string path, CryptoPP::RSAFunction& publicKey) const;
    void RSAPrivateKeyLoad(std::string path, CryptoPP::InvertibleRSAFunction& privateKey) const;

    // RSAES-OAEP, SHA-256 when useSHA256 else SHA-1 (digest and MGF1), empty
    // label; the text is cut into pieces of the largest plaintext per block
    // and the raw k-byte blocks are concatenated.
    std::string RSAStringEncrypt(std::string plain, CryptoPP::RSAFunction publicKey, bool useSHA256) const;
    std::string RSAStringEncrypt(const std::wstring& plain, CryptoPP::RSAFunction publicKey,
                                 bool useSHA256) const;
    std::string RSAByteKeyEncrypt(const unsigned char* key, CryptoPP::RSAFunction publicKey,
                                  bool useSHA256) const;
    std::string RSAByteIvEncrypt(const unsigned char* iv, CryptoPP::RSAFunction publicKey,
                                 bool useSHA256) const;

    // Decrypts block by block; on the first failing block sets failed to true
    // and returns what was decrypted before it. Never sets failed to false.
    std::string RSAStringDecrypt(std::string cipher, CryptoPP::InvertibleRSAFunction privateKey,
                                 bool useSHA256, bool& failed) const;
    std::wstring RSAStringDecrypt(const std::wstring& cipher, CryptoPP::InvertibleRSAFunction privateKey,
                                  bool useSHA256, bool& failed) const;
    // Copies at most length bytes of the plaintext into array.
    void RSAByteKeyDecrypt(std::string cipher, CryptoPP::InvertibleRSAFunction privateKey,
                           unsigned char* array, std::size_t length, bool useSHA256, bool& failed) const;

    // RSASSA-PSS with SHA-256 (MGF1-SHA-256, 32-byte random salt), as
    // single-line Base64; empty on failure.
    std::string RSAStringSign(std::string message, CryptoPP::InvertibleRSAFunction privateKey) const;
    std::wstring RSAStringSign(const std::wstring& message, CryptoPP::InvertibleRSAFunction privateKey) const;

private:
    unsigned char m_key[AES_KEY_LENGTH];
    unsigned char m_iv[AES_IV_LENGTH];
};
