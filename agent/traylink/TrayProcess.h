#pragma once

// The process side of the tray link: whether a tray program runs, the port
// file it writes into the agent folder, and its launch as the desktop user's
// program with the launch arguments it reads.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/traylink/TrayChannel.h"

class CWebsocketTrayClient;

// What the tray is told at launch about the agent.
struct TrayLaunchSettings {
    std::string agentFolder;
    std::string databaseFolder;
    std::string httpPort;
    std::string httpsPort; // empty when the local server has no HTTPS port
    bool showTrayIcon = true;
    std::string host;            // the configured host; only its presence is passed
    std::string trayCertificate; // PEM file of the certificate the tray presents
};

// The nine entries of the tray's command line: program name, agent folder,
// database folder, HTTP port, HTTPS port, user name, show icon, menu and a
// launch uuid.
std::vector<std::string> TrayLaunchArguments(const TrayLaunchSettings& settings, const std::wstring& userName,
                                             const std::wstring& launchUuid);

// Whether a process runs the agent folder's tray program as the user the
// launch starts it as (the agent's own): its executable is that file. A
// process that only carries the tray's name, or a copy of the program
// elsewhere, or the program run by another user, is no tray of this agent.
bool IsTrayProcessRunning(const std::string& agentFolder);

// The port in the user's port file in the agent folder ("trayport" for the
// empty user name); 0 when the file is missing, empty or not a decimal
// number, and when the user name is not a plain file name.
int ReadTrayPortFile(const std::string& agentFolder, const std::wstring& userName);

// The error-log lines of failed tray launches: a failure is written once
// while the same failure repeats (the start-up thread and every page action
// try again), and again once a launch has succeeded in between.
class CTrayLaunchReport {
public:
    void Failed(const std::string& line);
    void Succeeded();

private:
    std::mutex m_mutex;
    std::string m_last;
};

// Starts the program with the arguments as a child whose SIGHUP and SIGCHLD
// are back at their defaults, whose signal mask is empty and which holds
// only its standard streams of the agent's descriptors. True once the
// program runs; false, with an error-log line naming the path and the
// system's reason (through report when given), when the path is empty, the
// file is missing or cannot be inspected, the fork fails or the exec fails.
// errorOutput, when not empty, is the file (made anew) that takes the
// program's standard error. Serialised across callers.
bool ExecuteTray(const std::string& programPath, const std::vector<std::string>& arguments,
                 CTrayLaunchReport* report = nullptr, const std::string& errorOutput = std::string());

// The file in the agent folder that takes a launched tray's standard error.
std::string TrayErrorOutputPath(const std::string& agentFolder);

// The tray link's process side behind the tray manager: a running tray's
// port from its port file and launching the tray with the current settings.
// Commands go over TLS WebSocket connections to the tray's command server.
class CTrayProcessChannel : public CTrayChannel {
public:
    using SettingsSource = TrayLaunchSettings (*)();
    // settings gives the launch settings at each launch. Only the tray
    // program of the settings' agent folder counts as a running tray.
    explicit CTrayProcessChannel(SettingsSource settings) : m_settings(settings) {}

    bool IsTrayRunning(const std::wstring& userName) override;
    int FindRunningTrayPort(const std::wstring& userName) override;
    bool LaunchTray(const std::wstring& userName) override;
    bool LaunchedTrayEnded(const std::wstring& userName) override;
    // A tray that ended unannounced is logged once with the last line it
    // wrote to its standard error.
    void LaunchSettled(const std::wstring& userName, bool announced) override;
    // The one-shot exchange with the tray on the port.
    bool SendCommand(int port, const std::string& command, std::string& reply) override;
    bool SendBytesCommand(int port, const std::string& command, std::string& reply) override;
    bool SendFinalCommand(int port, const std::string& command, std::string& reply) override;
    // Through the client's one-shot exchange, on the client's port of the user.
    bool SendFinalUserCommand(const std::wstring& userName, int port, const std::string& command,
                              std::string& reply) override;
    // Over the user's long-lived connection of the client, whose command
    // maps keep the waiting page requests.
    bool PostCommand(int port, const std::wstring& userName, const std::string& command) override;
    bool KeepsWaiters() const override { return true; }
    bool PostPageCommand(int port, const std::wstring& userName, const std::wstring& uuid,
                         const TrayPageWaiter& waiter, const std::string& command) override;
    void RemovePageCommand(const std::wstring& userName, const std::wstring& uuid,
                           const RequestSender& sender) override;
    bool WaitsForAnotherSender(const std::wstring& userName, const std::wstring& uuid,
                               const RequestSender& sender) override;
    bool ExistPageRequest(const std::wstring& userName, const std::wstring& uuid) override;
    // The client of the long-lived connections (the agent's by default).
    void SetClient(std::shared_ptr<CWebsocketTrayClient> client);

private:
    bool IsRunning();
    std::shared_ptr<CWebsocketTrayClient> Client();

    SettingsSource m_settings;
    CTrayLaunchReport m_launchReport;
    std::mutex m_clientMutex;
    std::shared_ptr<CWebsocketTrayClient> m_client;
};

// The launch settings of the running agent: its configuration and the
// ports of its local HTTP server.
TrayLaunchSettings AgentTrayLaunchSettings();
