#include "agent/startup/AgentDaemon.h"

#include "agent/startup/AgentFilePrivacy.h"
#include "agent/startup/AgentGlobals.h"
#include "agent/startup/AgentServices.h"
#include "agent/startup/DatabaseReset.h"
#include "engine/config/TolvagentConfig.h"

#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/sqlite/SqliteConnection.h"
#include "common/system/ProcessMemory.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/image/TolvImage.h"

#include <boost/filesystem/path.hpp>
#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <locale>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <unistd.h>

namespace {

sigset_t StopSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

// Programs that the agent launches must be stoppable by SIGTERM even though
// the agent itself keeps it blocked for its final wait.
void UnblockStopSignalInChild()
{
    sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Closes the standard streams and puts /dev/null in their place, so that no
// file opened later becomes descriptor 0, 1 or 2 by accident.
void DetachStandardStreams()
{
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open("/dev/null", O_WRONLY);
    int err = ::open("/dev/null", O_WRONLY);
    (void)in;
    (void)out;
    (void)err;
}

void InstallSignals(const sigset_t& stopSet)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signalNumber : {SIGHUP, SIGCHLD, SIGTSTP, SIGTTOU, SIGTTIN})
        sigaction(signalNumber, &ignore, nullptr);

    struct sigaction handled {};
    handled.sa_handler = signal_handler;
    sigemptyset(&handled.sa_mask);
    for (int signalNumber : {SIGQUIT, SIGINT, SIGTERM})
        sigaction(signalNumber, &handled, nullptr);

    // SIGTERM stays pending until the final wait takes it: blocked here,
    // before any thread exists, so every thread inherits the block and a stop
    // that arrives during start-up is kept rather than lost in the handler.
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
    pthread_atfork(nullptr, nullptr, UnblockStopSignalInChild);
}

void WaitForStopSignal(const sigset_t& stopSet)
{
    for (;;) {
        int signalNumber = 0;
        if (sigwait(&stopSet, &signalNumber) == 0 && signalNumber == SIGTERM)
            return;
    }
}

void RunStopSteps(const std::vector<AgentStopStep>& steps, const AgentStartContext& context)
{
    for (const AgentStopStep& step : steps)
        step.stop(context);
}

} // namespace

extern "C" void signal_handler(int signalNumber)
{
    // Only async-signal-safe calls here: the number is formatted by hand.
    char buffer[32] = "signal";
    std::size_t length = 6;
    char digits[12];
    std::size_t count = 0;
    unsigned value = signalNumber < 0 ? 0u : static_cast<unsigned>(signalNumber);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && count < sizeof digits);
    while (count > 0)
        buffer[length++] = digits[--count];
    buffer[length++] = '\n';
    ssize_t written = ::write(STDOUT_FILENO, buffer, length);
    (void)written;
}

void UseEnvironmentLocaleForPaths()
{
    try {
        boost::filesystem::path::imbue(std::locale(""));
    } catch (const std::exception&) {
        // An environment naming a locale that is not installed keeps the
        // classic one.
    }
}

int RunDaemon()
{
    std::printf("process : [%d]\n", static_cast<int>(::getpid()));
    std::fflush(stdout);
    DetachStandardStreams();

    const sigset_t stopSet = StopSignalSet();
    InstallSignals(stopSet);
    if (::chdir("/") != 0) {
        // The root folder is always there; nothing depends on the working folder.
    }
    ::setsid();

    CTolvLog log;
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    if (!config->Parse()) {
        log.WriteLine(LOG_LEVEL_ERROR, "tolvagentConfig.Parse error");
        config.reset();
        CTolvagentConfig::FreeInstance();
        return 1;
    }

    AgentStartContext context;
    context.agentPath = config->GetTolvagentPath();
    context.sqliteDbPath = config->GetSqliteDbPath();
    context.serverConfigPath = AppendPathToString(context.agentPath, std::string(MONGOOSE_CONFIG_FILE_NAME));
    context.pidFilePath = AppendPathToString(context.agentPath, std::string(TOLVAGENT_PID_FILE_NAME));
    config.reset();

    SetUpAllocator();
    SqliteConnection::SetUpLibrary();
    curl_global_init(CURL_GLOBAL_ALL);
    CTolvImage::InitHandlers();
    MakeAgentFilesPrivate(context.sqliteDbPath, context.agentPath);
    RemoveDb(context.sqliteDbPath);

    for (const AgentStartStep& step : AgentStartSteps()) {
        if (!step.start(context) && step.essential) {
            log.WriteLine(LOG_LEVEL_ERROR, Utf8ToWide(context.agentPath) + L" - Server Error");
            RunStopSteps(AgentStartFailureSteps(), context);
            curl_global_cleanup();
            return 1;
        }
    }

    WaitForStopSignal(stopSet);

    g_terminate.Stop();
    RunStopSteps(AgentShutdownSteps(), context);
    curl_global_cleanup();
    return 0;
}
