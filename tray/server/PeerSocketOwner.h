#pragma once

// Who owns the other end of a loopback TCP connection: the user id of the
// socket whose local end is the peer's address and port and whose remote end
// is ours, read from the kernel's socket tables.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

struct LoopbackEnd {
    std::uint32_t address = 0;  // IPv4, in network byte order
    std::uint16_t port = 0;     // host byte order
};

// Looks in "/proc/net/tcp" and "/proc/net/tcp6" (IPv4-mapped rows); empty
// when no row matches.
std::optional<uid_t> PeerSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local);

// The same lookup over the text of such tables (for tests).
std::optional<uid_t> PeerSocketOwnerInTable(const std::string& table, const LoopbackEnd& peer,
                                            const LoopbackEnd& local);

// Connections are kept only from root and from the tray's own user.
bool IsTrustedPeerOwner(uid_t owner);
