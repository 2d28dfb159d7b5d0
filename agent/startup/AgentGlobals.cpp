#include "agent/startup/AgentGlobals.h"

std::atomic<bool> g_terminate{false};
std::shared_ptr<std::thread> g_sendFirstCommandThread;
