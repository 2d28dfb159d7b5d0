#include "common/crypto/Encryption.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <cryptopp/files.h>

#include "common/file/TolvaneFile.h"

using CryptoPP::BlockPaddingSchemeDef;
using CryptoPP::FileSink;
using CryptoPP::FileSource;
using CryptoPP::StreamTransformationFilter;

namespace {

constexpr std::size_t CHUNK_SIZE = 1048576;
constexpr std::size_t BLOCK_SIZE = CryptoPP::AES::BLOCKSIZE;

bool SourceExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Fills buffer with exactly size bytes unless the file ends or a read fails.
std::size_t ReadFully(CTolvaneFile& file, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const std::int32_t n = file.Read(buffer + done, static_cast<std::uint32_t>(size - done));
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

} // namespace

bool CEncryption::AESFileEncrypt(std::string source, std::string destination) const
{
    if (!SourceExists(source))
        return false;
    AESEncryption cipher(m_key, sizeof m_key, m_iv);
    FileSource(source.c_str(), true,
               new StreamTransformationFilter(cipher, new FileSink(destination.c_str(), true),
                                              BlockPaddingSchemeDef::PKCS_PADDING),
               true);
    return true;
}

bool CEncryption::AESFileEncrypt(const std::wstring& source, const std::wstring& destination) const
{
    return AESFileEncrypt(ConvertString(source), ConvertString(destination));
}

bool CEncryption::AESFileDecrypt(std::string source, std::string destination) const
{
    if (!SourceExists(source))
        return false;
    AESDecryption cipher(m_key, sizeof m_key, m_iv);
    FileSource(source.c_str(), true,
               new StreamTransformationFilter(cipher, new FileSink(destination.c_str(), true),
                                              BlockPaddingSchemeDef::PKCS_PADDING),
               true);
    return true;
}

bool CEncryption::AESFileDecrypt(const std::wstring& source, const std::wstring& destination) const
{
    return AESFileDecrypt(ConvertString(source), ConvertString(destination));
}

bool CEncryption::AESFileDecrypt(CTolvaneFile& source, CTolvaneFile& destination) const
{
    std::vector<unsigned char> input(CHUNK_SIZE);
    std::vector<unsigned char> output;
    try {
        AESDecryption cipher(m_key, sizeof m_key, m_iv);
        StreamTransformationFilter filter(cipher, nullptr, BlockPaddingSchemeDef::PKCS_PADDING);
        // Everything the filter holds ready goes to the destination.
        auto drain = [&] {
            const std::size_t ready = static_cast<std::size_t>(filter.MaxRetrievable());
            if (ready == 0)
                return true;
            output.resize(ready);
            filter.Get(output.data(), ready);
            std::size_t done = 0;
            while (done < ready) {
                const std::int32_t written =
                    destination.Write(output.data() + done, static_cast<std::uint32_t>(ready - done));
                if (written <= 0)
                    return false;
                done += static_cast<std::size_t>(written);
            }
            return true;
        };
        for (;;) {
            const std::int32_t got = source.Read(input.data(), static_cast<std::uint32_t>(input.size()));
            if (got < 0)
                return false;
            if (got == 0)
                break;
            filter.Put(input.data(), static_cast<std::size_t>(got));
            if (!drain())
                return false;
        }
        filter.MessageEnd();
        return drain();
    } catch (const CryptoPP::Exception&) {
        return false; // a ciphertext that does not decrypt: the caller keeps the file as it came
    }
}

// Encrypts chunk by chunk so that memory stays bounded; every chunk but the
// last is a whole number of blocks, so chaining the IV from the last
// ciphertext block and dropping each chunk's padding block gives exactly the
// single-pass CBC ciphertext.
bool CEncryption::AESFileBufferEncrypt(std::string source, std::string destination) const
{
    CTolvaneFile input(source, 0);
    if (!input.IsOpen())
        return false;
    CTolvaneFileCloser closeInput(input);

    CTolvaneFile output(destination, O_WRONLY | O_CREAT | O_TRUNC);
    if (!output.IsOpen())
        return false;
    CTolvaneFileCloser closeOutput(output);

    const std::int64_t size = input.Seek(0, SEEK_END);
    if (size < 0)
        return false;

    std::vector<unsigned char> plain(CHUNK_SIZE);
    std::vector<unsigned char> cipherText(CHUNK_SIZE + BLOCK_SIZE);
    unsigned char iv[AES_IV_LENGTH];
    std::memcpy(iv, m_iv, sizeof iv);

    try {
        std::uint64_t offset = 0;
        do {
            if (input.Seek(offset, SEEK_SET) < 0)
                return false;
            const std::size_t wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(CHUNK_SIZE, static_cast<std::uint64_t>(size) - offset));
            const std::size_t n = ReadFully(input, plain.data(), wanted);
            // The file shrank or a read failed: stop rather than loop or
            // write a ciphertext that does not match the file.
            if (n < wanted)
                return false;
            const bool last = offset + n >= static_cast<std::uint64_t>(size);

            AESEncryption cipher(m_key, sizeof m_key, iv);
            auto* sink = new CryptoPP::ArraySink(cipherText.data(), cipherText.size());
            CryptoPP::ArraySource pump(
                plain.data(), n, true,
                new StreamTransformationFilter(cipher, sink, BlockPaddingSchemeDef::PKCS_PADDING));
            const std::size_t produced = static_cast<std::size_t>(sink->TotalPutLength());
            const std::size_t keep = last ? produced : n;
            if (!output.WriteAll(cipherText.data(), keep))
                return false;
            if (!last)
                std::memcpy(iv, cipherText.data() + n - BLOCK_SIZE, BLOCK_SIZE);
            offset += n;
        } while (offset < static_cast<std::uint64_t>(size));
    } catch (const CryptoPP::Exception&) {
        return false;
    }

    return output.Close();
}

bool CEncryption::AESFileBufferEncrypt(const std::wstring& source, const std::wstring& destination) const
{
    return AESFileBufferEncrypt(ConvertString(source), ConvertString(destination));
}
