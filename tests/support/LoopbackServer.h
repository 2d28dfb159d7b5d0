#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace tolv::test {

// Listens on 127.0.0.1 at a free port and hands every accepted connection to
// the handler, one at a time on its own thread. Each connection has a 5 s
// receive timeout and is closed once the handler returns. The destructor
// stops and joins the thread before it closes the listening socket.
class LoopbackServer {
public:
    using ConnectionHandler = std::function<void(int fd)>;

    explicit LoopbackServer(ConnectionHandler handler);
    // The same on a listening socket made elsewhere (another machine's,
    // OtherHost::Listen), which the server then owns.
    LoopbackServer(ConnectionHandler handler, int listeningSocket, int port);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

private:
    void Serve();

    ConnectionHandler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace tolv::test
