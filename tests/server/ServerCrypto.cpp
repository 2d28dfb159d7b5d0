// The ciphers of the /crypt routes, made with OpenSSL so that the client's
// own crypto facade is checked against an independent implementation.
#include "tests/server/ServerBehaviour.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace tolv::testserver {

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

} // namespace

std::string Base64Encode(const std::string& bytes)
{
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string Base64Decode(const std::string& text)
{
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ')
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                 reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (length < 0)
        return std::string();
    std::size_t padding = clean.size() >= 2 && clean[clean.size() - 2] == '=' ? 2 : clean.back() == '=' ? 1 : 0;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string AesCbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv)
{
    if (key.size() != 32 || iv.size() != 16)
        return std::string();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    std::string out(plain.size() + 32, '\0');
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(&out[written]), &last) != 1)
        return std::string();
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

std::string RsaOaepSha1Encrypt(const std::string& plain, const std::string& publicKeyDer, bool spoilLastBlock)
{
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(publicKeyDer.data());
    std::unique_ptr<EVP_PKEY, KeyFree> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicKeyDer.size())));
    if (!key)
        return std::string();
    const std::size_t blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    const std::size_t pieceSize = blockSize - 2 * 20 - 2;  // OAEP with SHA-1
    std::string out;
    for (std::size_t start = 0; start < plain.size() || start == 0; start += pieceSize) {
        std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key.get(), nullptr));
        if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1)
            return std::string();
        std::string piece = plain.substr(start, pieceSize);
        std::size_t length = blockSize;
        std::string block(blockSize, '\0');
        if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(&block[0]), &length,
                             reinterpret_cast<const unsigned char*>(piece.data()), piece.size()) != 1)
            return std::string();
        out += block.substr(0, length);
        if (plain.empty())
            break;
    }
    if (spoilLastBlock && !out.empty())
        out[out.size() - blockSize / 2] ^= 0x5a;
    return out;
}

} // namespace tolv::testserver
