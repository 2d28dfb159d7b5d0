// The UPnP library stays in this file.
#include "agent/gateway/InternetGateway.h"

#include "common/log/TolvLog.h"
#include "common/system/SystemInfo.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

namespace {

constexpr int kDiscoveryWaitMs = 2000;
constexpr unsigned char kMulticastTtl = 2;
constexpr const char* kProtocol = "TCP";
constexpr const char* kDescription = "TOLVANE NV";

struct DeviceListFree {
    void operator()(UPNPDev* list) const { freeUPNPDevlist(list); }
};

class CUpnpGateway : public CInternetGateway {
public:
    CUpnpGateway() = default;
    ~CUpnpGateway() override { FreeUPNPUrls(&m_urls); }
    CUpnpGateway(const CUpnpGateway&) = delete;
    CUpnpGateway& operator=(const CUpnpGateway&) = delete;

    UPNPUrls* Urls() { return &m_urls; }
    IGDdatas* Data() { return &m_data; }

    bool GetExternalIPAddress(std::string& address) override
    {
        char text[40] = {};
        const int result = UPNP_GetExternalIPAddress(m_urls.controlURL, m_data.first.servicetype, text);
        if (result != UPNPCOMMAND_SUCCESS || text[0] == '\0')
            return Failed("external address not told", result);
        address = text;
        return true;
    }

    bool AddAnyPortMapping(const std::string& externalPort, const std::string& internalPort,
                           const std::string& client, std::string& reservedPort) override
    {
        char reserved[8] = {};
        const int result = UPNP_AddAnyPortMapping(m_urls.controlURL, m_data.first.servicetype,
                                                  externalPort.c_str(), internalPort.c_str(), client.c_str(),
                                                  kDescription, kProtocol, nullptr, "0", reserved);
        if (result != UPNPCOMMAND_SUCCESS)
            return Failed("port mapping refused", result);
        reservedPort = reserved[0] != '\0' ? std::string(reserved) : externalPort;
        return true;
    }

    bool HasPortMapping(const std::string& externalPort) override
    {
        char client[40] = {}, port[8] = {}, description[80] = {}, enabled[8] = {}, lease[16] = {};
        const int result = UPNP_GetSpecificPortMappingEntry(m_urls.controlURL, m_data.first.servicetype,
                                                            externalPort.c_str(), kProtocol, nullptr, client,
                                                            port, description, enabled, lease);
        if (result != UPNPCOMMAND_SUCCESS)
            return Failed("port mapping " + externalPort + " not read back", result);
        return true;
    }

    bool DeletePortMapping(const std::string& externalPort) override
    {
        const int result = UPNP_DeletePortMapping(m_urls.controlURL, m_data.first.servicetype,
                                                  externalPort.c_str(), kProtocol, nullptr);
        if (result != UPNPCOMMAND_SUCCESS)
            return Failed("port mapping " + externalPort + " not removed", result);
        return true;
    }

private:
    static bool Failed(const std::string& what, int result)
    {
        LogErrorLine("gateway: " + what + ": " + strupnperror(result));
        return false;
    }

    UPNPUrls m_urls{};
    IGDdatas m_data{};
};

} // namespace

GatewayAccess SystemGatewayAccess()
{
    return GatewayAccess{&GetLocalIpList, &DiscoverInternetGateway};
}

std::unique_ptr<CInternetGateway> DiscoverInternetGateway()
{
    int error = 0;
    std::unique_ptr<UPNPDev, DeviceListFree> devices(
        upnpDiscover(kDiscoveryWaitMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, kMulticastTtl, &error));
    if (!devices) {
        LogErrorLine("gateway: no UPnP device answered");
        return nullptr;
    }
    auto gateway = std::make_unique<CUpnpGateway>();
    char localAddress[64] = {};
    // 1: connected gateway, 2: gateway not connected, 3: another UPnP
    // device; each is tried.
    if (UPNP_GetValidIGD(devices.get(), gateway->Urls(), gateway->Data(), localAddress,
                         sizeof localAddress) == 0) {
        LogErrorLine("gateway: no usable UPnP device");
        return nullptr;
    }
    return gateway;
}

std::unique_ptr<CInternetGateway> InternetGatewayAt(const std::string& descriptionUrl)
{
    auto gateway = std::make_unique<CUpnpGateway>();
    char localAddress[64] = {};
    if (UPNP_GetIGDFromUrl(descriptionUrl.c_str(), gateway->Urls(), gateway->Data(), localAddress,
                           sizeof localAddress) != 1) {
        LogErrorLine("gateway: no description at " + descriptionUrl);
        return nullptr;
    }
    return gateway;
}
