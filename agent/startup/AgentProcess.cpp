#include "agent/startup/AgentProcess.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

std::string BaseName(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

bool IsAgentProcess(int pid, const std::string& procFolder)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    CTolvaneFile file(procFolder + "/" + std::to_string(pid) + "/cmdline", O_RDONLY | O_CLOEXEC);
    if (!file.IsOpen())
        return false;
    std::string commandLine = file.ReadToString();
    file.Close();
    // Fields are separated by NUL bytes; the executable is the first one.
    std::string executable = commandLine.substr(0, commandLine.find('\0'));
    static const std::string agentName = WideToUtf8(TOLVAGENT_PROCESS_NAME);
    return !executable.empty() && BaseName(executable) == agentName;
}

bool IsTolvauxPid(int pid)
{
    return IsAgentProcess(pid, "/proc");
}

std::optional<pid_t> ReadPidFile(const std::string& path)
{
    CTolvaneFile file(path, O_RDONLY | O_CLOEXEC);
    if (!file.IsOpen())
        return std::nullopt;
    std::string text = file.ReadToString();
    file.Close();
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    pid_t pid = static_cast<pid_t>(std::stol(text));
    if (pid <= 0)
        return std::nullopt;
    return pid;
}

bool WritePidFile(const std::string& path, pid_t pid)
{
    CTolvaneFile file(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC);
    if (!file.IsOpen())
        return false;
    bool written = file.Write(std::to_string(pid));
    return file.Close() && written;
}
