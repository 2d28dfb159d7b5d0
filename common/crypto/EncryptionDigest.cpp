#include "common/crypto/Encryption.h"
#include "common/crypto/StreamDigest.h"

#include <cstring>

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/base64.h>
#include <cryptopp/crc.h>
#include <cryptopp/files.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>
#include <cryptopp/sha.h>

using CryptoPP::HashFilter;
using CryptoPP::StringSink;
using CryptoPP::StringSource;

namespace {

// A line feed after every 72 characters when more follow, and one at the end.
template <class Hash> std::string DigestBrokenBase64(const std::string& text)
{
    Hash hash;
    std::string out;
    StringSource(text, true,
                 new HashFilter(hash, new CryptoPP::Base64Encoder(new StringSink(out), true,
                                                                  CEncryption::BASE64_LINE_LENGTH)));
    return out;
}

// Upper-case hex of the digest bytes in the library's order; for CRC-32 that
// is the least significant byte first.
template <class Hash> std::string DigestHexOfText(const std::string& text)
{
    Hash hash;
    std::string out;
    StringSource(reinterpret_cast<const CryptoPP::byte*>(text.c_str()), std::strlen(text.c_str()), true,
                 new HashFilter(hash, new CryptoPP::HexEncoder(new StringSink(out), true)));
    return out;
}

template <class Hash> std::string DigestHexOfFile(const std::string& path)
{
    Hash hash;
    std::string out;
    CryptoPP::FileSource(path.c_str(), true,
                         new HashFilter(hash, new CryptoPP::HexEncoder(new StringSink(out), true)), true);
    return out;
}

} // namespace

std::string CEncryption::SHA1(std::string text) const
{
    return DigestBrokenBase64<CryptoPP::SHA1>(text);
}

std::string CEncryption::SHA256(std::string text) const
{
    return DigestBrokenBase64<CryptoPP::SHA256>(text);
}

std::string CEncryption::SHA512(std::string text) const
{
    return DigestBrokenBase64<CryptoPP::SHA512>(text);
}

std::string CEncryption::MD5(std::string path) const
{
    return DigestHexOfFile<CryptoPP::Weak::MD5>(path);
}

std::wstring CEncryption::MD5(const std::wstring& path) const
{
    return ConvertString(MD5(ConvertString(path)));
}

std::string CEncryption::CRC32(std::string path) const
{
    return DigestHexOfFile<CryptoPP::CRC32>(path);
}

std::wstring CEncryption::CRC32(const std::wstring& path) const
{
    return ConvertString(CRC32(ConvertString(path)));
}

std::string CEncryption::MD5String(std::string text) const
{
    return DigestHexOfText<CryptoPP::Weak::MD5>(text);
}

std::wstring CEncryption::MD5String(const std::wstring& text) const
{
    return ConvertString(MD5String(ConvertString(text)));
}

std::string CEncryption::CRC32String(std::string text) const
{
    return DigestHexOfText<CryptoPP::CRC32>(text);
}

std::wstring CEncryption::CRC32String(const std::wstring& text) const
{
    return ConvertString(CRC32String(ConvertString(text)));
}

struct CStreamDigest::Hash {
    CryptoPP::CRC32 crc32;
    CryptoPP::Weak::MD5 md5;
    CryptoPP::SHA1 sha1;
    CryptoPP::SHA256 sha256;

    CryptoPP::HashTransformation& Of(Kind kind)
    {
        switch (kind) {
        case Kind::CRC32:
            return crc32;
        case Kind::MD5:
            return md5;
        case Kind::SHA256:
            return sha256;
        case Kind::SHA1:
        default:
            return sha1;
        }
    }
};

CStreamDigest::CStreamDigest(Kind kind) : m_kind(kind), m_hash(std::make_unique<Hash>()) {}

CStreamDigest::~CStreamDigest() = default;

void CStreamDigest::Update(const unsigned char* data, std::size_t length)
{
    m_hash->Of(m_kind).Update(data, length);
}

std::string CStreamDigest::Final()
{
    CryptoPP::HashTransformation& hash = m_hash->Of(m_kind);
    std::string digest(hash.DigestSize(), '\0');
    hash.Final(reinterpret_cast<CryptoPP::byte*>(&digest[0]));
    if (m_kind == Kind::CRC32) {
        // Crypto++ gives the CRC least significant byte first.
        std::uint32_t value = 0;
        for (std::size_t i = digest.size(); i-- > 0;)
            value = (value << 8) | static_cast<unsigned char>(digest[i]);
        return std::to_string(value);
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}
