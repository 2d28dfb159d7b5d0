#include "common/system/MachineAddress.h"

#include "common/log/TolvLog.h"
#include "common/system/Netlink.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

struct RouteRequest {
    nlmsghdr head;
    rtmsg body;
    rtattr destinationHead;
    unsigned char destination[16];
};

// The kernel's answer for the route to that address: true when it delivers
// to itself ("local" route).
bool RoutedToItself(unsigned char family, const void* address, std::size_t length)
{
    RouteRequest request{};
    request.head.nlmsg_len =
        static_cast<std::uint32_t>(NLMSG_LENGTH(sizeof request.body) + RTA_LENGTH(length));
    request.head.nlmsg_type = RTM_GETROUTE;
    request.head.nlmsg_flags = NLM_F_REQUEST;
    request.body.rtm_family = family;
    request.body.rtm_dst_len = static_cast<unsigned char>(length * 8);
    request.destinationHead.rta_type = RTA_DST;
    request.destinationHead.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
    std::memcpy(request.destination, address, length);
    bool local = false;
    int error = 0;
    const NetlinkOutcome outcome = NetlinkExchange(
        NETLINK_ROUTE, &request, request.head.nlmsg_len,
        [&](const nlmsghdr& message) {
            if (message.nlmsg_type == RTM_NEWROUTE && message.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)))
                local = static_cast<const rtmsg*>(NLMSG_DATA(&message))->rtm_type == RTN_LOCAL;
        },
        error);
    if (outcome == NetlinkOutcome::Answered)
        return local;
    // No route at all (unreachable): no connection would reach this machine.
    if (outcome == NetlinkOutcome::Refused && (error == ENETUNREACH || error == EHOSTUNREACH))
        return false;
    LogErrorLine("the route to an address could not be asked of the kernel: " +
                 std::string(std::strerror(error)));
    return true;
}

bool IsIpv4OfThisMachine(const in_addr& address)
{
    const std::uint32_t host = ntohl(address.s_addr);
    if (host == INADDR_ANY || (host >> 24) == 127)
        return true;
    return RoutedToItself(AF_INET, &address, sizeof address);
}

} // namespace

bool IsAddressOfThisMachine(const sockaddr& address)
{
    if (address.sa_family == AF_INET)
        return IsIpv4OfThisMachine(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    if (address.sa_family != AF_INET6)
        return false;
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6)) {
        in_addr v4{};
        std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
        return IsIpv4OfThisMachine(v4);
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return RoutedToItself(AF_INET6, &v6, sizeof v6);
}
