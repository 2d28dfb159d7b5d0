#pragma once

#include <atomic>
#include <memory>
#include <thread>

// Stop flag of the agent process: set once SIGTERM has been taken, read by the
// start-up thread before each of its passes.
extern std::atomic<bool> g_terminate;

// The start-up thread that links the tray and the cloud dispatch client.
extern std::shared_ptr<std::thread> g_sendFirstCommandThread;
