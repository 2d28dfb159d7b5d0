#include "tests/agent/support/SecondUser.h"

#include "tests/support/TlsWebsocketClient.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>

namespace tolv::test {

ProgramResult RunAsNobody(const std::vector<std::string>& command)
{
    std::vector<std::string> arguments = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return RunProgram("/usr/bin/setpriv", arguments);
}

ProgramResult CurlAs(bool asNobody, const std::vector<std::string>& arguments, std::optional<mode_t> umask)
{
    std::vector<std::string> command;
    if (umask) {
        char mask[8];
        std::snprintf(mask, sizeof mask, "%03o", static_cast<unsigned>(*umask));
        command = {"/bin/sh", "-c", std::string("umask ") + mask + " && exec \"$@\"", "sh"};
    }
    for (const char* word : {"curl", "-s", "-m", "20", "-w", "\n%{http_code}"})
        command.emplace_back(word);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return asNobody ? RunAsNobody(command) : RunProgram("/usr/bin/env", command);
}

namespace {

// What the work, run in a child process that became "nobody" (or stayed
// this process's user) with the umask (none: this process's), returned.
std::string InChild(bool asNobody, std::optional<mode_t> umask, const std::function<std::string()>& work)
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
        if (umask)
            ::umask(*umask);
        if (!asNobody || (::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
                          ::setresuid(kNobody, kNobody, kNobody) == 0))
            reply = work();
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

constexpr const char* kLastMessage = R"({"uuid":"after-the-last","action":"version"})";

} // namespace

std::string AskAsNobody(int wsPort, const std::string& message)
{
    return AskAs(true, std::nullopt, wsPort, message);
}

std::string AskAs(bool asNobody, std::optional<mode_t> umask, int wsPort, const std::string& message)
{
    return InChild(asNobody, umask, [&] {
        TlsWebsocketClient client(false);
        if (!client.Connect(wsPort) || !client.Send(message))
            return std::string("no session");
        const WebsocketMessage answer = client.Read(std::chrono::seconds(60));
        return answer.ok ? answer.data : std::string("no answer");
    });
}

std::vector<std::string> AnswersAsNobody(int wsPort, const std::vector<std::string>& messages)
{
    // The answers go through the pipe one a line: a JSON text holds no raw
    // line break.
    const std::string lines = InChild(true, std::nullopt, [&] {
        TlsWebsocketClient client(false);
        if (!client.Connect(wsPort))
            return std::string("no session");
        for (const std::string& message : messages)
            if (!client.Send(message))
                return std::string("no session");
        if (!client.Send(kLastMessage))
            return std::string("no session");
        std::string answers;
        for (;;) {
            const WebsocketMessage answer = client.Read(std::chrono::seconds(60));
            if (!answer.ok)
                return answers + "no answer";
            if (answer.data.find(R"("uuid":"after-the-last")") != std::string::npos)
                return answers;
            answers += answer.data + "\n";
        }
    });
    std::vector<std::string> answers;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1)
        answers.push_back(lines.substr(start, end - start));
    if (start < lines.size())
        answers.push_back(lines.substr(start));
    return answers;
}

} // namespace tolv::test
