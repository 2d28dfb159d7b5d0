#include "agent/startup/AgentGlobals.h"

CStopSignal g_terminate;
std::shared_ptr<std::thread> g_sendFirstCommandThread;
