#pragma once

#include "agent/startup/StartupLink.h"

#include <functional>
#include <string>
#include <vector>

// Folders and files that the start steps work with, fixed once the
// configuration has been parsed in the daemon.
struct AgentStartContext {
    std::string agentPath;
    std::string sqliteDbPath;
    std::string serverConfigPath;
    std::string pidFilePath;
};

struct AgentStartStep {
    const char* name;
    // False from a step marked essential ends the start: the start-failure
    // release runs and the daemon exits.
    std::function<bool(const AgentStartContext&)> start;
    bool essential;
};

struct AgentStopStep {
    const char* name;
    std::function<void(const AgentStartContext&)> stop;
};

// The start order of the agent's services, after the configuration has been
// parsed and the databases wiped once.
const std::vector<AgentStartStep>& AgentStartSteps();
// The stop order after SIGTERM, up to and including the removal of the pid file.
const std::vector<AgentStopStep>& AgentShutdownSteps();
// The release order when an essential start step failed.
const std::vector<AgentStopStep>& AgentStartFailureSteps();
// Gives the cloud dispatch client what it reaches above it: the status
// frames through the tray manager and the management commands' executor
// (the agent's tests install them the same way).
void InstallCloudClientServices();
// What the start-up thread calls on the tray link and the cloud client.
StartupLinkHooks AgentStartupLinkHooks();
