/*
 * Runs a small TCP server for tests. Either constructor ends by starting a thread whose loop waits
 * for a connection, runs the handler on it and closes it before taking the next. The destructor
 * raises a flag that the loop checks between connections, so a handler still running is waited
 * for.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace tolv::test {

LoopbackServer::LoopbackServer(ConnectionHandler handler) : handler_(std::move(handler))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    address.sin_port = 0;
    ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listenFd_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::LoopbackServer(ConnectionHandler handler, int listeningSocket, int port)
    : handler_(std::move(handler)), listenFd_(listeningSocket), port_(port)
{
    thread_ = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    ::close(listenFd_);
}

void LoopbackServer::Serve()
{
    while (!stop_) {
        pollfd entry{listenFd_, POLLIN, 0};
        // The 50 ms bound brings the loop back to stop_ even when nobody connects; a wait without
        // end would block the destructor's join.
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        timeval timeout{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        handler_(fd);
        ::close(fd);
    }
}

} // namespace tolv::test
