/*
 * Answers which user owns the peer's socket by searching the text of the kernel's TCP tables.
 * PeerSocketOwner reads one table after the other and hands its text to PeerSocketOwnerInTable,
 * which parses the rows and stops at the first match. Whatever cannot be read or parsed leads to
 * an empty answer, never to a guessed owner.
 */
#include "tray/server/PeerSocketOwner.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// The first three address words as a little-endian machine prints them: the third holds the bytes
// 00 00 FF FF and so reads FFFF0000.
constexpr const char* IPV4_MAPPED_PREFIX = "0000000000000000FFFF0000";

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

} // namespace

std::optional<uid_t> PeerSocketOwnerInTable(const std::string& table, const LoopbackEnd& peer,
                                            const LoopbackEnd& local)
{
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid))
            continue;
        LoopbackEnd rowLocal, rowRemote;
        // This also skips the heading line, whose column names contain no colon.
        if (!ParseEnd(localText, rowLocal) || !ParseEnd(remoteText, rowRemote))
            continue;
        // The ends are crossed on purpose: the peer's row has its own end as local. Our own socket
        // of the same connection is listed too, and matching that row would return our own user
        // id.
        if (SameEnd(rowLocal, peer) && SameEnd(rowRemote, local)) {
            try {
                return static_cast<uid_t>(std::stoul(uid));
            } catch (const std::exception&) {
                return std::nullopt;  // an unreadable owner is no owner
            }
        }
    }
    return std::nullopt;
}

std::optional<uid_t> PeerSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream file(path);
        if (!file)
            continue;
        std::stringstream text;
        text << file.rdbuf();
        if (auto owner = PeerSocketOwnerInTable(text.str(), peer, local))
            return owner;
    }
    return std::nullopt;
}

bool IsTrustedPeerOwner(uid_t owner)
{
    return owner == 0 || owner == ::getuid();
}
