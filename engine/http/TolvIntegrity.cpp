/*
 * Streams a byte range of one file through a digest and returns the result as text. The public
 * getters differ only in the kind they pass to Digest, which opens the file, seeks, reads block by
 * block and finalises. A folder handle, when set, decides how the file is opened; otherwise the
 * wide path is used with the optional user. A failure at any of these steps ends the call with an
 * empty text.
 */
#include "engine/http/TolvIntegrity.h"

#include "common/file/FolderHandle.h"
#include "common/system/ScopedFileUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"

std::wstring CTolvIntegrity::GetCRC32(std::uint64_t start, std::uint64_t length,
                                      std::int32_t bufferSize) const
{
    return Digest(CStreamDigest::Kind::CRC32, start, length, bufferSize);
}

std::wstring CTolvIntegrity::GetMD5(std::uint64_t start, std::uint64_t length, std::int32_t bufferSize) const
{
    return Digest(CStreamDigest::Kind::MD5, start, length, bufferSize);
}

std::wstring CTolvIntegrity::GetSHA1(std::uint64_t start, std::uint64_t length, std::int32_t bufferSize) const
{
    return Digest(CStreamDigest::Kind::SHA1, start, length, bufferSize);
}

std::wstring CTolvIntegrity::GetSHA256(std::uint64_t start, std::uint64_t length,
                                       std::int32_t bufferSize) const
{
    return Digest(CStreamDigest::Kind::SHA256, start, length, bufferSize);
}

std::wstring CTolvIntegrity::Digest(CStreamDigest::Kind kind, std::uint64_t start, std::uint64_t length,
                                    std::int32_t bufferSize) const
{
    CTolvaneFile file;
    std::uint64_t size = 0;
    if (m_folder != nullptr) {
        if (!m_folder->OpenFile(m_name, O_RDONLY, file))
            return std::wstring();
    } else {
        const std::string path = WideToUtf8(m_path);
        // Lives to the end of this block, so the stat and the open both happen within its scope;
        // the later reads use the file already opened.
        CScopedFileUser asUser(m_user);
        if (!asUser.Ok())
            return std::wstring();
        struct stat status {};
        if (path.empty() || ::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode))
            return std::wstring();
        if (!file.Open(path, O_RDONLY | O_CLOEXEC))
            return std::wstring();
        size = static_cast<std::uint64_t>(status.st_size);
    }
    CTolvaneFileCloser closer(file);
    // On the folder route size is still 0 here and comes from the opened file itself.
    if (m_folder != nullptr && !file.RegularFileSize(size))
        return std::wstring();
    // An empty file leaves length at 0, so the loop is skipped and the result is the digest of no
    // bytes.
    if (length == 0)
        length = size;
    if (file.Seek(start, SEEK_SET) < 0)
        return std::wstring();

    // At least one byte: with an empty buffer each read would ask for 0 bytes, and the 0 it
    // returned would pass for the end of the file.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max<std::int32_t>(bufferSize, 1)));
    CStreamDigest digest(kind);
    for (std::uint64_t remaining = length; remaining > 0;) {
        // 50000 bytes with a 20480-byte buffer are asked for as 20480, 20480 and 9040. A short
        // read is fine, since remaining falls by what was got.
        const std::uint32_t want =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        const std::int32_t got = file.Read(buffer.data(), want);
        // The end of the file before the end of the range: no value.
        if (got <= 0)
            return std::wstring();
        digest.Update(buffer.data(), static_cast<std::size_t>(got));
        remaining -= static_cast<std::uint64_t>(got);
    }
    return Utf8ToWide(digest.Final());
}
