#pragma once

// The agent's client of the trays' command servers: at most one long-lived
// connection per desktop user (opened on demand, opened again when the
// tray's port changed or the connection ended, the verify key handed over
// as soon as it is open) and the one-shot exchange on the caller's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/traylink/TrayLinkTransport.h"
#include "common/util/Singleton.h"

// Where the client takes what it needs; the agent's own by default.
struct TrayClientSettings {
    // The user's tray port (may start the tray and wait for it); 0 when none.
    std::function<int(const std::wstring& userName)> trayPort;
    // The PEM file of the tray's certificate.
    std::function<std::string()> certificatePath;
    std::function<std::string()> verifyKey;
    // A message read on the user's connection number link.
    std::function<void(const std::wstring& userName, std::uint64_t link, const std::string& message)> onMessage;
    // The connection number link has ended: what waits on it gets no answer.
    std::function<void(const std::wstring& userName, std::uint64_t link)> onLinkEnded;
    // The tray reset or closed the connection.
    std::function<void()> onTrayGone;
    // True while the agent stops: one-shot waits end.
    std::function<bool()> stopped;
};

// The settings of the running agent: the tray manager's ports and
// registry, the configuration's certificate and verify key, the cloud
// client's tray commands.
TrayClientSettings AgentTrayClientSettings();

class CWebsocketTrayClient : public CSingleton<CWebsocketTrayClient>,
                             public std::enable_shared_from_this<CWebsocketTrayClient> {
public:
    // Polls of Run for the new connection to open, and the pause between.
    static constexpr int OPEN_POLLS = 5;
    static constexpr std::chrono::milliseconds OPEN_POLL_PAUSE{500};

    CWebsocketTrayClient();
    explicit CWebsocketTrayClient(TrayClientSettings settings);

    // With finalize true no connection is opened any more; every session
    // is closed. The instance stays: one-shot exchanges still work.
    static void FreeInstance(bool finalize);
    void Finalize(bool finalize);

    // Makes sure an open connection to the user's tray exists on the tray's
    // current port; a port outside 1..65534 gives none.
    void Run(const std::wstring& userName);
    // Closes and forgets the user's connection.
    void Close(const std::wstring& userName);
    // Closes every connection.
    void Terminate();

    int GetPort(const std::wstring& userName);
    bool IsOpen(const std::wstring& userName);

    // Sends over the user's connection (opened first when needed); link
    // receives the connection's number. False when no open connection.
    bool Write(const std::wstring& userName, const std::string& message, std::uint64_t* link = nullptr);
    // Write that calls beforeSend with the connection's number once the
    // message is sure to go out on it, before it is handed over.
    bool Write(const std::wstring& userName, const std::string& message,
               const std::function<void(std::uint64_t link)>& beforeSend);
    bool Write(const std::wstring& userName, const std::wstring& message);

    // The one-shot exchange with the user's tray (the connection step first
    // when no open connection is known). True when every step succeeded.
    bool WriteSync(const std::wstring& userName, const std::string& message, std::string& reply);
    bool WriteSync(const std::wstring& userName, const std::wstring& message, std::string& reply);
    // The reply as wide text, assigned also when the exchange failed.
    bool WriteSync(const std::wstring& userName, const std::wstring& message, std::wstring& reply);
    // The one-shot exchange while the agent stops: the end of waits does
    // not cut it short; the tray's usual answer time bounds the reply.
    bool WriteSyncFinal(const std::wstring& userName, const std::string& message, std::string& reply);
    // Binary replies (pictures) of any size.
    bool WriteSyncBytes(const std::wstring& userName, const std::string& message, std::string& reply);

    // I/O threads still running (they end by themselves after a close).
    int RunningIoThreads() const { return m_runningThreads; }

private:
    struct Link {
        std::shared_ptr<CWebsocketTrayClientSession> session;
        std::uint64_t number = 0;
    };

    void Entry(const std::wstring& userName, std::uint64_t number);
    void SetPort(const std::wstring& userName, int port);
    Link GetLink(const std::wstring& userName);
    bool Exchange(const std::wstring& userName, const std::string& message, std::string& reply,
                  TrayExchangeOptions options, bool connect, bool atStop = false);
    void HandOverVerifyKey(int port);

    TrayClientSettings m_settings;
    std::atomic<bool> m_isFinalize{false};
    std::mutex m_runMutex;
    std::shared_mutex m_sessionMutex;
    std::map<std::wstring, Link> m_sessions;
    std::map<std::wstring, std::shared_ptr<CTrayIoContext>> m_contexts;
    std::shared_mutex m_portMutex;
    std::map<std::wstring, int> m_ports;
    std::atomic<std::uint64_t> m_nextLink{0};
    std::atomic<int> m_runningThreads{0};
};
