#include "common/system/PathChecks.h"

#include <boost/filesystem/operations.hpp>
#include <cerrno>
#include <sys/statvfs.h>

namespace fs = boost::filesystem;

namespace {

fs::file_status FollowedStatus(const fs::path& path, boost::system::error_code& error)
{
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_not_found)
        error.clear();
    return status;
}

} // namespace

bool PathExists(const fs::path& path, boost::system::error_code& error)
{
    const fs::file_status status = FollowedStatus(path, error);
    return !error && fs::exists(status);
}

bool PathIsFolder(const fs::path& path, boost::system::error_code& error)
{
    const fs::file_status status = FollowedStatus(path, error);
    return !error && fs::is_directory(status);
}

bool IsEmptyFolder(const fs::path& path, boost::system::error_code& error)
{
    fs::directory_iterator entries(path, error);
    return !error && entries == fs::directory_iterator();
}

bool FileSystemSpace(const fs::path& path, std::uint64_t& capacity, std::uint64_t& available)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0)
        return false;
    capacity = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    available = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return true;
}

bool FileSystemFreeSpace(const fs::path& path, std::uint64_t& capacity, std::uint64_t& freeBytes,
                         boost::system::error_code& error)
{
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) {
        error.assign(errno, boost::system::system_category());
        return false;
    }
    capacity = static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    freeBytes = static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
    return true;
}
