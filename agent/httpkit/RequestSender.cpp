#include "agent/httpkit/RequestSender.h"

#include "agent/httpkit/HttpKit.h"
#include "common/system/ProcessTable.h"

#include <arpa/inet.h>

std::optional<LocalUser> SenderOfOwner(std::optional<uid_t> owner)
{
    // Where a sender is needed, its absence is logged as the refusal.
    if (!owner)
        return std::nullopt;
    return LookUpLocalUser(*owner);
}

std::optional<LocalUser> SenderOfSocket(const std::optional<PeerSocket>& socket)
{
    std::optional<LocalUser> user =
        SenderOfOwner(socket ? std::optional<uid_t>(socket->owner) : std::nullopt);
    if (user)
        user->fileMask = SocketHolderUmask(socket->inode, socket->owner).value_or(kUnknownFileMask);
    return user;
}

std::optional<LocalUser> SenderOfRequest(const mg_request_info& info)
{
    if ((info.remoteIp >> 24) != 127 || info.localPort <= 0 || info.remotePort <= 0)
        return SenderOfOwner(std::nullopt);
    LoopbackEnd peer;
    peer.address = htonl(info.remoteIp);
    peer.port = static_cast<std::uint16_t>(info.remotePort);
    LoopbackEnd local;
    local.address = htonl(info.localIp);
    local.port = static_cast<std::uint16_t>(info.localPort);
    return SenderOfSocket(SenderSocket(peer, local));
}
