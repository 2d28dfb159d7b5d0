#include "agent/startup/AgentInstanceLock.h"

#include "common/log/TolvLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

CAgentInstanceLock::CAgentInstanceLock(const std::string& path)
{
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (m_fd < 0) {
        LogErrorLine(path + " - lock file could not be opened: " + std::strerror(errno));
        return;
    }
    int result;
    while ((result = ::flock(m_fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    m_held = result == 0;
    m_heldByAnother = result != 0 && errno == EWOULDBLOCK;
    // What an agent that is gone recorded names no holder: until the new
    // holder records itself, the file names none.
    if (m_held && ::ftruncate(m_fd, 0) != 0)
        LogErrorLine(path + " - lock file could not be emptied: " + std::strerror(errno));
    if (!m_held && !m_heldByAnother)
        LogErrorLine(path + " - lock file could not be locked: " + std::strerror(errno));
}

CAgentInstanceLock::~CAgentInstanceLock()
{
    // Closing, not unlocking: after a fork the daemon's copy of the
    // descriptor keeps the lock when the starting process lets go of its own.
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CAgentInstanceLock::RecordHolder(pid_t pid)
{
    if (!m_held)
        return false;
    const std::string text = std::to_string(pid);
    return ::ftruncate(m_fd, 0) == 0 &&
           ::pwrite(m_fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}
