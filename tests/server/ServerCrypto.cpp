// The test server's ciphers and digests (see ServerCrypto.h).
#include "tests/server/ServerCrypto.h"

#include "tests/server/UploadRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <vector>

namespace tolv::testserver {

namespace {

// The four deleters here let unique_ptr own OpenSSL objects, so the many early returns below need
// no cleanup of their own.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A read-only descriptor, closed with the object.
class ReadOnlyFile {
public:
    // A failed open is not reported here; callers ask open() first. O_CLOEXEC keeps the descriptor
    // out of programs the process starts.
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool open() const { return fd_ >= 0; }
    // Up to size bytes at offset; -1 on an error.
    ssize_t ReadAt(char* data, std::size_t size, std::uint64_t offset) const
    {
        // Works from the given offset and leaves no file position behind. It may return fewer
        // bytes than asked, and 0 at the end of the file, so callers advance by the result.
        return ::pread(fd_, data, size, static_cast<off_t>(offset));
    }

private:
    int fd_;
};

// The byte table of the reflected CRC-32 known from zip files. It is built on the first call, and
// the language makes that safe when several threads arrive together.
const std::array<std::uint32_t, 256>& Crc32Table()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Each round shifts out one bit and folds in the polynomial when that bit was set. For
            // 128, seven plain shifts leave 1 and the eighth round gives 0xEDB88320.
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[i] = c;
        }
        return values;
    }();
    return table;
}

constexpr std::size_t kFilePiece = 1 << 20;

} // namespace

// Failure and an empty plain text both come back as an empty string, so a caller cannot tell them
// apart.
std::string AesCbcDecrypt(const std::string& cipher, const std::string& key, const std::string& iv)
{
    // OpenSSL takes no lengths for key and IV and would read 32 and 16 bytes whatever the strings
    // hold.
    if (key.size() != 32 || iv.size() != 16 || cipher.empty())
        return std::string();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // OpenSSL may ask for a block of room beyond the input while decrypting.
    std::string out(cipher.size() + 16, '\0');
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(&out[written]), &last) != 1)
        return std::string();
    // The update holds back the last block until the final call has checked and removed its
    // padding. For 20 bytes of text in 32 bytes of cipher, written is 16 and last is 4.
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

struct ServerKeyPair::Key {
    std::unique_ptr<EVP_PKEY, KeyFree> pkey;
};

// Makes a fresh 2048-bit RSA pair. If a step fails key_ stays null, and then PublicText returns an
// empty string and Decrypt returns false.
ServerKeyPair::ServerKeyPair()
{
    std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    EVP_PKEY* made = nullptr;
    if (context && EVP_PKEY_keygen_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) == 1 &&
        EVP_PKEY_keygen(context.get(), &made) == 1)
        key_ = std::make_unique<Key>(Key{std::unique_ptr<EVP_PKEY, KeyFree>(made)});
}

// Defaulted here, where Key is a complete type and can be destroyed.
ServerKeyPair::~ServerKeyPair() = default;

std::string ServerKeyPair::PublicText() const
{
    if (!key_)
        return std::string();
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the DER buffer itself; it is copied into a
    // string and then freed with OPENSSL_free. The result is the public key as Base64 on a single
    // line.
    const int length = i2d_PUBKEY(key_->pkey.get(), &der);
    if (length <= 0)
        return std::string();
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return Base64Encode(bytes);
}

// Undoes block by block what RsaOaepSha1Encrypt joins together. If a later block fails, plain
// keeps the text of the earlier ones, so it counts only when the result is true.
bool ServerKeyPair::Decrypt(const std::string& cipher, std::string& plain) const
{
    if (!key_)
        return false;
    const std::size_t blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key_->pkey.get()));
    // With the 2048-bit key a block is 256 bytes: 512 bytes are two blocks, while 300 are refused
    // before any decryption.
    if (cipher.empty() || cipher.size() % blockSize != 0)
        return false;
    plain.clear();
    for (std::size_t start = 0; start < cipher.size(); start += blockSize) {
        std::unique_ptr<EVP_PKEY_CTX, KeyContextFree> context(EVP_PKEY_CTX_new(key_->pkey.get(), nullptr));
        std::string block(blockSize, '\0');
        // Goes in as the room available and comes back as the length of the text, so it has to be
        // set anew for each block.
        std::size_t length = blockSize;
        if (!context || EVP_PKEY_decrypt_init(context.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1 ||
            EVP_PKEY_decrypt(context.get(), reinterpret_cast<unsigned char*>(&block[0]), &length,
                             reinterpret_cast<const unsigned char*>(cipher.data() + start), blockSize) != 1)
            return false;
        plain += block.substr(0, length);
    }
    return true;
}

