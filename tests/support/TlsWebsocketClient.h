#pragma once

// A WebSocket client over TLS (or, when asked, plain TCP) for the tests of
// the programs' WebSocket servers on the loopback: connects, upgrades
// (optionally with an Origin header), sends and reads whole messages, each
// step bounded in time. The server's certificate is not checked: the tests
// talk to their own servers. Boost.Asio and Beast stay in the .cpp.

#include <chrono>
#include <memory>
#include <string>

namespace tolv::test {

struct WebsocketMessage {
    bool ok = false; // a whole message arrived
    bool binary = false;
    std::string data;
    int closeCode = 0; // the peer's close code, when it closed
};

class TlsWebsocketClient {
public:
    explicit TlsWebsocketClient(bool useTls = true);
    ~TlsWebsocketClient();
    TlsWebsocketClient(const TlsWebsocketClient&) = delete;
    TlsWebsocketClient& operator=(const TlsWebsocketClient&) = delete;

    // TCP, TLS and the upgrade; false when any of them fails.
    bool Connect(int port, const std::string& origin = std::string());
    // A field of the server's upgrade response (after Connect).
    std::string ResponseField(const std::string& name) const;
    bool Send(const std::string& data, bool binary = false);
    // The next message, or not ok on close, error or time-out.
    WebsocketMessage Read(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Connects with TLS, sends the raw bytes and reads until the server closes;
// the bytes it sent back (empty when it closed without a reply). closed is
// false when the server neither answered nor closed within the timeout.
std::string TlsExchangeRaw(int port, const std::string& request, bool& closed,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The same over plain TCP, without TLS.
std::string PlainExchangeRaw(int port, const std::string& request, bool& closed,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace tolv::test
