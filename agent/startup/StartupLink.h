#pragma once

#include <atomic>
#include <functional>

// What the start-up thread needs of the tray link and the cloud dispatch
// client. A missing function stands for a service that is not there: no tray
// port, no connection, nothing to restart.
struct StartupLinkHooks {
    std::function<int()> getTrayPort; // the tray's port, 0 when unknown
    std::function<void()> connectTrayClient;
    std::function<bool()> connectCloud; // true when the connection is up
    std::function<bool()> sendFirstCommand;
    std::function<void()> restartDirectoryMonitors;
    std::function<void()> showDisconnectedFrame;
    std::function<bool()> hasUniqueId;
    std::function<bool()> hasHost;
    std::function<void()> pause; // one second between passes
};

// The loop of the start-up thread: tries once a pass until the first command
// is sent, a linked device cannot connect (the tray shows the disconnected
// frame), no host is configured, or the stop flag is set.
void RunStartupLink(const StartupLinkHooks& hooks, const std::atomic<bool>& terminate);

// Body of the agent's start-up thread.
void SendFirstCommand();
