#pragma once

// One request to a kernel netlink service and its answer, on a socket of
// its own: the socket diagnostics (NETLINK_SOCK_DIAG) that name a single
// socket's owner, and the routing service (NETLINK_ROUTE) that says where an
// address leads.

#include <cstddef>
#include <functional>

struct nlmsghdr;

// What the kernel answered.
enum class NetlinkOutcome {
    Answered, // every message of the answer went to the visitor
    Refused,  // the kernel answered an error (its code in error)
    Failed,   // no socket, or the exchange broke off
};

// Sends the request (a netlink message whose header the caller filled; its
// sequence number is set here) and hands each message of the answer to
// visit, until the kernel's last. error: the kernel's or the system's error
// number when the outcome is not Answered.
NetlinkOutcome NetlinkExchange(int service, void* request, std::size_t length,
                               const std::function<void(const nlmsghdr&)>& visit, int& error);
