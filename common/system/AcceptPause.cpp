#include "common/system/AcceptPause.h"

#include "common/log/TolvLog.h"
#include "common/util/Clock.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

int OpenSpare()
{
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

} // namespace

CAcceptPause::CAcceptPause(std::string server) : m_server(std::move(server)), m_spare(OpenSpare())
{
    // Other threads take a freed descriptor as soon as this one: the line
    // of a shortage is not to depend on winning it.
    CTolvLog::OpenErrorFile();
}

CAcceptPause::~CAcceptPause()
{
    if (m_spare >= 0)
        ::close(m_spare);
}

bool CAcceptPause::PauseAfter(int error)
{
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM)
        return false;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(CTolvClock::SteadyNow().time_since_epoch())
            .count();
    const std::int64_t last = m_lastPause.exchange(now);
    // Accepts between the pauses of one shortage do not make it a new one.
    if (last == 0 || now - last > std::chrono::duration_cast<std::chrono::nanoseconds>(kQuiet).count())
        SayShort(error);
    return true;
}

void CAcceptPause::SayShort(int error)
{
    std::lock_guard<std::mutex> lock(m_spareMutex);
    if (m_spare >= 0) {
        ::close(m_spare);
        m_spare = -1;
    }
    LogErrorLine(m_server + " cannot accept connections: " + std::system_category().message(error) +
                 "; it tries again every " + std::to_string(kPause.count()) + " ms");
    // Kept again once the shortage has let go of one.
    m_spare = OpenSpare();
}
