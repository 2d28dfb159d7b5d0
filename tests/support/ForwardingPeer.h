#pragma once

#include <sys/types.h>

namespace tolv::test {

// A child process that makes the test's connections for it: every
// connection to its port of 127.0.0.1 is carried on to the target port of
// 127.0.0.1 over a connection the child opens from the address the test's
// connection came from. A server in the test process then sees another
// process of the test's user as the peer, as it sees a browser or curl (a
// process never counts its own sockets as a request's sender). An end that
// one side closes is closed on the other. Ended by its pid when the object
// goes.
class ForwardingPeer {
public:
    explicit ForwardingPeer(int targetPort);
    ~ForwardingPeer();
    ForwardingPeer(const ForwardingPeer&) = delete;
    ForwardingPeer& operator=(const ForwardingPeer&) = delete;

    bool started() const { return child_ > 0; }
    int port() const { return port_; }

private:
    pid_t child_ = -1;
    int port_ = 0;
};

} // namespace tolv::test
