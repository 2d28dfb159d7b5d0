#pragma once

// The tray program's process-wide state outside the toolkit: the launch
// values, the terminate flag, the hand-shake with the agent (port files, port
// announcement, new-file notices) and the exit request. The toolkit's
// application object fills it at start-up; every other unit reads it here,
// so that none of them needs the toolkit.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/util/Singleton.h"
#include "tray/app/LaunchArguments.h"

class CTrayUi;

// One form post to a route of the agent's local server.
using AgentFormFields = std::vector<std::pair<std::string, std::string>>;

class CTrayProcess : public CSingleton<CTrayProcess> {
public:
    CTrayProcess() = default;

    // Reads the agent's configuration file (its folders, the log folder);
    // the device link file is the agent's alone and stays unread. False when
    // the file could not be read: the defaults stay.
    static bool ReadAgentConfiguration();

    // Launch values; set once before the command server starts.
    void SetLaunchValues(const TrayLaunchValues& values);
    TrayLaunchValues GetLaunchValues() const;
    int GetPort() const;
    int GetSslPort() const;
    bool IsTolvagentSsl() const;
    std::wstring GetTolvagentPath() const;
    std::wstring GetSqliteDbPath() const;

    void IsTerminate(bool terminate);
    bool IsTerminate() const;

    // The account's full name as the port files use it; tests set it.
    void SetFullName(const std::wstring& fullName);
    std::wstring GetFullName() const;

    // The user interface that shows what commands ask for; null before it
    // exists and after it is gone.
    void SetTrayUi(CTrayUi* ui);
    CTrayUi* GetTrayUi() const;

    // How the program is asked to end ("terminate", SIGINT, SIGTERM): the
    // toolkit's exit on its own thread once the application runs.
    void SetExitRequest(std::function<void()> request);
    void RequestExit();

    // The URL of a route: HTTPS on the agent's HTTPS port when it has one,
    // else HTTP on its HTTP port.
    std::wstring AgentUrl(const wchar_t* httpFormat, const wchar_t* httpsFormat) const;
    // One agent request; HTTPS is pinned to the agent's certificate in the
    // agent folder. True for a complete 2xx reply; body then holds its text.
    bool PostToAgent(const std::wstring& url, const AgentFormFields& fields,
                     std::wstring* body = nullptr) const;

    bool SetTolvaneTrayPort(const std::wstring& agentFolder, int port);
    bool SendTolvaneTrayPort(int port);
    bool SendNewFile(const std::string& scheduleId);
    // The status frame's request ("disconnectDevice", "cancelRegister"),
    // sent once: true only when the agent answers exactly "true".
    bool SendStatusFrameAction(const std::string& action);
    void RemoveTrayPortFile(const std::wstring& agentFolder);

private:
    mutable std::mutex m_mutex;
    TrayLaunchValues m_launch;
    bool m_terminate = false;
    bool m_fullNameSet = false;
    std::wstring m_fullName;
    CTrayUi* m_ui = nullptr;
    std::function<void()> m_exitRequest;
};
