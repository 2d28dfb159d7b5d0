#include "tray/commands/FolderOpener.h"
#include "common/thread/ThreadName.h"

#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"
#include "common/util/LockedField.h"
#include "common/util/TextConversion.h"

#include <boost/algorithm/string/predicate.hpp>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

LockedField<std::string>& OpenerProgram()
{
    static LockedField<std::string> program(std::string("/usr/bin/xdg-open"));
    return program;
}

} // namespace

void SetDesktopOpenerProgram(const std::string& program)
{
    OpenerProgram().Set(program);
}

std::string GetDesktopOpenerProgram()
{
    return OpenerProgram().Get();
}

bool StartDesktopOpener(const std::string& argument)
{
    const std::string program = GetDesktopOpenerProgram();
    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("opener not started: no pipe"), LOG_FLAG_TIME);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(reportPipe[0]);
        ::close(reportPipe[1]);
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("opener not started: fork failed"), LOG_FLAG_TIME);
        return false;
    }
    if (child == 0) {
        // The opener gets only its standard streams of the tray's descriptors.
        CloseInheritedDescriptors(reportPipe[1]);
        const char* arguments[] = {program.c_str(), argument.c_str(), nullptr};
        ::execv(program.c_str(), const_cast<char* const*>(arguments));
        const int error = errno;
        // The pipe closes on a successful exec; only a failure writes to it.
        (void)::write(reportPipe[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(reportPipe[1]);
    int execError = 0;
    ssize_t got;
    do {
        got = ::read(reportPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(reportPipe[0]);
    if (got > 0) {
        int status = 0;
        ::waitpid(child, &status, 0);
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         "opener " + program + " could not run: error " + std::to_string(execError),
                         LOG_FLAG_TIME);
        return false;
    }
    // The opener runs on; a thread of its own reaps it so that it never stays
    // behind as a defunct process.
    std::thread([child]() {
        NameThisThread("opener-reaper");
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

bool OpenURL(const std::wstring& url)
{
    if (!boost::starts_with(url, L"http://") && !boost::starts_with(url, L"https://"))
        return false;
    return StartDesktopOpener(WideToUtf8(url));
}
