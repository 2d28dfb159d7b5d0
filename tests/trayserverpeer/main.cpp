// The tray program without its window system, for the agent's tests of the
// whole tray link: started by the agent as its tray ("tolvtray.bin" with the
// nine launch entries), it reads them with the tray's own reader, runs the
// tray's command server with the tray's command dispatch, writes the port
// files and announces its port to the agent. Its pid goes to
// "tray-server-peer.pid" in the agent folder, so that a test can end it by
// pid; "terminate", SIGTERM and SIGINT end it.

#include "common/util/TextConversion.h"
#include "tray/app/LaunchArguments.h"
#include "tray/app/TrayProcess.h"
#include "tray/server/TrayWebsocketServer.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool WritePidFile(const std::string& folder)
{
    const std::string path = folder + "/tray-server-peer.pid";
    {
        std::ofstream out(path + ".part", std::ios::trunc);
        out << ::getpid();
        if (!out)
            return false;
    }
    return std::rename((path + ".part").c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked before any thread starts, so that only sigwait below takes them.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    std::vector<std::wstring> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(Utf8ToWide(argv[i]));
    TrayLaunchValues launch;
    if (!ParseTrayLaunchArguments(arguments, launch))
        return 2;
    if (!WritePidFile(WideToUtf8(launch.agentFolder)))
        return 3;
    CTrayProcess::Instance()->SetLaunchValues(launch);
    CTrayProcess::Instance()->SetExitRequest([] { ::kill(::getpid(), SIGTERM); });

    std::shared_ptr<CTrayWebsocketServer> server = CTrayWebsocketServer::Instance();
    server->Run(launch.agentFolder);
    if (server->WaitUntilListening() == 0)
        return 1;
    int received = 0;
    sigwait(&endSignals, &received);
    server.reset();
    CTrayWebsocketServer::FreeInstance();
    CTrayProcess::Instance()->RemoveTrayPortFile(launch.agentFolder);
    return 0;
}
