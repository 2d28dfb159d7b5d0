#pragma once

// The wire of the tray link: TLS 1.2 WebSocket connections to a tray's
// command server on 127.0.0.1, trusting only the tray's own certificate.
// The long-lived connection of one desktop user (CWebsocketTrayClientSession)
// and the one-shot exchange (TrayExchange). Boost.Asio and Beast stay in
// TrayLinkTransport.cpp; this header is all that other units see of them.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/traylink/RequestSender.h"

class CHeldRequest;
class CTrayCommandMaps;
class CWebsocketBaseSession;

// Longest time of each of the connect, TLS handshake and WebSocket handshake.
inline constexpr std::chrono::seconds TRAY_STAGE_BOUND{30};
// Largest message read on a tray connection, but for picture replies.
inline constexpr std::size_t TRAY_MESSAGE_LIMIT = 16u * 1024u * 1024u;
// Longest wait for the tray's reply to a one-shot exchange: the tray answers
// some commands only after finishing file work.
inline constexpr std::chrono::minutes TRAY_REPLY_BOUND{10};

struct TrayExchangeOptions {
    // Pictures: no size limit on the reply.
    bool unlimitedReply = false;
    // Appended to the library's version banner in the upgrade's User-Agent.
    const char* userAgentSuffix = " quandrel";
    std::chrono::milliseconds replyBound = TRAY_REPLY_BOUND;
    // Asked while waiting: true ends the exchange (the agent stops).
    std::function<bool()> stopped;
};

// Connects to the tray on 127.0.0.1:port, pinned to the certificate in the
// PEM file, sends the message as one text message, reads one whole message
// into reply and closes with code 1000. True when every step succeeded; the
// reply is set as soon as it was read, also when the close then fails.
bool TrayExchange(int port, const std::string& certificatePemPath, const std::string& message,
                  std::string& reply, const TrayExchangeOptions& options = TrayExchangeOptions());

// The event loop of one user's tray connection: run by the user's I/O
// thread, stopped from any thread.
class CTrayIoContext {
public:
    CTrayIoContext();
    ~CTrayIoContext();
    CTrayIoContext(const CTrayIoContext&) = delete;
    CTrayIoContext& operator=(const CTrayIoContext&) = delete;

    // Runs handlers on the calling thread until no work is left or Stop.
    void Run();
    void Stop();
    bool IsStopped() const;
    // After a stop: lets it run again.
    void Restart();
    // Runs what is left until no work remains (handlers of operations that
    // were cancelled), so that nothing keeps the sessions alive.
    void Drain();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// What a session tells its owner, on the I/O thread.
struct TrayLinkEvents {
    // The WebSocket handshake is done: IsOpen is true from now on.
    std::function<void()> onOpen;
    // One message of the tray, once the session's command maps have
    // handled it (a late answer: uuid, "#", payload).
    std::function<void(const std::string& message)> onMessage;
    // The payload of an ask-resume answer: "<transfer id>#<answer>".
    std::function<void(const std::string& payload)> onAskResume;
    // The tray reset the connection, or its close handshake completed: the
    // remote commands that wait for the tray are dropped.
    std::function<void()> onTrayGone;
};

// One long-lived TLS WebSocket connection to a user's tray: resolve,
// connect, TLS and WebSocket handshakes (each stage bounded), then one
// message after another until the connection ends. Its command maps keep
// what waits for the tray's late answers on this connection; each message
// read goes to them.
class CWebsocketTrayClientSession {
public:
    // False from Valid when the pinned certificate cannot be loaded.
    CWebsocketTrayClientSession(CTrayIoContext& context, const std::string& certificatePemPath,
                                TrayLinkEvents events);
    ~CWebsocketTrayClientSession();
    CWebsocketTrayClientSession(const CWebsocketTrayClientSession&) = delete;
    CWebsocketTrayClientSession& operator=(const CWebsocketTrayClientSession&) = delete;

    bool Valid() const;
    // Starts the connection chain to host:port.
    void Run(const std::wstring& userName, const std::string& host, int port);
    // The WebSocket handshake is done and no close was seen.
    bool IsOpen() const;
    // Hands one message over; messages go out one at a time in order, in
    // frames of the type of the last message read. An empty message is not
    // sent. True once handed over.
    bool Write(const std::string& message);
    // Starts the close handshake (code 1000) and waits for it at most a
    // second; returns at once when the connection is not open or another
    // Close waits.
    void Close();
    // Cancels whatever is in flight; only while no thread runs the context
    // (the I/O thread then drains it).
    void Abandon();

    // The waiting sides of late answers on this connection (see
    // CTrayCommandMaps): false once the connection has ended.
    bool PushCommand(const std::wstring& uuid, const std::string& action,
                     std::shared_ptr<CWebsocketBaseSession> page, const RequestSender& sender = std::nullopt);
    bool PushCommand(const std::wstring& uuid, const std::string& action, std::shared_ptr<CHeldRequest> held,
                     const RequestSender& sender = std::nullopt);
    // Whether a held request waits under the uuid.
    bool ExistCommand(const std::wstring& uuid);
    // Whether a request of another sender waits under the uuid.
    bool WaitsForAnother(const std::wstring& uuid, const RequestSender& sender);
    // Drops the uuid's page entry when it is the sender's; a held request
    // stays.
    void RemoveCommand(const std::wstring& uuid, const RequestSender& sender = std::nullopt);
    std::string GetAction(const std::string& uuid);
    // The command maps themselves, for holders that drop their entry later.
    std::shared_ptr<CTrayCommandMaps> Commands() const;
    // The connection has ended: what still waits gets its failure answer.
    void EndCommands();

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};
