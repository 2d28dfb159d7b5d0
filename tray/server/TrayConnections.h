#pragma once

// The connections of the tray command server: a TLS listener on 127.0.0.1,
// the upgrade to WebSocket and one message loop per connection. Boost.Asio
// and Beast stay in TrayConnections.cpp; this header is all that other units
// see of them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One agent connection, as the pending-command registry holds it.
class CWebsocketSession {
public:
    virtual ~CWebsocketSession() = default;
    // Sends one late reply, a frame of the type of the last message read,
    // after the writes already handed over; from any thread. A write on an
    // ended connection changes nothing.
    virtual void LateWrite(const std::string& text) = 0;
};

// Turns one received message into its immediate reply; with isFile set the
// reply names a file whose content is sent instead.
using TrayMessageHandler = std::function<std::string(
    const std::string& message, const std::shared_ptr<CWebsocketSession>& session, bool& isFile)>;

// Limits of one connection.
struct TrayConnectionLimits {
    std::chrono::seconds handshakeTimeout{30};
    std::chrono::seconds idleTimeout{300};
    std::size_t maxMessageBytes = 16u * 1024u * 1024u;
};

// One I/O context with its listener and threads.
class CTrayServing {
public:
    virtual ~CTrayServing() = default;

    // The PEM text holds the certificate chain, then the private key. Null,
    // with an error-log line, when TLS cannot be set up with it.
    static std::unique_ptr<CTrayServing> Create(const std::string& pem, TrayMessageHandler handler,
                                                TrayConnectionLimits limits = {});

    // Listens on 127.0.0.1 at the first candidate port that can be bound;
    // answers that port, or 0 when none could.
    virtual int Listen(const std::vector<int>& candidatePorts) = 0;
    // SIGINT and SIGTERM call the handler on an I/O thread while serving.
    virtual void OnStopSignal(std::function<void()> handler) = 0;
    // Starts threads that run the I/O context; false when one cannot start
    // (those started keep serving).
    virtual bool StartWorkers(int count) = 0;
    // Runs the I/O context on the calling thread until Stop.
    virtual void Serve() = 0;
    // Stops the I/O context; from any thread.
    virtual void Stop() = 0;
    // Waits until the late replies handed over so far are written or their
    // connections have ended; false when the bound passed first.
    virtual bool WaitForLateWrites(std::chrono::milliseconds bound) = 0;
    // Waits for the worker threads.
    virtual void JoinWorkers() = 0;
};
