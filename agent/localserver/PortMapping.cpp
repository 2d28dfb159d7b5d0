// The gateway side of the local server: removing the port mapping that the
// management command recorded.
#include "agent/localserver/MongooseServer.h"

#include "common/log/TolvLog.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <memory>

namespace {

struct DeviceListFree {
    void operator()(UPNPDev* list) const { freeUPNPDevlist(list); }
};

struct IgdUrls {
    UPNPUrls urls{};
    bool filled = false;
    ~IgdUrls()
    {
        if (filled)
            FreeUPNPUrls(&urls);
    }
};

} // namespace

bool CMongooseServer::RemoveRedirect()
{
    const std::string externalPort = GetExternalPort();
    if (externalPort.empty())
        return true;
    int error = 0;
    std::unique_ptr<UPNPDev, DeviceListFree> devices(upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &error));
    if (!devices) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("port mapping not removed: no gateway answered\r\n"), 1);
        return false;
    }
    IgdUrls igd;
    IGDdatas data{};
    char localAddress[64] = {};
    const int found = UPNP_GetValidIGD(devices.get(), &igd.urls, &data, localAddress, sizeof localAddress);
    igd.filled = found != 0;
    if (found != 1 && found != 2) {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("port mapping not removed: no valid gateway\r\n"), 1);
        return false;
    }
    const int result = UPNP_DeletePortMapping(igd.urls.controlURL, data.first.servicetype, externalPort.c_str(),
                                              "TCP", nullptr);
    if (result != UPNPCOMMAND_SUCCESS) {
        CTolvLog().Write(LOG_LEVEL_ERROR, "port mapping " + externalPort + " not removed: " + strupnperror(result) +
                                              "\r\n", 1);
        return false;
    }
    return true;
}
