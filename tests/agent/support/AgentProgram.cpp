#include "tests/agent/support/AgentProgram.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessDescriptors.h"
#include "tests/support/TestCertificates.h"

#include <boost/filesystem.hpp>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <regex>
#include <utility>
#include <vector>

namespace tolv::test {

namespace {

std::string NofileOption(unsigned limit)
{
    return "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
}

} // namespace

AgentProgram::AgentProgram(Settings settings)
    : settings_(std::move(settings)), configDir_("TOLVANE_CONFIG_DIR", folder_.path())
{
    // The "start" process exits after forking the daemon, which this
    // process then adopts and reaps.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

AgentProgram::~AgentProgram()
{
    Stop();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

std::string AgentProgram::Start()
{
    // Another agent of the test may have named its own folder since.
    const ScopedEnv configDir("TOLVANE_CONFIG_DIR", folder_.path());
    const std::string program = AgentBinaryPath();
    boost::system::error_code error;
    if (program.empty() || !boost::filesystem::exists(program, error))
        return "the agent program cannot be located";
    boost::filesystem::create_directories(folder_.file("agent"));
    WriteWholeFile(folder_.file("tolvagent.conf"),
                   R"({"tolvagent_path": ")" + folder_.file("agent") + R"(", "logPath": ")" +
                       folder_.file("log") + "\"" +
                       (settings_.extraAgentConf.empty() ? "" : ", " + settings_.extraAgentConf) + "}");
    if (!MakeSelfSignedPem(folder_.file("agent/tolvagent.pem")))
        return "no certificate for the agent";
    if (!settings_.propertyConf.empty())
        WriteWholeFile(folder_.file("agent/property.conf"), settings_.propertyConf);
    // A port chosen here can still be taken by a test beside this one before
    // the agent binds it. The agent then ends, or runs on without its page
    // server and says so in its log, while the port still takes connections
    // (the other listener's): only sockets the daemon holds itself count, and
    // a start on other ports follows.
    // prlimit(1), then env(1), then the program: each only when asked for.
    std::vector<std::string> launcher;
    if (settings_.descriptorLimit != 0)
        launcher.insert(launcher.end(), {PrlimitProgram(), NofileOption(settings_.descriptorLimit), "--"});
    if (!settings_.environment.empty()) {
        launcher.push_back("/usr/bin/env");
        launcher.insert(launcher.end(), settings_.environment.begin(), settings_.environment.end());
    }
    launcher.insert(launcher.end(), {program, "start"});
    const std::vector<std::string> launch(launcher.begin() + 1, launcher.end());
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        httpPort_ = ClosedLoopbackPort();
        do {
            httpsPort_ = ClosedLoopbackPort();
        } while (httpsPort_ == httpPort_);
        do {
            wsPort_ = ClosedLoopbackPort();
        } while (wsPort_ == httpPort_ || wsPort_ == httpsPort_);
        WriteWholeFile(folder_.file("agent/server.conf"),
                       R"({"num_threads": ")" + settings_.threads + R"(", "listening_ports": ")" +
                           std::to_string(httpPort_) + R"(", "ssl_port": ")" + std::to_string(httpsPort_) +
                           R"(", "websocket_server_port": )" + std::to_string(wsPort_) +
                           (settings_.extraServerConf.empty() ? "" : ", " + settings_.extraServerConf) + "}");
        const ProgramResult started = RunProgram(launcher.front(), launch);
        std::smatch match;
        if (!std::regex_search(started.output, match, std::regex(R"(child process : \[(\d+)\])")))
            return "the agent did not start: " + started.output;
        daemon_ = std::stoi(match[1].str());
        const auto serves = [&] {
            return ProcessListensOn(daemon_, wsPort_) && ProcessListensOn(daemon_, httpPort_);
        };
        const auto portLost = [&] {
            return !IsProcessAlive(daemon_) ||
                   ErrorLog().find("127.0.0.1:" + std::to_string(wsPort_) + ":") != std::string::npos;
        };
        WaitUntil([&] { return serves() || portLost(); });
        if (serves() && IsProcessAlive(daemon_))
            break;
        const bool lost = portLost();
        Kill();
        if (!lost || attempt == kAttempts)
            return "the agent's page server did not come up:\n" + ErrorLog();
    }
    return std::string();
}

bool AgentProgram::SetDescriptorLimit(unsigned limit)
{
    return daemon_ > 0 && SetSoftDescriptorLimit(daemon_, limit);
}

void AgentProgram::Stop()
{
    if (daemon_ <= 0)
        return;
    const ScopedEnv configDir("TOLVANE_CONFIG_DIR", folder_.path());
    RunProgram(AgentBinaryPath(), {"stop"});
    if (!WaitUntil([&] { return !IsProcessAlive(daemon_); }, std::chrono::seconds(20)))
        ::kill(daemon_, SIGKILL);
    while (::waitpid(daemon_, nullptr, 0) < 0 && errno == EINTR) {
    }
    daemon_ = -1;
}

void AgentProgram::Kill()
{
    if (daemon_ <= 0)
        return;
    ::kill(daemon_, SIGKILL);
    while (::waitpid(daemon_, nullptr, 0) < 0 && errno == EINTR) {
    }
    daemon_ = -1;
}

std::string AgentProgram::ErrorLog() const
{
    return ErrorLogUnder(folder_.file("log"));
}

} // namespace tolv::test
