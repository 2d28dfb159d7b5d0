#pragma once

// A CRC-32, MD5, SHA-1 or SHA-256 digest of bytes handed over piece by piece, for
// data too large to hold at once (file ranges). Crypto++ stays in
// EncryptionDigest.cpp.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class CStreamDigest {
public:
    enum class Kind { CRC32, MD5, SHA1, SHA256 };

    explicit CStreamDigest(Kind kind);
    ~CStreamDigest();
    CStreamDigest(const CStreamDigest&) = delete;
    CStreamDigest& operator=(const CStreamDigest&) = delete;

    void Update(const unsigned char* data, std::size_t length);
    // CRC-32: the value as unsigned decimal ("0" for no bytes); the others:
    // lower-case hex, two digits per byte. The digest starts over.
    std::string Final();

private:
    struct Hash;
    Kind m_kind;
    std::unique_ptr<Hash> m_hash;
};
