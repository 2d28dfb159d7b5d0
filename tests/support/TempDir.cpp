/*
 * Gives tests scratch folders, temporary environment changes and whole-file reads and writes. The
 * folder and environment helpers act in their constructors and undo it in their destructors. The
 * environment belongs to the whole process, so nested ScopedEnv objects for one variable must end
 * in reverse order, or an inner value is put back last.
 */
#include "tests/support/TempDir.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tolv::test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tolv-test-XXXXXX";
    // mkdtemp replaces the six X's inside pattern itself, so the buffer holds the real name only
    // after this call.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    boost::system::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    boost::filesystem::remove_all(path_, ignored);
}

void MakeReachableForOthers(const std::string& folder)
{
    ::chmod(folder.c_str(), 0755);
    // Climbs until only the root is left: for /tmp/a/b it visits /tmp/a, then /tmp.
    for (boost::filesystem::path above = boost::filesystem::path(folder).parent_path();
         above.has_relative_path(); above = above.parent_path()) {
        struct stat info {};
        // Folders that others can already search stay untouched; otherwise 0700 becomes 0711,
        // which allows passing through but not listing.
        if (::stat(above.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0)
            ::chmod(above.c_str(), (info.st_mode & 07777) | S_IXGRP | S_IXOTH);
    }
}

std::wstring TempDir::wpath() const
{
    return boost::filesystem::path(path_).wstring();
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

ScopedEnv::ScopedEnv(std::string name) : name_(std::move(name))
{
    if (const char* old = std::getenv(name_.c_str())) {
        // Kept apart from the value, so a variable that was set but empty comes back empty instead
        // of being removed.
        hadValue_ = true;
        oldValue_ = old;
    }
    ::unsetenv(name_.c_str());
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name))
{
    ::setenv(name_.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (hadValue_)
        ::setenv(name_.c_str(), oldValue_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

bool RewriteKeepingTimes(const std::string& path, const std::string& content)
{
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0)
        return false;
    // The file system's clock runs in ticks: a write in the tick of the
    // file's last change would leave its change time as it was.
    const std::string probe = path + ".tick";
    for (;;) {
        {
            std::ofstream touch(probe, std::ios::binary | std::ios::trunc);
        }
        struct stat now {};
        if (::stat(probe.c_str(), &now) != 0)
            return false;
        if (now.st_ctim.tv_sec != before.st_ctim.tv_sec || now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
            break;
    }
    std::remove(probe.c_str());
    {
        // The stream must be closed before utimensat, since a later write would move the
        // modification time again.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush())
            return false;
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

} // namespace tolv::test
