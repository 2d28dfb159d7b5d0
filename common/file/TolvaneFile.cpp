/*
 * Wraps the POSIX file calls around one descriptor, where -1 marks a closed handle. Open and Adopt
 * set the path and the descriptor together, and the reading and writing methods then work on that
 * descriptor. Text goes through WriteAll, which hands pieces to the single-call Write. WriteAt and
 * ReadAt carry their own offset, while the other transfers move the file position that copies of
 * the handle share. ReadFileContent needs no handle: it opens and closes a descriptor of its own
 * and tells a read error from the end of the file.
 */
#include "common/file/TolvaneFile.h"

#include "common/util/TextConversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace {

// Bytes asked for per read(2): a regular file of 10000 bytes arrives as 4096, 4096 and 1808, and a
// further read returning 0 ends the loop.
constexpr std::size_t kReadChunk = 4096;

} // namespace

CTolvaneFile::CTolvaneFile() = default;

CTolvaneFile::CTolvaneFile(const std::string& path, int flags)
{
    Open(path, flags);
}

CTolvaneFile::CTolvaneFile(const std::wstring& path, int flags)
{
    Open(path, flags);
}

bool CTolvaneFile::Open(const std::string& path, int flags, mode_t mode)
{
    m_utf8Path = path;
    // The other form of the path is dropped, so a reused handle cannot report the path of an
    // earlier Open.
    m_widePath.clear();
    m_wideGiven = false;
    m_fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    return m_fd != -1;
}

bool CTolvaneFile::Open(const std::wstring& path, int flags, mode_t mode)
{
    m_widePath = path;
    m_utf8Path.clear();
    m_wideGiven = true;
    const std::string bytes = WideToUtf8(path);
    m_fd = ::open(bytes.c_str(), flags | O_CLOEXEC, mode);
    return m_fd != -1;
}

bool CTolvaneFile::Adopt(int fd, const std::string& path)
{
    m_utf8Path = path;
    m_widePath.clear();
    m_wideGiven = false;
    // Every negative value becomes exactly -1, since the other methods compare with -1 and not
    // with "below zero".
    m_fd = fd < 0 ? -1 : fd;
    return m_fd != -1;
}

bool CTolvaneFile::RegularFileSize(std::uint64_t& size) const
{
    struct stat status {};
    // On false, size keeps whatever the caller had in it.
    if (m_fd == -1 || ::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    size = static_cast<std::uint64_t>(status.st_size);
    return true;
}

bool CTolvaneFile::IsOpen() const
{
    return m_fd != -1;
}

std::int32_t CTolvaneFile::Read(void* buffer, std::uint32_t size)
{
    if (buffer == nullptr || m_fd == -1)
        return -1;
    const ssize_t count = ::read(m_fd, buffer, size);
    return count < 0 ? -1 : static_cast<std::int32_t>(count);
}

std::int32_t CTolvaneFile::Write(const void* buffer, std::uint32_t size)
{
    if (m_fd == -1 || buffer == nullptr)
        return -1;
    // Reached only with a buffer: a null one gives -1 even for size 0.
    if (size == 0)
        return 0;
    const ssize_t count = ::write(m_fd, buffer, size);
    return count < 0 ? -1 : static_cast<std::int32_t>(count);
}

bool CTolvaneFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t size)
{
    if (m_fd == -1 || (buffer == nullptr && size > 0))
        return false;
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t count = ::pwrite(m_fd, bytes, size, static_cast<off_t>(offset));
        // An interrupted call has moved nothing, so the same range is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        // A count of 0 is a failure too, as the loop would otherwise never advance. Pieces written
        // before it stay in the file.
        if (count <= 0)
            return false;
        bytes += count;
        offset += static_cast<std::uint64_t>(count);
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

std::int64_t CTolvaneFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    if (m_fd == -1 || buffer == nullptr)
        return -1;
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = ::pread(m_fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        // The end of the file gives a short count, not an error: 100 bytes asked for at offset 950
        // of a 1000-byte file return 50.
        if (count == 0)
            break;
        done += static_cast<std::size_t>(count);
    }
    return static_cast<std::int64_t>(done);
}

bool CTolvaneFile::WriteAll(const void* buffer, std::uint64_t size)
{
    if (m_fd == -1 || (buffer == nullptr && size > 0))
        return false;
    const auto* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        // One write(2) takes at most what its count can say.
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 1u << 30));
        // At most 1 GiB per piece keeps the count within Write's signed 32-bit result; 3 GiB takes
        // at least three rounds.
        const std::int32_t written = Write(bytes, piece);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::uint64_t>(written);
    }
    return true;
}

bool CTolvaneFile::Write(const std::string& text)
{
    return WriteAll(text.data(), text.size());
}

bool CTolvaneFile::Write(const std::wstring& text)
{
    // Tested before the empty text, so that a closed handle fails even when there is nothing to
    // write.
    if (m_fd == -1)
        return false;
    if (text.empty())
        return true;
    return Write(WideToUtf8(text));
}

std::int64_t CTolvaneFile::Seek(std::uint64_t offset, int whence)
{
    if (m_fd == -1)
        return -1;
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

bool CTolvaneFile::Truncate(std::uint64_t length)
{
    // Seeking first also rejects a closed handle, and a refused seek leaves the size unchanged.
    // When ftruncate fails, the position has already moved.
    if (Seek(length, SEEK_SET) == -1)
        return false;
    return ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
}

bool CTolvaneFile::Preallocate(std::uint64_t length)
{
    return m_fd != -1 && ::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0;
}

bool CTolvaneFile::Close()
{
    if (m_fd == -1)
        return false;
    if (::close(m_fd) != 0)
        return false;
    // The kernel may give the number to another file next, so this handle must forget it; copies
    // still hold the old number.
    m_fd = -1;
    return true;
}

std::string CTolvaneFile::ReadToString()
{
    std::string result;
    if (m_fd == -1)
        return result;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t count = ::read(m_fd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        result.append(buffer, static_cast<std::size_t>(count));
    }
    return result;
}

std::wstring CTolvaneFile::ReadToWstring()
{
    if (m_fd == -1)
        return std::wstring();
    // Converted in one go after reading, so a character whose bytes straddle two chunks stays
    // whole.
    return Utf8ToWide(ReadToString());
}

std::wstring CTolvaneFile::GetFilePath() const
{
    return m_wideGiven ? m_widePath : Utf8ToWide(m_utf8Path);
}

bool ReadFileContent(const std::string& path, std::string& content)
{
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[kReadChunk];
    bool ok = true;
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            // 0 is the end of the file, so an empty file succeeds with empty content.
            ok = count == 0;
            break;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    // Chunks read before the error are dropped, so a caller never gets part of a file.
    if (!ok)
        content.clear();
    return ok;
}
