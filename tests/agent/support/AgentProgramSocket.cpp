/*
 * Starts the agent's program with a copy of a test socket as descriptor 3 and keeps it waiting on
 * a pipe for its standard input. The open write end of that pipe is what keeps the program
 * running, and closing it in the destructor lets it end. ExchangeHeldByAgentProgram puts this
 * around one request: connect, start the holder, check that it holds the socket, send, and read
 * the answer before the holder goes.
 */
#include "tests/agent/support/AgentProgramSocket.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/WaitUntil.h"

#include <boost/filesystem.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tolv::test {

namespace {

// The descriptor the program finds the socket under.
constexpr int kHeldDescriptor = 3;

// readlink adds no terminating zero, so the length it returns bounds the string. A process that is
// gone gives an empty string.
std::string ExecutableOf(pid_t pid)
{
    char target[4096];
    const ssize_t length =
        ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

SocketHeldByAgentProgram::SocketHeldByAgentProgram(int socket)
{
    int input[2];
    // Close-on-exec keeps the write end out of the program. If it inherited that end, closing ours
    // would never give it end of input. On failure pid_ stays -1 and Holding answers false.
    if (socket < 0 || ::pipe2(input, O_CLOEXEC) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order. The pipe's read end may itself be descriptor 3, so it is
    // copied before the socket takes that number.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // dup2 leaves the copy without close-on-exec: the program keeps it.
    posix_spawn_file_actions_adddup2(&actions, socket, kHeldDescriptor);
    pid_ = SpawnProgram(AgentBinaryPath(), {"add"}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    input_ = input[1];
}

SocketHeldByAgentProgram::~SocketHeldByAgentProgram()
{
    if (input_ >= 0)
        ::close(input_);
    if (pid_ <= 0)
        return;
    if (!WaitUntil([&] { return !IsProcessAlive(pid_); }, std::chrono::seconds(20)))
        ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

bool SocketHeldByAgentProgram::Holding() const
{
    if (pid_ <= 0)
        return false;
    // The link in /proc names the resolved file, so the expected path is resolved too; a symbolic
    // link in it would never match otherwise.
    boost::system::error_code error;
    const std::string program = boost::filesystem::canonical(AgentBinaryPath(), error).string();
    return WaitUntil([&] {
        return ExecutableOf(pid_) == program &&
               DescriptorTarget(pid_, kHeldDescriptor).rfind("socket:", 0) == 0;
    });
}

std::string ExchangeHeldByAgentProgram(int port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return "no connection";
    }
    std::string answer;
    {
        const SocketHeldByAgentProgram holder(fd);
        if (!holder.Holding()) {
            ::close(fd);
            return "the agent's program does not hold the socket";
        }
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            ::close(fd);
            return "not sent";
        }
        // The holder ends only after the answer: the agent looks up who sent
        // the request while both ends are there.
        char buffer[4096];
        // Ends when the agent closes, on an error or after 60 seconds of silence; what arrived
        // until then is the answer.
        for (;;) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 60000) <= 0)
                break;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

} // namespace tolv::test
