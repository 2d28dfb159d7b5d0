#pragma once

// The test server's crypto and digests, made with OpenSSL (and a CRC-32 of
// its own) so that the client's crypto facade is checked against an
// independent implementation.

#include <cstdint>
#include <memory>
#include <string>

namespace tolv::testserver {

std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);
std::string FromHex(const std::string& hex);
std::string AesCbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv);
// Empty when the key or the padding does not fit.
std::string AesCbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv);
// Empty when the key does not load.
std::string RsaOaepSha1Encrypt(const std::string& plain, const std::string& publicKeyDer,
                               bool spoilLastBlock);

// A 2048-bit RSA key pair of the server's own.
class ServerKeyPair {
public:
    ServerKeyPair();
    ~ServerKeyPair();
    ServerKeyPair(const ServerKeyPair&) = delete;
    ServerKeyPair& operator=(const ServerKeyPair&) = delete;

    bool valid() const { return key_ != nullptr; }
    // Base64 of the DER SubjectPublicKeyInfo, on one line.
    std::string PublicText() const;
    // RSA-OAEP (SHA-1) blocks decrypted one by one and joined; false when one
    // does not decrypt.
    bool Decrypt(const std::string& cipher, std::string& plain) const;

private:
    struct Key;
    std::unique_ptr<Key> key_;
};

enum class DigestKind { Crc32, Md5, Sha1, Sha256 };

// The digest of length bytes of the file from offset: CRC-32 as unsigned
// decimal, the others as lower-case hex. Empty when the file is shorter or
// does not open.
std::string FileDigest(const std::string& path, DigestKind kind, std::uint64_t offset, std::uint64_t length);

// Writes the AES-256-CBC (PKCS#7) decryption of the first cipherLength bytes
// of `from` to `to`; false when a file does not open or the padding is wrong.
bool DecryptFile(const std::string& from, std::uint64_t cipherLength, const std::string& to,
                 const std::string& key, const std::string& iv, std::uint64_t& plainLength);
// Writes the AES-256-CBC (PKCS#7) encryption of the whole of `from` to `to`.
bool EncryptFile(const std::string& from, const std::string& to, const std::string& key,
                 const std::string& iv, std::uint64_t& cipherLength);

} // namespace tolv::testserver
