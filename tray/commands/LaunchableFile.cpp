#include "tray/commands/LaunchableFile.h"

#include "common/file/TolvaneFile.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

bool IsLaunchableFile(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return false;
    if (!S_ISREG(status.st_mode))
        return false;
    if ((status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return true;
    if (boost::iends_with(path, ".desktop") || boost::iends_with(path, ".jar"))
        return true;
    CTolvaneFile file(path, O_RDONLY);
    CTolvaneFileCloser closer(file);
    char head[4] = {};
    const std::int32_t got = file.Read(head, sizeof head);
    if (got >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    if (got == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return true;
    // A Java archive is a zip whose name may hide it; its entries are not read.
    return false;
}