// Digests exactly length bytes from offset. CRC-32 comes back as a decimal number, the others as
// HexText writes them, and any failure as an empty string.
std::string FileDigest(const std::string& path, DigestKind kind, std::uint64_t offset, std::uint64_t length)
{
    ReadOnlyFile file(path);
    if (!file.open())
        return std::string();
    // Stays null for CRC-32, and that is what the loop and the ending below go by.
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> context;
    if (kind != DigestKind::Crc32) {
        const EVP_MD* md = kind == DigestKind::Md5    ? EVP_md5()
                           : kind == DigestKind::Sha1 ? EVP_sha1()
                                                      : EVP_sha256();
        context.reset(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1)
            return std::string();
    }
    // CRC-32 starts with all bits set and inverts them at the end, so a range of length 0 gives
    // "0".
    std::uint32_t crc = 0xFFFFFFFFu;
    std::vector<char> piece(kFilePiece);
    for (std::uint64_t done = 0; done < length;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        const ssize_t got = file.ReadAt(piece.data(), want, offset + done);
        // A range that reaches past the end of the file gets no digest rather than one of its
        // first part.
        if (got <= 0)
            return std::string();
        if (context) {
            EVP_DigestUpdate(context.get(), piece.data(), static_cast<std::size_t>(got));
        } else {
            // The lowest byte of the running value, combined with the next data byte, picks the
            // table entry; the remaining bits move down by eight.
            for (ssize_t i = 0; i < got; ++i)
                crc = Crc32Table()[(crc ^ static_cast<unsigned char>(piece[static_cast<std::size_t>(i)])) &
                                   0xFF] ^
                      (crc >> 8);
        }
        done += static_cast<std::uint64_t>(got);
    }
    if (!context)
        return std::to_string(crc ^ 0xFFFFFFFFu);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digestLength);
    return HexText(std::string(reinterpret_cast<const char*>(digest), digestLength));
}

namespace {

// Streams the first length bytes of `from` through AES-256-CBC (PKCS#7) into
// `to`; false when a file does not open or, decrypting, the padding is wrong.
bool CryptFile(bool encrypt, const std::string& from, std::uint64_t length, const std::string& to,
               const std::string& key, const std::string& iv, std::uint64_t& outLength)
{
    // Counts the output as it is produced, so after a failure it can hold a partial length.
    outLength = 0;
    ReadOnlyFile in(from);
    // Empties the target before anything else is checked, so `from` and `to` must be different
    // files. After a failure the target remains with whatever was written.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // The one flag carries every precondition and later step: once it is false, the loop and the
    // final call are skipped and control still reaches the close.
    bool ok = in.open() && out >= 0 && context && key.size() == 32 && iv.size() == 16 &&
              EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(iv.data()), encrypt ? 1 : 0) == 1;
    std::vector<char> piece(kFilePiece);
    // An update can put out a block more than it was fed, because it also releases bytes held back
    // from the piece before.
    std::vector<unsigned char> result(kFilePiece + 32);
    const auto put = [&](int count) {
        outLength += static_cast<std::uint64_t>(count);
        // A short write counts as a failure. Nothing is written for a count of 0, which is normal
        // when a small piece only fills the cipher's own buffer.
        return count == 0 || ::write(out, result.data(), static_cast<std::size_t>(count)) == count;
    };
    // Only the first length bytes are used, so the source may have other data behind them. A
    // source that ends earlier gives a read of 0 and fails.
    for (std::uint64_t done = 0; ok && done < length;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), length - done));
        const ssize_t got = in.ReadAt(piece.data(), want, done);
        int written = 0;
        ok = got > 0 &&
             EVP_CipherUpdate(context.get(), result.data(), &written,
                              reinterpret_cast<unsigned char*>(piece.data()), static_cast<int>(got)) == 1 &&
             put(written);
        done += got > 0 ? static_cast<std::uint64_t>(got) : 0;
    }
    int last = 0;
    // Padded cipher text has at least one block, so decrypting nothing is an error, while
    // encrypting an empty file yields 16 bytes. Wrong padding shows only in this final call, after
    // the earlier output is already on disk.
    ok = ok && (encrypt || length > 0) && EVP_CipherFinal_ex(context.get(), result.data(), &last) == 1 &&
         put(last);
    if (out >= 0)
        ::close(out);
    return ok;
}

} // namespace

