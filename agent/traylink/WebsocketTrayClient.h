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

#include "agent/traylink/TrayLinkThreads.h"
#include "agent/traylink/TrayLinkTransport.h"
#include "common/thread/StopSignal.h"
#include "common/util/Singleton.h"

class mg_connection;

// Where the client takes what it needs; the agent's own by default.
struct TrayClientSettings {
    // The user's tray port (may start the tray and wait for it); 0 when none.
    std::function<int(const std::wstring& userName)> trayPort;
    // The PEM file of the tray's certificate.
    std::function<std::string()> certificatePath;
    std::function<std::string()> verifyKey;
    // The payload of an ask-resume answer: "<transfer id>#<answer>".
    std::function<void(const std::string& payload)> askResume;
    // The tray reset or closed the connection.
    std::function<void()> onTrayGone;
    // True while the agent stops: one-shot waits end.
    std::function<bool()> stopped;
    // Observers: a message read on the user's connection number link (after
    // the connection's command maps handled it), and the end of that
    // connection (after what waited on it was answered).
    std::function<void(const std::wstring& userName, std::uint64_t link, const std::string& message)>
        onMessage;
    std::function<void(const std::wstring& userName, std::uint64_t link)> onLinkEnded;
};

// The settings of the running agent: the tray manager's ports and
// ask-resume sink, the configuration's certificate and verify key, the
// cloud client's tray commands.
TrayClientSettings AgentTrayClientSettings();

class CWebsocketTrayClient : public CSingleton<CWebsocketTrayClient> {
public:
    // How long Run waits for a new connection to open.
    static constexpr std::chrono::milliseconds OPEN_WAIT{2500};

    CWebsocketTrayClient();
    explicit CWebsocketTrayClient(TrayClientSettings settings);
    // Closes every connection and joins their I/O threads.
    ~CWebsocketTrayClient();
    CWebsocketTrayClient(const CWebsocketTrayClient&) = delete;
    CWebsocketTrayClient& operator=(const CWebsocketTrayClient&) = delete;

    // With finalize true no connection is opened any more; every session
    // is closed and its I/O thread joined before it returns, so that none
    // is left to use the TLS library while the process ends. The instance
    // stays: one-shot exchanges still work.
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

    // The user's connection (opened first when needed); empty when none is
    // open.
    std::shared_ptr<CWebsocketTrayClientSession> GetWebsocketTrayClientSession(const std::wstring& userName);

    // Sends over the user's connection (opened first when needed), without
    // registering anything; link receives the connection's number. False
    // when no connection is open.
    bool Write(const std::wstring& userName, const std::string& message, std::uint64_t* link = nullptr);
    bool Write(const std::wstring& userName, const std::wstring& message);
    // The same for a request answered later: the waiting side is registered
    // under the uuid with the action on that connection before the message
    // goes out. A page session (empty: the connection itself handles the
    // answer, as for the ask-resume question) or a page's "/webpage" request,
    // which is then held until it is answered. True once handed over; when
    // the connection ended before the registration, the waiting side has had
    // its failure answer. False, with nothing registered or written, when no
    // connection is open, the request cannot be held or the uuid waits for
    // another sender's request.
    bool Write(const std::wstring& userName, const std::wstring& uuid, const std::string& action,
               const std::string& message, std::shared_ptr<CWebsocketBaseSession> page,
               const RequestSender& sender = std::nullopt);
    bool Write(const std::wstring& userName, const std::wstring& uuid, const std::string& action,
               const std::string& message, mg_connection* connection,
               const RequestSender& sender = std::nullopt);
    bool Write(const std::wstring& userName, const std::wstring& uuid, const std::wstring& action,
               const std::wstring& message);

    // The command maps of the user's connection; nothing without one.
    // Holds the request and registers it in the HTTP command map.
    void PushCommand(const std::wstring& userName, const std::wstring& uuid, const std::string& action,
                     mg_connection* connection);
    // Whether a held request waits under the uuid.
    bool ExistCommand(const std::wstring& userName, const std::wstring& uuid);
    // Whether a request of another sender waits under the uuid.
    bool WaitsForAnother(const std::wstring& userName, const std::wstring& uuid, const RequestSender& sender);
    // Drops the uuid's page entry when it is the sender's; a held request
    // stays.
    void RemoveCommand(const std::wstring& userName, const std::wstring& uuid,
                       const RequestSender& sender = std::nullopt);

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

    // I/O threads still running (each ends once its connection is closed).
    int RunningIoThreads() const { return m_linkThreads.Running(); }

private:
    struct Link {
        std::shared_ptr<CWebsocketTrayClientSession> session;
        // The event loop its I/O thread runs; stopped to end that thread.
        std::shared_ptr<CTrayIoContext> context;
        std::uint64_t number = 0;
    };

    void Entry(const std::wstring& userName, std::uint64_t number);
    // Registers the link as the user's unless the finalize came first or a
    // newer link is registered; an older one is ended.
    bool Register(const std::wstring& userName, const Link& link);
    // Starts the session's close and stops its loop.
    static void End(const Link& link);
    // The connection step of the writes: the open session, or empty.
    Link OpenLink(const std::wstring& userName);
    enum class HoldResult { NotHeld, Registered, Ended };
    HoldResult HoldAndPush(CWebsocketTrayClientSession& session, const std::wstring& uuid,
                           const std::string& action, mg_connection* connection, const RequestSender& sender);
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
    std::shared_mutex m_portMutex;
    std::map<std::wstring, int> m_ports;
    std::atomic<std::uint64_t> m_nextLink{0};
    // The highest connection number whose I/O thread has ended.
    std::atomic<std::uint64_t> m_lastEndedLink{0};
    // A connection opened or ended; stopped by the finalize, which ends the
    // wait of Run for its connection.
    CStopSignal m_linkChanged;
    // Last: its threads use the members above until they are joined.
    CTrayLinkThreads m_linkThreads;
};
