#include "common/system/PeerSocketOwner.h"

#include "common/file/TolvaneFile.h"

#include <arpa/inet.h>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* IPV4_MAPPED_PREFIX = "0000000000000000FFFF0000";
constexpr const char* LISTEN_STATE = "0A";

// "0100007F:1F90" as the kernel prints an IPv4 end (the address word as the
// machine stores it), or the IPv4-mapped form of an IPv6 end.
bool ParseEnd(const std::string& text, LoopbackEnd& end)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    std::string address = text.substr(0, colon);
    if (address.size() == 32) {
        if (address.compare(0, 24, IPV4_MAPPED_PREFIX) != 0)
            return false;
        address = address.substr(24);
    }
    if (address.size() != 8)
        return false;
    try {
        end.address = static_cast<std::uint32_t>(std::stoul(address, nullptr, 16));
        end.port = static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1), nullptr, 16));
    } catch (const std::exception&) {
        return false;  // a malformed row names no socket
    }
    return true;
}

bool SameEnd(const LoopbackEnd& a, const LoopbackEnd& b)
{
    return a.address == b.address && a.port == b.port;
}

struct SocketRow {
    LoopbackEnd local;
    LoopbackEnd remote;
    std::string state;
    std::string uid;
};

// The owner of the first row that matches; empty when none does or its
// owner is unreadable.
std::optional<uid_t> OwnerOfRow(const std::string& table, const std::function<bool(const SocketRow&)>& matches)
{
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, queues, timer, retransmits;
        SocketRow row;
        if (!(fields >> slot >> localText >> remoteText >> row.state >> queues >> timer >> retransmits >> row.uid))
            continue;
        if (!ParseEnd(localText, row.local) || !ParseEnd(remoteText, row.remote))
            continue;
        if (!matches(row))
            continue;
        try {
            return static_cast<uid_t>(std::stoul(row.uid));
        } catch (const std::exception&) {
            return std::nullopt;  // an unreadable owner is no owner
        }
    }
    return std::nullopt;
}

std::optional<uid_t> OwnerInSystemTables(const std::function<std::optional<uid_t>(const std::string&)>& lookUp)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // Read close-on-exec: a child started meanwhile must not inherit it.
        std::string text;
        if (!ReadFileContent(path, text))
            continue;
        if (auto owner = lookUp(text))
            return owner;
    }
    return std::nullopt;
}

bool EndOfAddress(const sockaddr_storage& address, LoopbackEnd& end)
{
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        end.address = v4.sin_addr.s_addr;
        end.port = ntohs(v4.sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            return false;
        std::memcpy(&end.address, v6.sin6_addr.s6_addr + 12, sizeof end.address);
        end.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

} // namespace

std::optional<uid_t> PeerSocketOwnerInTable(const std::string& table, const LoopbackEnd& peer,
                                            const LoopbackEnd& local)
{
    return OwnerOfRow(table, [&](const SocketRow& row) { return SameEnd(row.local, peer) && SameEnd(row.remote, local); });
}

std::optional<uid_t> PeerSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    return OwnerInSystemTables([&](const std::string& table) { return PeerSocketOwnerInTable(table, peer, local); });
}

std::optional<uid_t> ListeningSocketOwnerInTable(const std::string& table, std::uint16_t port)
{
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    return OwnerOfRow(table, [&](const SocketRow& row) {
        return row.state == LISTEN_STATE && row.local.port == port &&
               (row.local.address == loopback || row.local.address == INADDR_ANY);
    });
}

std::optional<uid_t> ListeningSocketOwner(std::uint16_t port)
{
    return OwnerInSystemTables([&](const std::string& table) { return ListeningSocketOwnerInTable(table, port); });
}

std::optional<uid_t> ConnectedPeerOwner(int socketDescriptor)
{
    sockaddr_storage peerAddress {};
    sockaddr_storage localAddress {};
    socklen_t peerLength = sizeof peerAddress;
    socklen_t localLength = sizeof localAddress;
    if (::getpeername(socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0 ||
        ::getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&localAddress), &localLength) != 0)
        return std::nullopt;
    LoopbackEnd peer, local;
    if (!EndOfAddress(peerAddress, peer) || !EndOfAddress(localAddress, local))
        return std::nullopt;
    if ((ntohl(peer.address) >> 24) != 127)
        return std::nullopt;
    return PeerSocketOwner(peer, local);
}

bool IsTrustedPeerOwner(uid_t owner)
{
    return owner == 0 || owner == ::getuid();
}