// When this returns false, the target may hold a part of the plain text and must not be used.
bool DecryptFile(const std::string& from, std::uint64_t cipherLength, const std::string& to,
                 const std::string& key, const std::string& iv, std::uint64_t& plainLength)
{
    return CryptFile(false, from, cipherLength, to, key, iv, plainLength);
}

bool EncryptFile(const std::string& from, const std::string& to, const std::string& key,
                 const std::string& iv, std::uint64_t& cipherLength)
{
    struct stat status {};
    if (::stat(from.c_str(), &status) != 0)
        return false;
    // The size is taken once: bytes appended later are left out, and a file that shrinks meanwhile
    // makes the call fail. Padding rounds up to the next full block, so 20 bytes become 32 and 16
    // bytes also become 32.
    return CryptFile(true, from, static_cast<std::uint64_t>(status.st_size), to, key, iv, cipherLength);
}

std::string Base64Encode(const std::string& bytes)
{
    // Four characters for every three bytes begun, plus one for the terminating zero that
    // EVP_EncodeBlock writes. Five bytes need 8 characters, so 9 are allocated and the resize
    // below drops the last.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Accepts text broken into lines. Invalid text gives an empty string, as empty input does.
std::string Base64Decode(const std::string& text)
{
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ')
            clean += c;
    if (clean.empty() || clean.size() % 4 != 0)
        return std::string();
    std::string out(clean.size() / 4 * 3, '\0');
    int length =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                        reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (length < 0)
        return std::string();
    // EVP_DecodeBlock counts padding as zero bytes, which have to be cut off. "TWE=" decodes to 3
    // bytes, and taking 1 away leaves "Ma"; "TQ==" loses 2 and leaves "M".
    std::size_t padding = clean.size() >= 2 && clean[clean.size() - 2] == '=' ? 2
                          : clean.back() == '='                               ? 1
                                                                              : 0;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

// Takes digits in pairs and either case, so "4A" becomes 4 * 16 + 10 = 74. One character that is
// no hex digit empties the whole result; a single digit left at the end is not looked at.
std::string FromHex(const std::string& hex)
{
    const auto value = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::string();
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string AesCbcEncrypt(const std::string& plain, const std::string& key, const std::string& iv)
{
    // Unlike in AesCbcDecrypt, empty input is allowed here: it encrypts to one block of padding.
    if (key.size() != 32 || iv.size() != 16)
        return std::string();
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    std::string out(plain.size() + 32, '\0');
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(&out[0]), &written,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(&out[written]), &last) != 1)
        return std::string();
    // For 20 bytes of text the update writes 16 and the final call a padded block of 16, together
    // 32.
    out.resize(static_cast<std::size_t>(written + last));
    return out;
}

std::string RsaOaepSha1Encrypt(const std::string& plain, const std::string& publicKeyDer, bool spoilLastBlock)
{
    // d2i_PUBKEY moves the pointer it is given, so it gets one of its own.
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(publicKeyDer.data());
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicKeyDer.size())));
    if (!key)
        return std::string();
    const std::size_t blockSize = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    // OAEP spends two digests of 20 bytes and 2 bytes more in each block. A 2048-bit key leaves
    // 256 - 40 - 2 = 214 bytes for text, so 300 bytes are split into 214 and 86 and give 512 bytes
    // of cipher.
    const std::size_t pieceSize = blockSize - 2 * 20 - 2; // OAEP with SHA-1
    std::string out;
    // The second condition lets an empty text through once, so that it too yields a block that can
    // be decrypted.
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
    // Changes one byte in the middle of the last block: of 512 bytes it is the one at 512 - 128 =
    // 384. The length and the earlier blocks stay right, so a reader fails only when it decrypts
    // the last block.
    if (spoilLastBlock && !out.empty())
        out[out.size() - blockSize / 2] ^= 0x5a;
    return out;
}

} // namespace tolv::testserver
