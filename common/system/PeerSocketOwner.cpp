#include "common/system/PeerSocketOwner.h"

#include "common/file/TolvaneFile.h"
#include "common/system/Netlink.h"
#include "common/system/ProcessTable.h"
#include "common/util/InstallSlot.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace {

constexpr const char* IPV4_MAPPED_PREFIX = "0000000000000000FFFF0000";
constexpr const char* LISTEN_STATE = "0A";

// A socket as the kernel names it: its owner, and the inode of the file that
// holds it (0: none does).
std::optional<uid_t> OwnerOf(const std::optional<PeerSocket>& socket)
{
    if (!socket || socket->inode == 0)
        return std::nullopt;
    return socket->owner;
}

// ---- the printed tables ----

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
        return false; // a malformed row names no socket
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
    std::uint64_t inode = 0; // 0 where it does not read as a number
};

// The socket of the first row that matches; empty when none does or its
// owner is unreadable.
std::optional<PeerSocket> RowSocket(const std::string& table,
                                    const std::function<bool(const SocketRow&)>& matches)
{
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, localText, remoteText, queues, timer, retransmits, uid, timeout, inode;
        SocketRow row;
        if (!(fields >> slot >> localText >> remoteText >> row.state >> queues >> timer >> retransmits >>
              uid >> timeout >> inode))
            continue;
        if (!ParseEnd(localText, row.local) || !ParseEnd(remoteText, row.remote))
            continue;
        row.inode = std::strtoull(inode.c_str(), nullptr, 10);
        if (!matches(row))
            continue;
        try {
            return PeerSocket{static_cast<uid_t>(std::stoul(uid)), std::stoull(inode)};
        } catch (const std::exception&) {
            return std::nullopt; // an unreadable owner is no owner
        }
    }
    return std::nullopt;
}

std::optional<PeerSocket>
SocketInSystemTables(const std::function<std::optional<PeerSocket>(const std::string&)>& lookUp)
{
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        // Read close-on-exec: a child started meanwhile must not inherit it.
        std::string text;
        if (!ReadFileContent(path, text))
            continue;
        if (auto found = lookUp(text))
            return found;
    }
    return std::nullopt;
}

std::optional<PeerSocket> PeerRow(const std::string& table, const LoopbackEnd& peer, const LoopbackEnd& local)
{
    return RowSocket(
        table, [&](const SocketRow& row) { return SameEnd(row.local, peer) && SameEnd(row.remote, local); });
}

bool ListensOnLoopback(const LoopbackEnd& end, std::uint16_t port)
{
    return end.port == port && (end.address == htonl(INADDR_LOOPBACK) || end.address == INADDR_ANY);
}

std::optional<PeerSocket> ListenerRow(const std::string& table, std::uint16_t port)
{
    return RowSocket(table, [&](const SocketRow& row) {
        return row.state == LISTEN_STATE && ListensOnLoopback(row.local, port);
    });
}

// ---- the kernel's socket diagnostics ----

struct DiagnosticsRequest {
    nlmsghdr head;
    inet_diag_req_v2 body;
};

DiagnosticsRequest MakeRequest(std::uint8_t family, std::uint16_t flags)
{
    DiagnosticsRequest request{};
    request.head.nlmsg_len = sizeof request;
    request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.head.nlmsg_flags = NLM_F_REQUEST | flags;
    request.body.sdiag_family = family;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return request;
}

// The IPv4 address of an answer's end: as it is, or in its IPv4-mapped form.
bool AnsweredAddress(const inet_diag_msg& answer, const __be32 (&address)[4], std::uint32_t& v4)
{
    if (answer.idiag_family == AF_INET) {
        v4 = address[0];
        return true;
    }
    if (answer.idiag_family != AF_INET6 || address[0] != 0 || address[1] != 0 || address[2] != htonl(0xFFFF))
        return false;
    v4 = address[3];
    return true;
}

