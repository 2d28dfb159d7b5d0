#include "tests/agent/support/MakeRunAgent.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessDescriptors.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <regex>
#include <vector>

namespace tolv::test {

namespace {

std::vector<std::string> MakeArguments(const std::string& target)
{
    // The build folder is up to date (the tests run from it): the package
    // check and the configuration step are left out, the build of the two
    // programs and the script are `make run`'s own.
    const char* binary = std::getenv("TOLV_BINARY_DIR");
    return {"-s",        "-C",   TOLV_SOURCE_DIR,
            "-o",        "deps", "-o",
            "configure", target, std::string("BUILD_DIR=") + (binary != nullptr ? binary : "")};
}

// The processes of this user that run the program file.
std::vector<pid_t> ProcessesOf(const std::string& program)
{
    std::vector<pid_t> found;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char target[4096];
        const ssize_t length = ::readlink((it->path() / "exe").c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == program)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

} // namespace

MakeRunAgent::MakeRunAgent()
{
    // The "start" process exits after forking the daemon, which this
    // process then adopts and reaps.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

MakeRunAgent::~MakeRunAgent()
{
    Stop();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

std::string MakeRunAgent::Start()
{
    httpPort_ = ClosedLoopbackPort();
    do {
        httpsPort_ = ClosedLoopbackPort();
    } while (httpsPort_ == httpPort_);
    do {
        wsPort_ = ClosedLoopbackPort();
    } while (wsPort_ == httpPort_ || wsPort_ == httpsPort_);
    ProgramResult made;
    {
        const ScopedEnv runDir("RUN_DIR", folder_.path());
        const ScopedEnv http("RUN_HTTP_PORT", std::to_string(httpPort_));
        const ScopedEnv https("RUN_HTTPS_PORT", std::to_string(httpsPort_));
        const ScopedEnv ws("RUN_WS_PORT", std::to_string(wsPort_));
        // The tray keeps its single-instance lock and its files there.
        const ScopedEnv home("HOME", home_.path());
        const ScopedEnv tmp("TMPDIR", home_.path());
        made = RunProgram("/usr/bin/make", MakeArguments("run"));
    }
    output_ = made.output;
    std::smatch match;
    if (made.exitCode != 0 || !std::regex_search(output_, match, std::regex(R"(Agent running, pid (\d+))")))
        return "make run did not start the agent:\n" + output_;
    daemon_ = std::stoi(match[1].str());
    if (!WaitUntil([&] { return ProcessListensOn(daemon_, wsPort_) || !IsProcessAlive(daemon_); }) ||
        !IsProcessAlive(daemon_))
        return "the agent's page server did not come up:\n" + output_;
    return std::string();
}

void MakeRunAgent::Stop()
{
    if (daemon_ <= 0)
        return;
    const std::vector<pid_t> trays = ProcessesOf(folder_.file("tolvtray.bin"));
    {
        const ScopedEnv runDir("RUN_DIR", folder_.path());
        RunProgram("/usr/bin/make", MakeArguments("stop"));
    }
    if (!WaitUntil([&] { return !IsProcessAlive(daemon_); }, std::chrono::seconds(20)))
        ::kill(daemon_, SIGKILL);
    while (::waitpid(daemon_, nullptr, 0) < 0 && errno == EINTR) {
    }
    daemon_ = -1;
    // The agent ends its tray on the way out; one that stays is ended here.
    // A tray that outlived the agent came to this process, which reaps it.
    for (pid_t tray : trays) {
        if (!WaitUntil([&] { return !IsProcessAlive(tray); }, std::chrono::seconds(20)))
            ::kill(tray, SIGKILL);
        while (::waitpid(tray, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string MakeRunAgent::ErrorLog() const
{
    return ErrorLogUnder(folder_.file("log"));
}

} // namespace tolv::test
