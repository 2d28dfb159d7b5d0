#pragma once

// The agent's WebSocket endpoint for web pages on this machine: 127.0.0.1 at
// "websocket_server_port" of "server.conf" (31124 by default), plain and TLS
// 1.2 on the same port. The TLS material is the local HTTP server's PEM file
// ("ssl_certificate": certificate, chain, then the key); without usable
// material only plain connections are served. An upgrade from a page of a
// foreign origin is refused with 403 before any session exists. Each page
// message is answered by CTolvWebsocketModule.
//
// One per process. Boost.Asio and Beast stay in the source file.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/util/Singleton.h"

class CBodyMemoryBudget;

// How long each stage of a connection may take. Tests shorten them.
struct WebsocketServerTimings {
    std::chrono::milliseconds detect{std::chrono::seconds(30)};
    std::chrono::milliseconds tlsHandshake{std::chrono::seconds(30)};
    std::chrono::milliseconds upgradeRead{std::chrono::seconds(30)};
    std::chrono::milliseconds websocketHandshake{std::chrono::seconds(30)};
    // A ping after half of it without a frame from the page, the end after all of it.
    std::chrono::milliseconds idle{std::chrono::seconds(300)};
};

class CWebsocketServer : public CSingleton<CWebsocketServer> {
public:
    static constexpr std::int32_t DEFAULT_PORT = 31124;
    static constexpr int IO_THREADS = 50;
    // Largest page message; a longer one ends its session.
    static constexpr std::size_t MAX_MESSAGE_BYTES = 16 * 1024 * 1024;
    // A message is read in pieces of at most this many bytes, each charged
    // to the message's share of body memory before it is read.
    static constexpr std::size_t READ_PIECE_BYTES = 256 * 1024;

    CWebsocketServer();
    // Stops the server when it still runs.
    ~CWebsocketServer();

    // Reads the port and the TLS material from the settings file and starts
    // serving; returns at once. A second call while running changes nothing.
    // Set-up failures (TLS material, bind, threads) go to the error log and
    // never end the agent.
    void Run(const std::string& serverConfigPath);
    // Stops accepting, closes every session (their holders are told), stops
    // the I/O threads and joins them, then lets go of the process's server.
    static void FreeInstance();

    std::int32_t GetPort() const;
    // True once Run has started listening.
    bool IsListening() const;
    // True when TLS connections are served.
    bool HasTls() const;

    // Test seam: stage time limits for connections accepted afterwards.
    void SetTimings(const WebsocketServerTimings& timings);
    // The memory that page messages make from their text shares this budget
    // with the local server's request bodies; set before Run. Without one,
    // each message has only its own bound.
    void SetBodyBudget(std::shared_ptr<CBodyMemoryBudget> budget);

    struct Core;

private:
    void Stop();

    mutable std::mutex m_mutex;
    std::int32_t m_port = DEFAULT_PORT;
    WebsocketServerTimings m_timings;
    std::shared_ptr<CBodyMemoryBudget> m_bodyBudget;
    std::shared_ptr<Core> m_core;
};
