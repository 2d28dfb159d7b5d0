/*
 * Starts programs for tests with posix_spawn and follows them through a pipe and waitpid, and has
 * helpers for loopback ports, a raw TCP exchange and thread counts from /proc. A ChildProcess owns
 * a pid and the read end of a pipe; the constructor sets both or neither. ReadLine drains the pipe
 * through pending_, and WaitForExit gives up the pid once it is reaped, which tells the destructor
 * whether there is still a program to signal.
 */
#include "tests/support/ChildProcess.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolv::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
{
    int out[2];
    // Close-on-exec keeps both ends out of programs that other threads spawn meanwhile; a stray
    // copy of the write end would hold back the end of file from ReadLine.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy dup2 makes does not carry close-on-exec, so standard output survives the exec while
    // the two pipe descriptors close.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const pid_t pid = SpawnProgram(program, arguments, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    output_ = out[0];
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // A program can take the signal and still not end: tinyproxy, when
        // it comes just before its wait for connections, waits on for good.
        // After the bound it is killed, so that no test hangs on its end.
        int status = 0;
        // WaitForExit also returns false when waitpid fails, and then pid_ is already -1. The
        // second test of pid_ matters because kill(-1, ...) would signal every process this user
        // may signal.
        if (!WaitForExit(status, 30000) && pid_ > 0) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (output_ >= 0)
        ::close(output_);
}

// Polls with WNOHANG, since waitpid has no time limit of its own. The state is checked before the
// clock, so a bound of 0 still reaps a program that has already ended.
bool ChildProcess::WaitForExit(int& status, int boundMilliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMilliseconds);
    while (pid_ > 0) {
        const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
        // A failure other than EINTR also gives up the pid, as there is no child left to wait for;
        // the result is then false although the time is not over.
        if (reaped == pid_ || (reaped < 0 && errno != EINTR)) {
            pid_ = -1;
            return reaped > 0;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Bytes past the first newline stay in pending_ for the next call: a read of "a\nbc" returns "a"
// and keeps "bc". Text after the last newline is not returned when the output ends.
bool ChildProcess::ReadLine(std::string& line, int boundMilliseconds)
{
    // One deadline covers the whole call, so output that trickles in without a newline cannot
    // extend the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMilliseconds);
    for (;;) {
        std::string::size_type newline = pending_.find('\n');
        if (newline != std::string::npos) {
            line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0)
            return false;
        pollfd entry{output_, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // Going round again works out the remaining time afresh after a signal.
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[1024];
        ssize_t n = ::read(output_, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
}

// The argv entries point into program and arguments, which outlive the call. The program is given
// as a path, as posix_spawn does not search PATH, and it inherits this process's environment.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const posix_spawn_file_actions_t* actions)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of -1, so only 0 means the pid was set.
    return ::posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::string TestProgramDirectory()
{
    char self[4096];
    // readlink adds no terminating zero; the string is built from the returned length.
    ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return std::string();
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

namespace {

// True when a socket could be bound to that port of 127.0.0.1 just now.
bool LoopbackPortBindable(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The lowest port the kernel hands out to connections and to bind(0).
int LowestEphemeralPort()
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // The file holds the low and the high end; only the first is read. A result of 0 sends
    // ClosedLoopbackPort to the kernel's own choice.
    return range >> low ? low : 0;
}

} // namespace

int ClosedLoopbackPort()
{
    // A port the kernel hands out can be taken, between this choice and the
    // server's bind, by any connection a test beside this one opens: the
    // choice is made below that range when there is room there.
    constexpr int kLowest = 10000;
    const int ephemeral = LowestEphemeralPort();
    // With a range that starts at 32768, the choice falls on 10000 to 32767. A range starting at
    // 11000 or lower leaves too little room and takes the fallback below.
    if (ephemeral > kLowest + 1000) {
        // The pid is mixed into the seed so that test programs running side by side draw different
        // ports. The generator is shared by all threads and is not thread-safe, hence the lock.
        static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
        static std::mutex randomLock;
        for (int attempt = 0; attempt < 200; ++attempt) {
            int port;
            {
                std::lock_guard<std::mutex> lock(randomLock);
                port = kLowest + static_cast<int>(random() % static_cast<unsigned>(ephemeral - kLowest));
            }
            if (LoopbackPortBindable(port))
                return port;
        }
    }
    // The fallback binds port 0, which lets the kernel pick a free port, and getsockname then
    // tells which one it was.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A bound socket that never listens makes the kernel refuse connections while the port stays
// taken. port_ stays 0 when any step fails.
RefusingLoopbackPort::RefusingLoopbackPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

RefusingLoopbackPort::~RefusingLoopbackPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace {

// A socket connected to 127.0.0.1 at the port, or -1.
int ConnectLoopback(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The check makes a real connection and closes it at once, so the server under test sees one
// client that sends nothing.
bool LoopbackPortAccepts(int port)
{
    const int fd = ConnectLoopback(port);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// Reads until the peer closes or the connection fails, with no time limit, so the bytes should
// lead the peer to close. The reply is empty when the connection is refused.
std::string LoopbackExchange(int port, const std::string& bytes)
{
    const int fd = ConnectLoopback(port);
    std::string reply;
    if (fd < 0)
        return reply;
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

int ThreadCount()
{
    // Each entry of /proc/self/task is one thread, the calling one included.
    return static_cast<int>(std::distance(boost::filesystem::directory_iterator("/proc/self/task"),
                                          boost::filesystem::directory_iterator()));
}

// Linux keeps at most 15 characters of a thread name, so a longer name matches nothing. A thread
// that ends during the walk has no readable comm file and is not counted.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
         task.increment(error)) {
        std::ifstream comm((task->path() / "comm").string());
        std::string threadName;
        if (std::getline(comm, threadName) && threadName == name)
            ++count;
    }
    return count;
}

} // namespace tolv::test
