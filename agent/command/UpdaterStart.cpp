#include "agent/command/UpdaterStart.h"

#include "common/log/TolvLog.h"
#include "common/system/Descriptors.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

void LogRefusal(const std::string& path, const std::string& reason)
{
    LogErrorLine("updater " + path + " not started: " + reason);
}

// Both ends of a pipe, closed on destruction.
struct Pipe {
    int ends[2] = {-1, -1};
    ~Pipe()
    {
        for (int end : ends)
            if (end >= 0)
                ::close(end);
    }
    void CloseEnd(int which)
    {
        ::close(ends[which]);
        ends[which] = -1;
    }
};

// In the child between fork and exec: only async-signal-safe calls. The
// updater gets only its standard streams of the agent's descriptors.
[[noreturn]] void ExecInChild(const char* program, char* const* argv, int errorPipe)
{
    CloseInheritedDescriptors(errorPipe);
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(SIGHUP, &defaultAction, nullptr);
    ::sigaction(SIGCHLD, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(program, argv, environ);
    // The pipe closes on a successful exec; otherwise it carries the cause.
    const int cause = errno;
    ssize_t ignored = ::write(errorPipe, &cause, sizeof cause);
    (void)ignored;
    ::_exit(127);
}

} // namespace

bool IsTrustedUpdater(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        LogRefusal(path, std::string("not found: ") + std::strerror(errno));
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        LogRefusal(path, "it is a symbolic link");
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        LogRefusal(path, "not a regular file");
        return false;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        LogRefusal(path, "writable by group or others");
        return false;
    }
    if (status.st_uid != 0 && status.st_uid != ::geteuid()) {
        LogRefusal(path, "owned by another user");
        return false;
    }
    return true;
}

bool StartUpdater(const std::string& path, const std::vector<std::string>& arguments)
{
    // Everything the child needs exists before the fork: the agent runs
    // many threads, and the child may only exec.
    std::vector<std::string> words;
    words.reserve(arguments.size() + 1);
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Pipe errorPipe;
    if (::pipe2(errorPipe.ends, O_CLOEXEC) != 0) {
        LogRefusal(path, std::string("no pipe: ") + std::strerror(errno));
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        LogRefusal(path, std::string("no child process: ") + std::strerror(errno));
        return false;
    }
    if (child == 0)
        ExecInChild(path.c_str(), argv.data(), errorPipe.ends[1]);

    errorPipe.CloseEnd(1);
    int cause = 0;
    ssize_t got;
    do {
        got = ::read(errorPipe.ends[0], &cause, sizeof cause);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        // The child ends at once; collect it.
        ::waitpid(child, nullptr, 0);
        LogRefusal(path, std::string("cannot execute: ") + std::strerror(cause));
        return false;
    }
    // The updater runs on; one look whether it has already ended.
    ::waitpid(child, nullptr, WNOHANG);
    return true;
}
