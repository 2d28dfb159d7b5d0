#include "agent/startup/AgentProcess.h"

#include "common/constants/ConfigNames.h"
#include "common/file/TolvaneFile.h"
#include "common/util/TextConversion.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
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
    const std::string link = procFolder + "/" + std::to_string(pid) + "/exe";
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
        return false;
    std::string executable(target, static_cast<std::size_t>(length));
    // An agent whose program file was replaced (an update) still runs it.
    static const std::string deleted = " (deleted)";
    if (executable.size() > deleted.size() &&
        executable.compare(executable.size() - deleted.size(), deleted.size(), deleted) == 0)
        executable.erase(executable.size() - deleted.size());
    static const std::string agentName = WideToUtf8(TOLVAGENT_PROCESS_NAME);
    return BaseName(executable) == agentName;
}

bool IsTolvauxPid(int pid)
{
    return IsAgentProcess(pid, "/proc");
}

bool WaitForAgentEnd(pid_t pid, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
#ifdef SYS_pidfd_open
    // A process descriptor turns readable when the process has exited, after
    // its files were closed: no polling, and no pid reused meanwhile can be
    // mistaken for the agent.
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (process >= 0) {
        const bool isAgent = IsTolvauxPid(pid);
        bool ended = !isAgent;
        while (!ended) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd wait{process, POLLIN, 0};
            const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
            ended = ready > 0 || (ready < 0 && errno != EINTR);
        }
        ::close(process);
        return ended;
    }
    if (errno == ESRCH)
        return true;
#endif
    // Kernels without process descriptors: the process table, a few times a
    // second.
    while (IsTolvauxPid(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::optional<pid_t> ReadPidFile(const std::string& path)
{
    // Nine digits at most; one byte more shows that the file holds more.
    constexpr std::size_t kMaxDigits = 9;
    CTolvaneFile file(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (!file.IsOpen())
        return std::nullopt;
    char buffer[kMaxDigits + 1];
    std::size_t size = 0;
    while (size < sizeof buffer) {
        const std::int32_t n = file.Read(buffer + size, static_cast<std::uint32_t>(sizeof buffer - size));
        if (n <= 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    file.Close();
    const std::string text(buffer, size);
    if (text.empty() || text.size() > kMaxDigits || text.find_first_not_of("0123456789") != std::string::npos)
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
