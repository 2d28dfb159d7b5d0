#pragma once

#include <memory>
#include <thread>

#include "common/thread/StopSignal.h"

// Stop of the agent process: given once SIGTERM has been taken, asked by the
// start-up thread before each of its passes; it ends the pause between them.
extern CStopSignal g_terminate;

// The start-up thread that links the tray and the cloud dispatch client.
extern std::shared_ptr<std::thread> g_sendFirstCommandThread;
