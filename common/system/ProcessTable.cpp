#include "common/system/ProcessTable.h"

#include "common/file/TolvaneFile.h"

#include <boost/filesystem.hpp>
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

} // namespace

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
