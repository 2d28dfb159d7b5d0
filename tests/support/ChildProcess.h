#pragma once

#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tolv::test {

// A program started by a test and ended, by its pid, when the object goes
// away (SIGTERM, then it is reaped). Its standard output is kept for
// ReadLine; its standard error goes where the test's goes.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The next line of its standard output without the line end; false when
    // none arrives within the bound (which only guards against a hang).
    bool ReadLine(std::string& line, int boundMilliseconds = 20000);
    // Waits for the program to end by itself and reaps it; false when it
    // still runs after the bound. status is waitpid's.
    bool WaitForExit(int& status, int boundMilliseconds = 20000);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// posix_spawn of the program with the arguments (argv[0] is the program) and
// the file actions; the pid, or -1 when it did not start.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const posix_spawn_file_actions_t* actions);

// Directory of the running test program, where the test programs and the
// test server are built.
std::string TestProgramDirectory();

// A port on 127.0.0.1 on which nothing listens (refused connections), chosen
// below the kernel's range for outgoing connections where there is room, so
// that the connections of other tests do not take it before a server binds it.
int ClosedLoopbackPort();
// A port on 127.0.0.1 that refuses connections for as long as the object
// lives: it is bound and never listened on, so no other test can take it.
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// True when something accepts connections on that port of 127.0.0.1.
bool LoopbackPortAccepts(int port);
// Sends the bytes to that port of 127.0.0.1 and returns everything that
// comes back until the peer closes.
std::string LoopbackExchange(int port, const std::string& bytes);

// The threads of this process, as the kernel lists them.
int ThreadCount();
// Those of them whose name is `name`.
int ThreadsNamed(const std::string& name);

} // namespace tolv::test