// Each socket a diagnostics request answers; false when the kernel gave no
// answer.
bool VisitDiagnosed(DiagnosticsRequest& request, const std::function<void(const inet_diag_msg&)>& visit)
{
    int error = 0;
    const NetlinkOutcome outcome = NetlinkExchange(
        NETLINK_SOCK_DIAG, &request, sizeof request,
        [&](const nlmsghdr& message) {
            if (message.nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                message.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return;
            visit(*static_cast<const inet_diag_msg*>(NLMSG_DATA(&message)));
        },
        error);
    return outcome == NetlinkOutcome::Answered;
}

// Each answered IPv4 (or IPv4-mapped) socket with both of its ends.
bool VisitAnswers(
    DiagnosticsRequest& request,
    const std::function<void(const inet_diag_msg&, const LoopbackEnd&, const LoopbackEnd&)>& visit)
{
    return VisitDiagnosed(request, [&](const inet_diag_msg& answer) {
        LoopbackEnd local, remote;
        if (!AnsweredAddress(answer, answer.id.idiag_src, local.address) ||
            !AnsweredAddress(answer, answer.id.idiag_dst, remote.address))
            return;
        local.port = ntohs(answer.id.idiag_sport);
        remote.port = ntohs(answer.id.idiag_dport);
        visit(answer, local, remote);
    });
}

// The peer's one socket, asked of the kernel by its two ends. The kernel may
// answer a listener of the peer's port where the connection is gone, so the
// answer's ends are checked.
std::optional<PeerSocket> DiagnosedPeer(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    DiagnosticsRequest request = MakeRequest(AF_INET, 0);
    request.body.idiag_states = ~0u;
    request.body.id.idiag_sport = htons(peer.port);
    request.body.id.idiag_dport = htons(local.port);
    request.body.id.idiag_src[0] = peer.address;
    request.body.id.idiag_dst[0] = local.address;
    std::optional<PeerSocket> found;
    VisitAnswers(request, [&](const inet_diag_msg& answer, const LoopbackEnd& from, const LoopbackEnd& to) {
        if (answer.idiag_state != TCP_LISTEN && SameEnd(from, peer) && SameEnd(to, local))
            found = PeerSocket{answer.idiag_uid, answer.idiag_inode};
    });
    return found;
}

std::optional<PeerSocket> DiagnosedListener(std::uint16_t port)
{
    for (const std::uint8_t family : {AF_INET, AF_INET6}) {
        DiagnosticsRequest request = MakeRequest(family, NLM_F_DUMP);
        request.body.idiag_states = 1u << TCP_LISTEN;
        request.body.id.idiag_sport = htons(port);
        std::optional<PeerSocket> found;
        const bool answered = VisitAnswers(
            request, [&](const inet_diag_msg& answer, const LoopbackEnd& end, const LoopbackEnd&) {
                if (!found && ListensOnLoopback(end, port))
                    found = PeerSocket{answer.idiag_uid, answer.idiag_inode};
            });
        if (!answered)
            return SocketInSystemTables([&](const std::string& table) { return ListenerRow(table, port); });
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<PeerSocket> FindPeerSocket(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    // Where the kernel names none, its tables are read: it also names none
    // when it was built without the diagnostics of TCP sockets.
    if (std::optional<PeerSocket> found = DiagnosedPeer(peer, local))
        return found;
    return SocketInSystemTables([&](const std::string& table) { return PeerRow(table, peer, local); });
}

// ---- siblings ----

// A process that installed nothing has no siblings.
InstallSlot<const std::string>& SiblingSlot()
{
    static InstallSlot<const std::string> slot("sibling program",
                                               [] { return std::make_shared<const std::string>(); });
    return slot;
}

// ---- where a connection lands ----

// An address of either family as IPv6 bytes (IPv4 in its mapped form).
struct WideAddress {
    std::array<std::uint8_t, 16> bytes{};
    std::uint16_t port = 0;
};

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

void MapIpv4(std::uint32_t address, WideAddress& wide)
{
    std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), wide.bytes.begin());
    std::memcpy(wide.bytes.data() + 12, &address, sizeof address);
}

bool WideOf(const sockaddr& address, WideAddress& wide)
{
    if (address.sa_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        MapIpv4(v4.sin_addr.s_addr, wide);
        wide.port = ntohs(v4.sin_port);
        return true;
    }
    if (address.sa_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(wide.bytes.data(), v6.sin6_addr.s6_addr, wide.bytes.size());
        wide.port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

bool IsMapped(const WideAddress& wide)
{
    return std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), wide.bytes.begin());
}

// Where a connection to the address goes: one to every address (0.0.0.0,
// "::") reaches the loopback address of its family.
WideAddress Destination(WideAddress wide)
{
    static const std::array<std::uint8_t, 16> kAny{};
    WideAddress anyIpv4;
    MapIpv4(INADDR_ANY, anyIpv4);
    if (wide.bytes == anyIpv4.bytes)
        MapIpv4(htonl(INADDR_LOOPBACK), wide);
    else if (wide.bytes == kAny)
        wide.bytes.back() = 1;
    return wide;
}

// A listener bound to the destination's address, to every IPv4 address for
// an IPv4 destination, or to every IPv6 address (which takes IPv4 as well
// unless it was made IPv6 only: counted all the same).
bool ListenerTakes(const WideAddress& listener, const WideAddress& destination)
{
    if (listener.port != destination.port)
        return false;
    if (listener.bytes == destination.bytes)
        return true;
    static const std::array<std::uint8_t, 16> kAny{};
    if (listener.bytes == kAny)
        return true;
    WideAddress anyIpv4;
    MapIpv4(INADDR_ANY, anyIpv4);
    return IsMapped(destination) && listener.bytes == anyIpv4.bytes;
}

// The inodes of the sockets that listen where a connection to the
// destination lands; where the kernel gives no diagnostics, the IPv4 rows
// of its tables.
std::vector<std::uint64_t> ListenersTaking(const WideAddress& destination)
{
    std::vector<std::uint64_t> inodes;
    for (const std::uint8_t family : {AF_INET, AF_INET6}) {
        DiagnosticsRequest request = MakeRequest(family, NLM_F_DUMP);
        request.body.idiag_states = 1u << TCP_LISTEN;
        const bool answered = VisitDiagnosed(request, [&](const inet_diag_msg& answer) {
            WideAddress listener;
            if (answer.idiag_family == AF_INET)
                MapIpv4(answer.id.idiag_src[0], listener);
            else if (answer.idiag_family == AF_INET6)
                std::memcpy(listener.bytes.data(), answer.id.idiag_src, listener.bytes.size());
            else
                return;
            listener.port = ntohs(answer.id.idiag_sport);
            if (answer.idiag_inode != 0 && ListenerTakes(listener, destination))
                inodes.push_back(answer.idiag_inode);
        });
        if (answered)
            continue;
        SocketInSystemTables([&](const std::string& table) {
            RowSocket(table, [&](const SocketRow& row) {
                WideAddress listener;
                MapIpv4(row.local.address, listener);
                listener.port = row.local.port;
                if (row.state == LISTEN_STATE && row.inode != 0 && ListenerTakes(listener, destination))
                    inodes.push_back(row.inode);
                return false;
            });
            return std::optional<PeerSocket>();
        });
        break;
    }
    return inodes;
}

// ---- this process's own sockets ----

// True when one of this process's descriptors is the socket of that inode;
// descriptors that cannot be read count as its own: the sender stays
// unknown.
bool ProcessHoldsSocket(std::uint64_t inode)
{
    return HoldsSocket("/proc/self", inode).value_or(true);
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

// Both ends of a connected loopback socket; false for any other socket.
bool LoopbackEnds(int socketDescriptor, LoopbackEnd& peer, LoopbackEnd& local)
{
    sockaddr_storage peerAddress{};
    sockaddr_storage localAddress{};
    socklen_t peerLength = sizeof peerAddress;
    socklen_t localLength = sizeof localAddress;
    if (::getpeername(socketDescriptor, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength) != 0 ||
        ::getsockname(socketDescriptor, reinterpret_cast<sockaddr*>(&localAddress), &localLength) != 0)
        return false;
    if (!EndOfAddress(peerAddress, peer) || !EndOfAddress(localAddress, local))
        return false;
    return (ntohl(peer.address) >> 24) == 127;
}

} // namespace

std::optional<uid_t> PeerSocketOwnerInTable(const std::string& table, const LoopbackEnd& peer,
                                            const LoopbackEnd& local)
{
    return OwnerOf(PeerRow(table, peer, local));
}

std::optional<uid_t> PeerSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    return OwnerOf(FindPeerSocket(peer, local));
}

