/*
 * Walks the system's interface list and returns its non-loopback IPv4 addresses as dotted text, or
 * an empty vector when the list cannot be read.
 */
#include "tests/support/MachineAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tolv::test {

std::vector<std::string> InterfaceAddresses()
{
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry may carry no address at all, so the pointer is tested before its family.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        if ((ntohl(address.s_addr) >> 24) != 127 &&
            ::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr)
            found.push_back(text);
    }
    ::freeifaddrs(list);
    return found;
}

} // namespace tolv::test
