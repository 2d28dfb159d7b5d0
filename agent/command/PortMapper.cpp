#include "agent/command/PortMapper.h"

#include "agent/localserver/MongooseServer.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace portmappingcommand {

std::optional<MappedPort> MapPort(const std::wstring& ip, const std::string& internalPort,
                                  const GatewayAccess& access,
                                  const std::function<void(const std::string&)>& remember)
{
    if (ip.empty() || internalPort.empty() || access.localAddresses().count(ip) == 0)
        return std::nullopt;
    std::unique_ptr<CInternetGateway> gateway = access.findGateway();
    if (!gateway)
        return std::nullopt;
    MappedPort mapped;
    if (!gateway->GetExternalIPAddress(mapped.externalIp))
        return std::nullopt;
    // The same number outside as inside, unless the gateway reserves another.
    if (!gateway->AddAnyPortMapping(internalPort, internalPort, WideToUtf8(ip), mapped.externalPort))
        return std::nullopt;
    if (!gateway->HasPortMapping(mapped.externalPort)) {
        // Not left open on the gateway with nobody to delete it.
        gateway->DeletePortMapping(mapped.externalPort);
        return std::nullopt;
    }
    remember(mapped.externalPort);
    return mapped;
}

std::string AddPortMapping(const WValue& parameters)
{
    const std::wstring ip = JsonValueToWideString(JsonMember(parameters, L"ip"), L"");
    std::optional<MappedPort> mapped;
    if (std::shared_ptr<CMongooseServer> server = CMongooseServer::Current()) {
        const std::string internalPort =
            CTolvagentConfig::Instance()->IsSsl() ? server->GetSslPort() : server->GetPort();
        mapped = MapPort(ip, internalPort, server->GetGatewayAccess(),
                         [&server](const std::string& port) { server->AddExternalPort(port); });
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("value");
    writer.Bool(mapped.has_value());
    if (mapped) {
        writer.Key("externalIp");
        writer.String(mapped->externalIp.c_str(),
                      static_cast<rapidjson::SizeType>(mapped->externalIp.size()));
        writer.Key("externalPort");
        writer.String(mapped->externalPort.c_str(),
                      static_cast<rapidjson::SizeType>(mapped->externalPort.size()));
    }
    writer.EndObject();
    return text.GetString();
}

} // namespace portmappingcommand
