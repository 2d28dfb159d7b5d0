#include "agent/startup/AgentCommands.h"

#include "agent/linking/DeviceLinking.h"
#include "agent/startup/AgentDaemon.h"
#include "agent/startup/AgentInstanceLock.h"
#include "agent/startup/AgentProcess.h"
#include "engine/config/TolvagentConfig.h"

#include "common/constants/ConfigNames.h"
#include "common/system/Descriptors.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

// How long "stop" waits for the agent to end: well over what its shutdown
// takes with transfers running, whose stores are closed on the way.
constexpr std::chrono::seconds kStopWait(60);

std::string LockFilePath(CTolvagentConfig& config)
{
    return AppendPathToString(config.GetTolvagentPath(), std::string(TOLVAGENT_LOCK_FILE_NAME));
}

void PrintRefusal(pid_t pid)
{
    std::printf("tolvagent : [%d] unable to execute tolvagent\n", static_cast<int>(pid));
}

// The pid of the running agent: the holder of the instance lock, as it
// recorded itself there. While the lock is free no agent runs, whatever the
// pid file names: its agent may have been killed and its pid given to any
// other process since, one whose program bears the agent's name included.
std::optional<pid_t> RunningAgent(CTolvagentConfig& config)
{
    const std::string lockPath = LockFilePath(config);
    boost::system::error_code error;
    if (!boost::filesystem::exists(lockPath, error))
        return std::nullopt;
    const CAgentInstanceLock probe(lockPath);
    if (!probe.IsHeldByAnother())
        return std::nullopt;
    return ReadPidFile(lockPath);
}

} // namespace

int StopAgent()
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    bool parsed = config->Parse();
    std::optional<pid_t> pid;
    if (parsed)
        pid = RunningAgent(*config);
    config.reset();
    CTolvagentConfig::FreeInstance();
    if (!parsed)
        return 1;
    if (!pid)
        return 0;
    if (::kill(*pid, SIGTERM) != 0)
        return 1;
    std::printf("tolvagent : [%d] Stop\n", static_cast<int>(*pid));
    std::fflush(stdout);
    // A start right after this one must find the agent gone and its lock
    // free, or it refuses itself as a second agent.
    if (!WaitForAgentEnd(*pid, kStopWait)) {
        std::printf("tolvagent : [%d] still stopping after %d s\n", static_cast<int>(*pid),
                    static_cast<int>(kStopWait.count()));
        return 1;
    }
    std::printf("tolvagent : [%d] Stopped\n", static_cast<int>(*pid));
    return 0;
}

int StartAgent()
{
    // What the launcher left open (a pipe it waits on, its files) is not the
    // daemon's to keep: gone before the agent opens anything of its own.
    CloseInheritedDescriptors();
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    // Taken here and kept by the daemon child: whether an agent runs is
    // whether another process holds it, never what the pid file names, and
    // of two starts at the same moment only one gets it.
    std::unique_ptr<CAgentInstanceLock> instanceLock;
    if (config->Parse()) {
        const std::string lockPath = LockFilePath(*config);
        instanceLock = std::make_unique<CAgentInstanceLock>(lockPath);
        if (instanceLock->IsHeldByAnother()) {
            // The holder writes its id as soon as it runs; 0 when it has not yet.
            PrintRefusal(ReadPidFile(lockPath).value_or(0));
            return 1;
        }
    }
    config.reset();

    std::fflush(stdout);
    pid_t child = ::fork();
    if (child < 0) {
        std::printf("fork Error... : return is [%d]\n", static_cast<int>(child));
        return 1;
    }
    if (child > 0) {
        std::printf("child process : [%d] - parent process : [%d]\n", static_cast<int>(child),
                    static_cast<int>(::getpid()));
        return 0;
    }
    if (instanceLock)
        instanceLock->RecordHolder(::getpid());
    return RunDaemon();
}

int TolvagentMain(int argc, char* argv[])
{
    UseEnvironmentLocaleForPaths();
    if (argc != 2) {
        std::printf("Command Error\n");
        return 1;
    }
    const std::string word = argv[1];
    if (word == "stop")
        return StopAgent();
    if (word == "start")
        return StartAgent();
    if (word == "code")
        return ShowCode();
    if (word == "add")
        return Register();
    std::printf("%s\n", word.c_str());
    return 1;
}