std::optional<PeerSocket> SenderSocket(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    const std::optional<PeerSocket> found = FindPeerSocket(peer, local);
    if (!found || found->inode == 0)
        return std::nullopt;
    // Only a socket of root or of this process's user can be one of its
    // own; another user's socket carries no more than that user's rights,
    // unless a sibling holds it (another agent of that user's).
    const bool mayBeOwn = found->owner == 0 || found->owner == ::getuid() || found->owner == ::geteuid();
    if (mayBeOwn && ProcessHoldsSocket(found->inode))
        return std::nullopt;
    if (SiblingHoldsSocket(found->inode))
        return std::nullopt;
    // Not one of ours (nor a sibling's) while the descriptors were looked
    // through: it is another process's as long as it is still that socket
    // (one closed meanwhile would be gone, or held by no file).
    const std::optional<PeerSocket> again = FindPeerSocket(peer, local);
    if (!again || again->inode != found->inode)
        return std::nullopt;
    return found;
}

std::optional<uid_t> SenderSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local)
{
    return OwnerOf(SenderSocket(peer, local));
}

void InstallSiblingProgram(std::string programName)
{
    SiblingSlot().Install(programName.empty() ? nullptr
                                              : std::make_shared<const std::string>(std::move(programName)));
}

bool SiblingHoldsSocket(std::uint64_t inode)
{
    const std::shared_ptr<const std::string> program = SiblingSlot().Get();
    if (!program || program->empty() || inode == 0)
        return false;
    return ProgramProcessHoldsSocket(*program, inode);
}

