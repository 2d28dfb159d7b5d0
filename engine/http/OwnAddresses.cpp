/*
 * Decides whether a connection would come back to this machine, and answers with the reason as
 * text, or with empty text when it may go ahead. RefusalOfUrl parses the URL with libcurl,
 * resolves its host and passes the addresses to RefusalOfAddress until one is refused. That check
 * compares the port with the set held in a process-wide slot, which InstallOwnServerPorts
 * replaces, so ports must be installed before a check can know them.
 */
#include "engine/http/OwnAddresses.h"

#include "common/system/MachineAddress.h"
#include "common/system/PeerSocketOwner.h"
#include "common/util/InstallSlot.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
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

// Meant for IPv4 and IPv6 only, since any other family would be read as sockaddr_in6;
// RefusalOfAddress sorts those out first. IPv6 text gets brackets so that its own colons stay
// apart from the one before the port.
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

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
struct AddressListFree {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

// A part of a URL as libcurl reads it; empty when it has none.
std::string UrlPart(CURLU* url, CURLUPart part, unsigned int flags)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr)
        return std::string();
    const std::unique_ptr<char, CurlTextFree> owned(text);
    return std::string(text);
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
    // The local shared pointer keeps this set alive for the whole check, even if another one is
    // installed meanwhile.
    const std::shared_ptr<const PortSet> ports = OwnPortsSlot().Get();
    const bool ownPort = ports && ports->count(PortOf(address)) != 0;
    // With 8080 installed, port 8080 of a remote host still passes, because the address must be on
    // this machine as well. When offThisMachine is set, a local address is refused here whatever
    // its port, so the sibling test below is not needed.
    if (ownPort || offThisMachine) {
        if (!IsAddressOfThisMachine(address))
            return std::string();
        return TextOf(address) + (ownPort ? " is a server of this process" : " is on this machine");
    }
    // Another agent on this machine would take the request as this one's,
    // with this one's rights.
    if (!IsAddressOfThisMachine(address) || !IsSiblingServer(address))
        return std::string();
    return TextOf(address) + " is a server of another agent on this machine";
}

std::string RefusalOfUrl(const std::string& url, bool offThisMachine)
{
    const std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::string();
    std::string host = UrlPart(parsed.get(), CURLUPART_HOST, 0);
    // When the URL names no port, the flag yields the scheme's default, such as 443 for https, so
    // the check sees the port the connection would use.
    const std::string port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    // libcurl gives an IPv6 host with its brackets, which getaddrinfo does not accept.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    // One socket type keeps getaddrinfo from listing an address once per type; the family stays
    // unset, so both IPv4 and IPv6 can come back.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0)
        return std::string();
    const std::unique_ptr<addrinfo, AddressListFree> list(found);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr)
            continue;
        std::string refusal = RefusalOfAddress(*entry->ai_addr, offThisMachine);
        if (!refusal.empty())
            return refusal;
    }
    return std::string();
}
