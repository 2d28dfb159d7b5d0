#include "common/system/FileCheck.h"

#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// Status with links followed; a failed query counts as "not a regular file".
bool IsRegularFile(const std::string& path)
{
    try {
        return fs::is_regular_file(fs::status(path));
    } catch (const fs::filesystem_error&) {
        return false;
    }
}

// Reads up to size leading bytes of a regular file into a zeroed buffer.
bool ReadLeadingBytes(const std::string& path, unsigned char* buffer, std::uint32_t size)
{
    std::memset(buffer, 0, size);
    if (!IsRegularFile(path))
        return false;
    CTolvaneFile file;
    if (!file.Open(path, 0))
        return false;
    CTolvaneFileCloser closer(file);
    file.Read(buffer, size); // a short read leaves zeros behind
    return true;
}

constexpr int ANY = -1;

struct ImageSignature {
    std::initializer_list<int> bytes;
};

const ImageSignature IMAGE_SIGNATURES[] = {
    {{0x42, 0x4D}},                                                           // BMP
    {{0x47, 0x49, 0x46, 0x38, 0x37, 0x61}},                                   // GIF87a
    {{0x47, 0x49, 0x46, 0x38, 0x39, 0x61}},                                   // GIF89a
    {{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}},                       // PNG
    {{0x49, 0x49, 0x2A}},                                                     // TIFF little-endian
    {{0x49, 0x49, 0x2B, 0x00}},                                               // BigTIFF little-endian
    {{0x4D, 0x4D, 0x2A}},                                                     // TIFF marked MM*
    {{0x4D, 0x4D, 0x00, 0x2A}},                                               // TIFF big-endian
    {{0x4D, 0x4D, 0x00, 0x2B}},                                               // BigTIFF big-endian
    {{0xFF, 0xD8, 0xFF, 0xE0, ANY, ANY, 0x4A, 0x46, 0x49, 0x46}},             // JPEG JFIF
    {{0xFF, 0xD8, 0xFF, 0xE1, ANY, ANY, 0x45, 0x78, 0x69, 0x66}},             // JPEG Exif
    {{0xFF, 0xD8, 0xFF, 0xE2}},                                               // JPEG
    {{0xFF, 0xD8, 0xFF, 0xEE}},                                               // JPEG
    {{0xFF, 0xD8, 0xFF, 0xDB}},                                               // JPEG
    {{0xFF, 0xD8, 0xFF, 0xE8, ANY, ANY, 0x53, 0x50, 0x49, 0x46, 0x46, 0x00}}, // JPEG SPIFF
    {{0xFF, 0xD8, 0xFF, 0xFE, 0x00}},                                         // JPEG starting with a comment
    {{0xFF, 0x4F, 0xFF, 0x51}},                                               // JPEG 2000 codestream
    {{0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}}, // JPEG 2000 file
};

bool Matches(const unsigned char* buffer, const ImageSignature& signature)
{
    std::size_t i = 0;
    for (int expected : signature.bytes) {
        if (expected != ANY && buffer[i] != static_cast<unsigned char>(expected))
            return false;
        ++i;
    }
    return true;
}

// The text rule used when the file system cannot resolve the paths: the base
// must be a leading part of the path that ends at a path separator, so that
// /data never claims /data2 or /x/data/y.
std::wstring SubDirectoryByText(const std::string& base, const std::string& path)
{
    if (base.empty() || path.compare(0, base.size(), base) != 0)
        return std::wstring();
    if (path.size() > base.size() && base.back() != '/' && path[base.size()] != '/')
        return std::wstring();
    // The rest is resolved by its text as the main rule resolves it: "."
    // steps go, ".." steps take back the step before them, and a rest that
    // climbs out of the base gives no sub-directory.
    std::vector<std::string> steps;
    std::size_t start = base.size();
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string step = path.substr(start, end - start);
        if (step == "..") {
            if (steps.empty())
                return std::wstring();
            steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        start = end + 1;
    }
    std::string rest;
    for (const std::string& step : steps)
        rest += (rest.empty() ? "" : "/") + step;
    return Utf8ToWide(rest);
}

fs::file_type TypeOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return fs::regular_file;
    if (S_ISDIR(mode))
        return fs::directory_file;
    if (S_ISCHR(mode))
        return fs::character_file;
    if (S_ISBLK(mode))
        return fs::block_file;
    if (S_ISFIFO(mode))
        return fs::fifo_file;
    if (S_ISSOCK(mode))
        return fs::socket_file;
    return fs::type_unknown;
}

fs::file_type FailedQueryType()
{
    return errno == ENOENT || errno == ENOTDIR ? fs::file_not_found : fs::status_error;
}

bool StartsWith(const std::wstring& text, const wchar_t* prefix)
{
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

} // namespace

bool HasImageSignature(const unsigned char (&lead)[12])
{
    for (const ImageSignature& signature : IMAGE_SIGNATURES) {
        if (Matches(lead, signature))
            return true;
    }
    return false;
}

bool IsImageFile(const std::string& path)
{
    unsigned char buffer[12];
    if (!ReadLeadingBytes(path, buffer, sizeof(buffer)))
        return false;
    return HasImageSignature(buffer);
}

bool IsImageFile(const std::wstring& path)
{
    return IsImageFile(WideToUtf8(path));
}

