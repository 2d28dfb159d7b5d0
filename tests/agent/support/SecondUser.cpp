#include "tests/agent/support/SecondUser.h"

#include "tests/support/TlsWebsocketClient.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace tolv::test {

ProgramResult RunAsNobody(const std::vector<std::string>& command)
{
    std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return RunProgram("/usr/bin/setpriv", arguments);
}

ProgramResult CurlAs(bool asNobody, const std::vector<std::string>& arguments)
{
    std::vector<std::string> command = {"curl", "-s", "-m", "20", "-w", "\n%{http_code}"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return asNobody ? RunAsNobody(command) : RunProgram("/usr/bin/env", command);
}

std::string AskAsNobody(int wsPort, const std::string& message)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no child";
    }
    if (child == 0) {
        ::close(channel[0]);
        std::string reply = "cannot become nobody";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
            ::setresuid(kNobody, kNobody, kNobody) == 0) {
            TlsWebsocketClient client(false);
            reply = "no session";
            if (client.Connect(wsPort) && client.Send(message)) {
                const WebsocketMessage answer = client.Read(std::chrono::seconds(60));
                reply = answer.ok ? answer.data : "no answer";
            }
        }
        const ssize_t written = ::write(channel[1], reply.data(), reply.size());
        ::_exit(written < 0 ? 1 : 0);
    }
    ::close(channel[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR);)
        if (got > 0)
            reply.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return reply;
}

} // namespace tolv::test
