/*
 * Writes a complete agent configuration into a temporary folder, runs the program's "start" there
 * and keeps the daemon's pid so that the destructor can end it. The constructor does all the
 * preparing, so Start only launches the program and waits for the pid file. The daemon is a
 * grandchild of the test, and waiting for it works only while the subreaper setting is on, from
 * the constructor to the end of the destructor.
 */
#include "tests/agent/support/AgentDaemon.h"

#include "tests/agent/support/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestCertificates.h"

#include <boost/filesystem.hpp>
#include <cerrno>
#include <regex>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace tolv::test {

AgentDaemon::AgentDaemon(const Settings& settings) : configDir_("TOLVANE_CONFIG_DIR", folder_.path())
{
    // "start" exits after forking the daemon: as subreaper this process
    // adopts the daemon and can reap it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    namespace fs = boost::filesystem;
    fs::create_directories(folder_.file("agent"));
    fs::create_directories(SendFolder());
    fs::create_directories(ReceiveFolder());
    WriteWholeFile(folder_.file("tolvagent.conf"),
                   R"({"tolvagent_path": ")" + folder_.file("agent") + R"(", "logPath": ")" + folder_.file("log") +
                       R"(", "orig_path": ")" + SendFolder() + R"(", "dest_path": ")" + ReceiveFolder() + R"("})");
    MakeSelfSignedPem(folder_.file("agent/tolvagent.pem"));
    httpPort_ = ClosedLoopbackPort();
    // A port is only chosen here, not kept open, so a later call may return the same number; it is
    // drawn again until all three differ.
    do {
        httpsPort_ = ClosedLoopbackPort();
    } while (httpsPort_ == httpPort_);
    do {
        wsPort_ = ClosedLoopbackPort();
    } while (wsPort_ == httpPort_ || wsPort_ == httpsPort_);
    WriteWholeFile(folder_.file("agent/server.conf"),
                   R"({"num_threads": ")" + settings.threads + R"(", "listening_ports": ")" +
                       std::to_string(httpPort_) + R"(", "ssl_port": ")" + std::to_string(httpsPort_) +
                       R"(", "websocket_server_port": )" + std::to_string(wsPort_) +
                       (settings.extraServerConf.empty() ? "" : ", " + settings.extraServerConf) + "}");
}

AgentDaemon::~AgentDaemon()
{
    if (pid_ > 0) {
        if (IsProcessAlive(pid_))
            ::kill(pid_, SIGKILL);
        // A signal can interrupt the wait, which is then repeated; otherwise the daemon would stay
        // a zombie.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Anything the daemon started and left behind was adopted as well.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

bool AgentDaemon::Start()
{
    const ProgramResult started = RunProgram(AgentBinaryPath(), {"start"});
    std::smatch match;
    // The pid is taken from the program's output, e.g. 1234 from "child process : [1234]". Without
    // a match pid_ stays -1 and the destructor has no daemon to kill.
    if (!std::regex_search(started.output, match, std::regex(R"(child process : \[(\d+)\])")))
        return false;
    pid_ = std::stoi(match[1]);
    const std::string pidFile = folder_.file("agent/tolvagent.pid");
    return WaitUntil([&] { return ReadWholeFile(pidFile) == std::to_string(pid_); });
}

std::string AgentDaemon::ErrorLog() const
{
    return ErrorLogUnder(folder_.file("log"));
}

} // namespace tolv::test