bool IsPdf(const std::string& path)
{
    unsigned char buffer[5];
    if (!ReadLeadingBytes(path, buffer, sizeof(buffer)))
        return false;
    return std::memcmp(buffer, "%PDF-", 5) == 0;
}

bool IsPdf(const std::wstring& path)
{
    return IsPdf(WideToUtf8(path));
}

std::wstring GetFileSignature(const std::wstring& path)
{
    unsigned char buffer[576];
    if (!ReadLeadingBytes(WideToUtf8(path), buffer, sizeof(buffer)))
        return std::wstring();
    static const wchar_t hex[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(2 * sizeof(buffer));
    for (unsigned char byte : buffer) {
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

bool IsReadable(const std::wstring& path)
{
    fs::file_type type = fs::status_error;
    try {
        type = fs::status(WideToUtf8(path)).type();
    } catch (const fs::filesystem_error&) {
        // A path whose status cannot be read is not readable.
        return false;
    }
    return IsReadable(path, type);
}

bool IsReadable(const std::wstring& path, fs::file_type type)
{
    return IsReadable(WideToUtf8(path), type);
}

bool IsReadable(const std::string& narrow, fs::file_type type)
{
    if (type == fs::status_error)
        return false;
    if (type == fs::directory_file) {
        // Only whether the folder can be opened for listing matters.
        boost::system::error_code error;
        (void)fs::is_empty(narrow, error);
        return !error;
    }
    // Opening a FIFO waits for a writer and reading one takes what a
    // writer sent: neither is a readable file to transfer.
    if (type == fs::fifo_file || type == fs::socket_file)
        return false;
    // Without blocking, so that whatever the path has become meanwhile the
    // answer comes at once; and without marking the file read, which would
    // write its inode for a look. Only the owner (or a privileged caller)
    // may ask that, so anyone else's file is opened the plain way.
    CTolvaneFile file;
    constexpr int kProbeFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    if (!file.Open(narrow, kProbeFlags | O_NOATIME) && !(errno == EPERM && file.Open(narrow, kProbeFlags)))
        return false;
    CTolvaneFileCloser closer(file);
    char byte = 0;
    return file.Read(&byte, 1) != -1;
}

bool IsWritable(const std::wstring& path)
{
    const std::string narrow = WideToUtf8(path);
    try {
        if (!fs::is_directory(fs::status(narrow)))
            return ::access(narrow.c_str(), W_OK) == 0;

        const std::string probe = AppendPathToString(narrow, CreateUUIDString());
        CTolvaneFile file;
        if (!file.Open(probe, O_WRONLY | O_CREAT))
            return false;
        const bool written = file.Write(probe);
        file.Close();
        fs::remove(probe);
        return written;
    } catch (const std::exception&) {
        // A failed status, probe removal or random source all mean "no".
        return false;
    }
}

bool IsOpenAnotherProcess(const std::wstring& /*path*/)
{
    return false;
}

ListedPathState ReadListedPathState(const std::string& path)
{
    ListedPathState state;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) {
        state.type = FailedQueryType();
        return state;
    }
    struct stat followed = own;
    if (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &followed) != 0) {
        state.type = FailedQueryType();
        return state;
    }
    state.type = TypeOfMode(followed.st_mode);
    state.size = static_cast<std::uint64_t>(followed.st_size);
    state.modificationTime = static_cast<std::int64_t>(own.st_mtime);
    return state;
}

bool GetFileTimes(const std::wstring& path, std::int64_t* changeTime, std::int64_t* modificationTime,
                  std::int64_t* accessTime)
{
    const std::string narrow = WideToUtf8(path);
    struct stat info;
    if (::lstat(narrow.c_str(), &info) != 0)
        return false;
    // The times are the entry's own; only a link is followed to see that
    // what it names is there.
    if (S_ISLNK(info.st_mode)) {
        try {
            if (!fs::exists(fs::status(narrow)))
                return false;
        } catch (const fs::filesystem_error&) {
            return false;
        }
    }
    if (changeTime)
        *changeTime = static_cast<std::int64_t>(info.st_ctime);
    if (modificationTime)
        *modificationTime = static_cast<std::int64_t>(info.st_mtime);
    if (accessTime)
        *accessTime = static_cast<std::int64_t>(info.st_atime);
    return true;
}

bool GetFileTimes(const std::string& path, std::int64_t* changeTime, std::int64_t* modificationTime,
                  std::int64_t* accessTime)
{
    return GetFileTimes(Utf8ToWide(path), changeTime, modificationTime, accessTime);
}

void GetFileCount(const std::wstring& folder, std::int64_t& count)
{
    const fs::path root(WideToUtf8(folder));
    if (fs::status(root).type() == fs::file_not_found)
        return;
    // The walk's own errors reach the caller, as documented.
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (fs::is_regular_file(fs::status(it->path())))
            ++count;
    }
}

std::wstring GetSubDirectory(const fs::path& base, const fs::path& path)
{
    std::wstring text;
    try {
        text = Utf8ToWide(fs::relative(path, base).string());
    } catch (const fs::filesystem_error&) {
        return SubDirectoryByText(base.string(), path.string());
    }

    if (text == L".." || StartsWith(text, L"../") || StartsWith(text, L"..\\"))
        return std::wstring();
    if (text == L".")
        text.clear();
    else if (StartsWith(text, L"./") || StartsWith(text, L".\\"))
        text.erase(0, 1);
    if (!text.empty() && text.front() == L'/')
        text.erase(0, 1);
    return text;
}
