#include "common/system/ProcessTable.h"

#include "common/file/TolvaneFile.h"

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id a table entry names; 0 for anything else.
long EntryPid(const std::string& name)
{
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stol(name);
}

// Whether the "Uid:" line of the entry's status names the user as the real
// and the effective user.
bool RunsAs(const boost::filesystem::path& entry, uid_t user)
{
    std::string status;
    if (!ReadFileContent((entry / "status").string(), status))
        return false;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Uid:", 0) != 0)
            continue;
        std::istringstream ids(line.substr(4));
        long long real = -1, effective = -1;
        return static_cast<bool>(ids >> real >> effective) && real == static_cast<long long>(user) &&
               effective == static_cast<long long>(user);
    }
    return false;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

struct DirectoryClose {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The last step of the target of a link ("exe"), without the mark of a file
// deleted since it was started; empty when the link cannot be read.
std::string LinkedFileName(const std::string& link)
{
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::string();
    std::string path(target, static_cast<std::size_t>(length));
    static const std::string kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "Umask:" line of the entry's status, in octal.
std::optional<mode_t> StatusUmask(const std::string& entry)
{
    std::string status;
    if (!ReadFileContent(entry + "/status", status))
        return std::nullopt;
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Umask:", 0) != 0)
            continue;
        char* end = nullptr;
        const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
        if (end == line.c_str() + 6 || mask > 0777)
            return std::nullopt;
        return static_cast<mode_t>(mask);
    }
    return std::nullopt;
}

} // namespace

std::optional<bool> HoldsSocket(const std::string& processEntry, std::uint64_t inode)
{
    // Each descriptor is looked at through its entry, not by its number: its
    // owner's threads may close one and open another meanwhile.
    std::unique_ptr<DIR, DirectoryClose> descriptors(::opendir((processEntry + "/fd").c_str()));
    if (!descriptors)
        return std::nullopt;
    const int folder = ::dirfd(descriptors.get());
    while (const dirent* found = ::readdir(descriptors.get())) {
        if (found->d_name[0] < '0' || found->d_name[0] > '9')
            continue;
        struct stat status {};
        if (::fstatat(folder, found->d_name, &status, 0) == 0 && S_ISSOCK(status.st_mode) &&
            status.st_ino == inode)
            return true;
    }
    return false;
}

bool IsOtherProcessRunning(const std::string& programPath, uid_t user, const std::string& procFolder)
{
    struct stat program {};
    if (programPath.empty() || ::stat(programPath.c_str(), &program) != 0)
        return false;
    const long self = static_cast<long>(::getpid());
    boost::system::error_code error;
    boost::filesystem::directory_iterator entries(procFolder, error);
    if (error)
        return false;
    for (const boost::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error)
            return false;
        const long pid = EntryPid(entries->path().filename().string());
        if (pid <= 0 || pid == self || !RunsAs(entries->path(), user))
            continue;
        // Only the owner (and root) may follow another process's "exe".
        struct stat executable {};
        if (::stat((entries->path() / "exe").string().c_str(), &executable) == 0 &&
            SameFile(executable, program))
            return true;
    }
    return false;
}

std::string ProgramNameAt(const std::string& executable)
{
    const std::string linked = LinkedFileName(executable);
    if (!linked.empty() || executable.empty())
        return linked;
    struct stat status {};
    if (::stat(executable.c_str(), &status) != 0)
        return std::string();
    const std::size_t slash = executable.rfind('/');
    return slash == std::string::npos ? executable : executable.substr(slash + 1);
}

bool ProgramProcessHoldsSocket(const std::string& programName, std::uint64_t inode,
                               const std::string& procFolder)
{
    std::unique_ptr<DIR, DirectoryClose> table(::opendir(procFolder.c_str()));
    if (!table)
        return false;
    while (const dirent* found = ::readdir(table.get())) {
        if (EntryPid(found->d_name) <= 0)
            continue;
        // Its executable's name, one look: a process the caller may not
        // follow, or a kernel thread, names none.
        const std::string entry = procFolder + "/" + found->d_name;
        if (LinkedFileName(entry + "/exe") == programName && HoldsSocket(entry, inode).value_or(false))
            return true;
    }
    return false;
}

std::optional<mode_t> SocketHolderUmask(std::uint64_t inode, uid_t owner)
{
    std::unique_ptr<DIR, DirectoryClose> table(::opendir("/proc"));
    if (!table || inode == 0)
        return std::nullopt;
    const long self = static_cast<long>(::getpid());
    const int folder = ::dirfd(table.get());
    while (const dirent* found = ::readdir(table.get())) {
        const long pid = EntryPid(found->d_name);
        if (pid <= 0 || pid == self)
            continue;
        // The entry is its process's effective user's, or root's.
        struct stat status {};
        if (::fstatat(folder, found->d_name, &status, 0) != 0 ||
            (status.st_uid != owner && status.st_uid != 0))
            continue;
        const std::string entry = std::string("/proc/") + found->d_name;
        if (HoldsSocket(entry, inode).value_or(false))
            return StatusUmask(entry);
    }
    return std::nullopt;
}
