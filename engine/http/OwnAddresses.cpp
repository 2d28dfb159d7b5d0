#include "engine/http/OwnAddresses.h"

#include "common/system/MachineAddress.h"
#include "common/util/InstallSlot.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <utility>

namespace {

using PortSet = std::set<std::uint16_t>;

// A process that installed nothing serves on no port.
InstallSlot<const PortSet>& OwnPortsSlot()
{
    static InstallSlot<const PortSet> slot("own server ports",
                                           [] { return std::make_shared<const PortSet>(); });
    return slot;
}

std::uint16_t PortOf(const sockaddr& address)
{
    if (address.sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return 0;
}

std::string TextOf(const sockaddr& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    const void* bytes =
        address.sa_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
    if (::inet_ntop(address.sa_family, bytes, text, sizeof text) == nullptr)
        return "?";
    const std::string port = std::to_string(PortOf(address));
    return address.sa_family == AF_INET6 ? "[" + std::string(text) + "]:" + port
                                         : std::string(text) + ":" + port;
}

} // namespace

void InstallOwnServerPorts(std::set<std::uint16_t> ports)
{
    OwnPortsSlot().Install(ports.empty() ? nullptr : std::make_shared<const PortSet>(std::move(ports)));
}

std::string RefusalOfAddress(const sockaddr& address, bool offThisMachine)
{
    if (address.sa_family != AF_INET && address.sa_family != AF_INET6)
        return std::string();
    const std::shared_ptr<const PortSet> ports = OwnPortsSlot().Get();
    const bool ownPort = ports && ports->count(PortOf(address)) != 0;
    // The port first: the kernel is asked only about addresses that would
    // need it.
    if (!ownPort && !offThisMachine)
        return std::string();
    if (!IsAddressOfThisMachine(address))
        return std::string();
    return TextOf(address) + (ownPort ? " is a server of this process" : " is on this machine");
}
