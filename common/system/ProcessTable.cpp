#include "common/system/ProcessTable.h"

#include <boost/filesystem.hpp>
#include <fstream>
#include <unistd.h>

namespace {

// The process id a table entry names; 0 for anything else.
long EntryPid(const std::string& name)
{
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stol(name);
}

std::string ProgramNameOf(const boost::filesystem::path& entry)
{
    std::ifstream file((entry / "cmdline").string(), std::ios::binary);
    std::string first;
    if (!file || !std::getline(file, first))
        return std::string();
    first = first.substr(0, first.find('\0'));
    const std::string::size_type slash = first.rfind('/');
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

} // namespace

bool IsOtherProcessNamed(const std::string& programName, const std::string& procFolder)
{
    const long self = static_cast<long>(::getpid());
    boost::system::error_code error;
    boost::filesystem::directory_iterator entries(procFolder, error);
    if (error)
        return false;
    for (const boost::filesystem::directory_iterator end; entries != end; entries.increment(error)) {
        if (error)
            return false;
        const long pid = EntryPid(entries->path().filename().string());
        if (pid <= 0 || pid == self)
            continue;
        const std::string name = ProgramNameOf(entries->path());
        if (!name.empty() && name == programName)
            return true;
    }
    return false;
}
