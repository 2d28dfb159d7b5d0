#pragma once

// Who owns a loopback TCP socket: the user id of the socket at the other end
// of a connection (the local user who sent a request), or of the socket
// listening on a port (the user a server runs as). The kernel's socket
// diagnostics are asked about that one socket; where they do not answer,
// its socket tables ("/proc/net/tcp" and the IPv4-mapped rows of
// "/proc/net/tcp6") are read instead. A socket that no open file holds (one
// closed, waiting out its end) has no owner.

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

struct sockaddr;

struct LoopbackEnd {
    std::uint32_t address = 0; // IPv4, in network byte order
    std::uint16_t port = 0;    // host byte order
};

// The owner of the socket whose local end is the peer's address and port and
// whose remote end is ours; empty when there is none.
std::optional<uid_t> PeerSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local);

// The same lookup over the text of such tables (for tests).
std::optional<uid_t> PeerSocketOwnerInTable(const std::string& table, const LoopbackEnd& peer,
                                            const LoopbackEnd& local);

// A peer's socket as the kernel names it: its owner, and the inode of the
// file that holds it ("socket:[inode]" among a process's descriptors).
struct PeerSocket {
    uid_t owner = 0;
    std::uint64_t inode = 0;
};

// As PeerSocketOwner, but empty also when the peer's socket is one of this
// process's own: a request a process sent to itself has no sender, so that
// no URL it was handed makes it act on its own authority. Only a socket of
// root or of the process's own user is looked for among its descriptors.
// Empty as well when a process of the sibling program (below) holds it: one
// agent never takes another's request as its user's.
std::optional<uid_t> SenderSocketOwner(const LoopbackEnd& peer, const LoopbackEnd& local);
// The same, with the socket's inode.
std::optional<PeerSocket> SenderSocket(const LoopbackEnd& peer, const LoopbackEnd& local);

// The program whose processes are this one's siblings: another agent on
// this machine, of this build or another, which fetches what its own
// requesters name with its own rights. A process installs its own program
// as it starts its servers; one that installed none has no siblings.
// The program is named by its executable's file name (ProgramNameAt); an
// empty name takes it out again.
void InstallSiblingProgram(std::string programName);
// Whether a process of the sibling program holds the socket of that inode.
bool SiblingHoldsSocket(std::uint64_t inode);
// Whether a connection to the address (IPv4 or IPv6) would reach a socket
// that a sibling's process listens on: one bound to that address, or to
// every address.
bool IsSiblingServer(const sockaddr& address);

// The owner of the socket listening on the port of 127.0.0.1 or of every
// address; empty when none listens there.
std::optional<uid_t> ListeningSocketOwner(std::uint16_t port);
std::optional<uid_t> ListeningSocketOwnerInTable(const std::string& table, std::uint16_t port);
// The inode of that socket's file, by which a process's descriptors name it
// ("socket:[inode]"); empty when none listens there or no file holds it.
std::optional<std::uint64_t> ListeningSocketInode(std::uint16_t port);

// The owner of the other end of a connected loopback socket (its
// descriptor); empty when the socket is not a loopback IPv4 connection or
// the other end is not found (it is gone, or belongs to another network
// namespace).
std::optional<uid_t> ConnectedPeerOwner(int socketDescriptor);
// The same with SenderSocketOwner's rule.
std::optional<uid_t> ConnectedSenderOwner(int socketDescriptor);
std::optional<PeerSocket> ConnectedSenderSocket(int socketDescriptor);
// As ConnectedPeerOwner, asked of the kernel's socket diagnostics alone,
// never of its tables, whose reading takes long on a machine with many
// sockets: for a question asked of every connection as it is accepted,
// which a peer that resets its connections at once must not make slow.
// Empty also where the kernel has no diagnostics of TCP sockets.
std::optional<uid_t> DiagnosedPeerOwner(int socketDescriptor);

// Root and this process's own user.
bool IsTrustedPeerOwner(uid_t owner);