bool IsSiblingServer(const sockaddr& address)
{
    const std::shared_ptr<const std::string> program = SiblingSlot().Get();
    WideAddress destination;
    if (!program || program->empty() || !WideOf(address, destination))
        return false;
    for (const std::uint64_t inode : ListenersTaking(Destination(destination))) {
        if (ProgramProcessHoldsSocket(*program, inode))
            return true;
    }
    return false;
}

std::optional<uid_t> ListeningSocketOwnerInTable(const std::string& table, std::uint16_t port)
{
    return OwnerOf(ListenerRow(table, port));
}

std::optional<uid_t> ListeningSocketOwner(std::uint16_t port)
{
    return OwnerOf(DiagnosedListener(port));
}

std::optional<std::uint64_t> ListeningSocketInode(std::uint16_t port)
{
    const std::optional<PeerSocket> found = DiagnosedListener(port);
    if (!found || found->inode == 0)
        return std::nullopt;
    return found->inode;
}

std::optional<uid_t> ConnectedPeerOwner(int socketDescriptor)
{
    LoopbackEnd peer, local;
    if (!LoopbackEnds(socketDescriptor, peer, local))
        return std::nullopt;
    return PeerSocketOwner(peer, local);
}

std::optional<uid_t> DiagnosedPeerOwner(int socketDescriptor)
{
    LoopbackEnd peer, local;
    if (!LoopbackEnds(socketDescriptor, peer, local))
        return std::nullopt;
    return OwnerOf(DiagnosedPeer(peer, local));
}

std::optional<PeerSocket> ConnectedSenderSocket(int socketDescriptor)
{
    LoopbackEnd peer, local;
    if (!LoopbackEnds(socketDescriptor, peer, local))
        return std::nullopt;
    return SenderSocket(peer, local);
}

std::optional<uid_t> ConnectedSenderOwner(int socketDescriptor)
{
    return OwnerOf(ConnectedSenderSocket(socketDescriptor));
}

bool IsTrustedPeerOwner(uid_t owner)
{
    return owner == 0 || owner == ::getuid();
}
