#pragma once

// The tray command server: reads the configured port, listens with TLS on
// 127.0.0.1, runs 50 I/O threads, writes the port files and announces the
// port to the agent, and keeps the registry of commands answered later.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/util/Singleton.h"
#include "tray/server/TrayConnections.h"

// The ports the server tries, in order: the configured one (when in
// 1..65535), then each of 51000..51999 once, shuffled by the generator.
std::vector<int> TrayPortCandidates(int configuredPort, std::mt19937& random);

class CTrayWebsocketServer : public CSingleton<CTrayWebsocketServer> {
public:
    static constexpr int IO_THREADS = 50;
    static constexpr int DRAWN_PORT_FIRST = 51000;
    static constexpr int DRAWN_PORT_COUNT = 1000;

    CTrayWebsocketServer();
    ~CTrayWebsocketServer();

    // Stops the server, waits for its thread and drops the instance.
    static void FreeInstance();

    // First call only: keeps the folder, reads "server.conf" there and starts
    // the server thread.
    void Run(const std::wstring& agentFolder);
    // False when the file is no regular file, unreadable or no JSON; the port
    // is then left as it was.
    bool ReadConfigFile(const std::string& path);
    // The port listened on; before that the configured one, or 0.
    int GetPort() const;
    // Waits until the server listens or has given up; the port, or 0.
    int WaitUntilListening();

    void PushCommand(const std::wstring& uuid, const std::shared_ptr<CWebsocketSession>& session);
    void RemoveCommand(const std::wstring& uuid);
    // uuid "#" text; erase drops the entry.
    bool ResponseCommand(const std::wstring& uuid, const std::wstring& text, bool erase);
    // uuid "#" first "#" second; the entry is always dropped.
    bool ResponseCommand(const std::wstring& uuid, const std::wstring& first, const std::wstring& second);

    // Replaces what is done with each received message (the command
    // dispatcher by default) and with the chosen port (port files and
    // announcement by default); before Run.
    void SetMessageHandler(TrayMessageHandler handler);
    void SetPortAnnouncer(std::function<void(const std::wstring& agentFolder, int port)> announcer);
    void SetConnectionLimits(const TrayConnectionLimits& limits);

    void Stop();

private:
    void Entry();
    bool SendLate(const std::wstring& uuid, const std::wstring& message, bool erase);
    void FinishListening(int port);

    std::mutex m_stopMutex;     // stops take turns
    mutable std::mutex m_mutex; // port, state, thread, hooks
    std::condition_variable m_listening;
    bool m_listenDone = false;
    bool m_stopped = false;
    std::wstring m_agentFolder;
    int m_port = 0;
    std::thread m_thread;
    std::unique_ptr<CTrayServing> m_serving;
    TrayMessageHandler m_handler;
    std::function<void(const std::wstring&, int)> m_announcer;
    TrayConnectionLimits m_limits;

    std::mutex m_registryMutex;
    std::map<std::wstring, std::shared_ptr<CWebsocketSession>> m_registry;
};
