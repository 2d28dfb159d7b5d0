#include "common/file/TolvaneFile.h"

#include <boost/locale/encoding_utf.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Created files are data, never programs: no execute bits (umask still applies).
constexpr mode_t kCreateMode = 0666;

constexpr std::size_t kReadChunk = 4096;

// Conversions take their input up to the first NUL and drop what is ill-formed.
std::wstring DecodeUtf8(const std::string& bytes)
{
    const char* begin = bytes.c_str();
    const char* end = begin + std::strlen(begin);
    return boost::locale::conv::utf_to_utf<wchar_t>(begin, end, boost::locale::conv::skip);
}

std::string EncodeUtf8(const std::wstring& text)
{
    const wchar_t* begin = text.c_str();
    const wchar_t* end = begin + std::wcslen(begin);
    return boost::locale::conv::utf_to_utf<char>(begin, end, boost::locale::conv::skip);
}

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

bool CTolvaneFile::Open(const std::string& path, int flags)
{
    m_path = DecodeUtf8(path);
    m_fd = ::open(path.c_str(), flags, kCreateMode);
    return m_fd != -1;
}

bool CTolvaneFile::Open(const std::wstring& path, int flags)
{
    m_path = path;
    const std::string bytes = EncodeUtf8(path);
    m_fd = ::open(bytes.c_str(), flags, kCreateMode);
    return m_fd != -1;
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
    if (size == 0)
        return 0;
    const ssize_t count = ::write(m_fd, buffer, size);
    return count < 0 ? -1 : static_cast<std::int32_t>(count);
}

bool CTolvaneFile::Write(const std::string& text)
{
    if (m_fd == -1)
        return false;
    if (text.empty())
        return true;
    std::int32_t remaining = static_cast<std::int32_t>(text.size());
    std::size_t offset = 0;
    while (remaining > 0) {
        const std::int32_t written = Write(text.data() + offset, static_cast<std::uint32_t>(remaining));
        if (written == -1)
            return false;
        offset += static_cast<std::size_t>(written);
        remaining -= written;
    }
    return true;
}

bool CTolvaneFile::Write(const std::wstring& text)
{
    if (m_fd == -1)
        return false;
    if (text.empty())
        return true;
    return Write(EncodeUtf8(text));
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
    if (Seek(length, SEEK_SET) == -1)
        return false;
    return ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
}

bool CTolvaneFile::Close()
{
    if (m_fd == -1)
        return false;
    if (::close(m_fd) != 0)
        return false;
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
        std::memset(buffer, 0, sizeof buffer);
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
    return DecodeUtf8(ReadToString());
}

std::wstring CTolvaneFile::GetFilePath() const
{
    return m_path;
}
