/*
 * Relays TCP connections in a forked child, so that the server at the target port sees a peer from
 * another process. The constructor listens first and forks after; the child then stays in Forward,
 * one poll loop that moves bytes between pairs of sockets, drops finished pairs and accepts new
 * ones. Parent and child share nothing after the fork, and the destructor's SIGKILL is what ends
 * the child.
 */
#include "tests/support/ForwardingPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tolv::test {

namespace {

// The first descriptor after the standard streams, so everything above it can be closed in one
// range.
constexpr int kListenerSlot = 3;
constexpr int kMostPairs = 128;

// One accepted connection and its onward one. Both descriptors stay open until both flags are
// false, and are then closed together.
struct ForwardedPair {
    int client = -1;
    int server = -1;
    bool clientOpen = false; // bytes may still come from that side
    bool serverOpen = false;
};

// send may take only part of the data, so it is repeated for the rest. MSG_NOSIGNAL turns a closed
// peer into an error instead of a SIGPIPE that would end the child.
bool SendAll(int fd, const char* data, ssize_t length)
{
    while (length > 0) {
        const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

// The connection onward, from the address the test's connection came from.
int ConnectOnward(const sockaddr_in& from, int targetPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = from;
    // Keeps the address but lets the kernel choose the port, because the client's own port is
    // already in use.
    local.sin_port = 0;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<std::uint16_t>(targetPort));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// The child's whole life, after fork: system calls only.
[[noreturn]] void Forward(int listener, int targetPort)
{
    // Fixed arrays avoid allocation: another thread may have held the allocator's lock at the
    // fork, and it would never be released in the child. Slot 0 of waits is the listener, and 128
    // pairs need at most 257 slots.
    ForwardedPair pairs[kMostPairs];
    int pairCount = 0;
    pollfd waits[1 + 2 * kMostPairs];
    // These two map a poll slot back to its pair and side; slot 0 is unused in both.
    int waitPair[1 + 2 * kMostPairs];
    bool waitClient[1 + 2 * kMostPairs];
    static char buffer[64 * 1024];
    for (;;) {
        int count = 0;
        waits[count++] = pollfd{listener, POLLIN, 0};
        for (int i = 0; i < pairCount; ++i) {
            if (pairs[i].clientOpen) {
                waitPair[count] = i;
                waitClient[count] = true;
                waits[count++] = pollfd{pairs[i].client, POLLIN, 0};
            }
            if (pairs[i].serverOpen) {
                waitPair[count] = i;
                waitClient[count] = false;
                waits[count++] = pollfd{pairs[i].server, POLLIN, 0};
            }
        }
        if (::poll(waits, static_cast<nfds_t>(count), -1) < 0)
            continue;
        // Pairs are removed and added only after this loop, so the indexes in waitPair stay valid
        // throughout it.
        for (int w = 1; w < count; ++w) {
            if (waits[w].revents == 0)
                continue;
            ForwardedPair& pair = pairs[waitPair[w]];
            const int from = waitClient[w] ? pair.client : pair.server;
            const int to = waitClient[w] ? pair.server : pair.client;
            bool& open = waitClient[w] ? pair.clientOpen : pair.serverOpen;
            // An earlier slot of this same pass may have ended the pair.
            if (!open)
                continue;
            const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0 && SendAll(to, buffer, got))
                continue;
            if (got == 0) {
                // Only this direction has ended. Passing on the half-close lets a client finish
                // its request and still receive the answer.
                open = false;
                ::shutdown(to, SHUT_WR);
            } else {
                // A failed receive or send ends both directions at once.
                pair.clientOpen = pair.serverOpen = false;
            }
        }
        // Pairs closed both ways go; the last one takes the free place.
        for (int i = 0; i < pairCount;) {
            if (pairs[i].clientOpen || pairs[i].serverOpen) {
                ++i;
                continue;
            }
            ::close(pairs[i].client);
            ::close(pairs[i].server);
            // i stays put so that the moved pair is checked too: with three pairs and pair 0
            // finished, pair 2 moves to place 0 and is looked at next.
            pairs[i] = pairs[--pairCount];
        }
        if ((waits[0].revents & POLLIN) == 0)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int client = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // When all places are taken, the client is still accepted and then closed, so it sees an
        // end instead of waiting in the queue.
        const int server = pairCount < kMostPairs ? ConnectOnward(peer, targetPort) : -1;
        if (server < 0) {
            ::close(client);
            continue;
        }
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        pairs[pairCount++] = ForwardedPair{client, server, true, true};
    }
}

} // namespace

ForwardingPeer::ForwardingPeer(int targetPort)
{
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Listening before the fork means that a client can connect as soon as the constructor
    // returns; the kernel queues it until the child accepts.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, kMostPairs) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return;
    }
    child_ = ::fork();
    // Inherited copies of the test's sockets would keep those connections open after the test
    // closes them.
    if (child_ == 0) {
        // Only the listener and the standard streams stay open in the child.
        if (::dup2(listener, kListenerSlot) < 0)
            ::_exit(1);
        ::close_range(kListenerSlot + 1, ~0U, 0);
        Forward(kListenerSlot, targetPort);
    }
    ::close(listener);
    // port_ stays 0 when the fork failed.
    if (child_ > 0)
        port_ = ntohs(address.sin_port);
}

ForwardingPeer::~ForwardingPeer()
{
    if (child_ <= 0)
        return;
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace tolv::test
