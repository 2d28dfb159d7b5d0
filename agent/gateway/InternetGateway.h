#pragma once

// The internet gateway of the local network, reached over UPnP: the few
// calls the agent makes of it (external address, TCP port mappings), behind
// a small interface so that the UPnP library stays in one file and a gateway
// can be found without discovery.

#include <functional>
#include <memory>
#include <set>
#include <string>

class CInternetGateway {
public:
    virtual ~CInternetGateway() = default;

    // The gateway's external IPv4 address; false when it does not tell.
    virtual bool GetExternalIPAddress(std::string& address) = 0;
    // Forwards TCP `externalPort` (or another port the gateway reserves when
    // that one is taken) to client:internalPort, with no remote host and no
    // lease time; reservedPort is the port the gateway mapped.
    virtual bool AddAnyPortMapping(const std::string& externalPort, const std::string& internalPort,
                                   const std::string& client, std::string& reservedPort) = 0;
    // Whether the gateway holds a TCP mapping of the external port.
    virtual bool HasPortMapping(const std::string& externalPort) = 0;
    virtual bool DeletePortMapping(const std::string& externalPort) = 0;
};

// What port mapping sees of the network: the machine's own addresses and the
// way to its gateway (an empty pointer when none answers).
struct GatewayAccess {
    std::function<std::set<std::wstring>()> localAddresses;
    std::function<std::unique_ptr<CInternetGateway>()> findGateway;
};

// The machine's addresses (GetLocalIpList) and UPnP discovery.
GatewayAccess SystemGatewayAccess();

// UPnP discovery (2000 ms, IPv4, TTL 2), then the best device that answered;
// empty when no device answers or none is usable.
std::unique_ptr<CInternetGateway> DiscoverInternetGateway();

// The gateway whose root description is at the URL, found without
// discovery; empty when the description cannot be fetched.
std::unique_ptr<CInternetGateway> InternetGatewayAt(const std::string& descriptionUrl);
