#pragma once

// The local HTTP server's routes as the agent composes them from its
// features, and the server's release in its order.

#include "agent/localserver/MongooseServer.h"

#include <vector>

// Every route of the agent, in the order in which the URI is tested.
std::vector<LocalRoute> AgentRoutes();

// Starts the local server with the agent's routes and "server.conf"'s
// settings; true when it runs.
bool StartAgentLocalServer(const std::string& serverConfigPath);

// Ends every wait for a tray (no request waits for a tray while the kit
// stops), stops and lets go of the server, then releases the relay buffer
// store and the upload key store its routes used.
void FreeAgentLocalServer();
