#pragma once

// "addPortMapping": asks the internet gateway to forward a TCP port to the
// agent's local HTTP server (its HTTPS server when the host configuration
// says "useSsl") at one of the machine's addresses, and answers the external
// address and port. Every mapping made is remembered by the local server,
// which deletes it when it stops.

#include <functional>
#include <optional>
#include <string>

#include "agent/gateway/InternetGateway.h"
#include "common/json/JsonValue.h"

namespace portmappingcommand {

// {"value":true,"externalIp":"a.b.c.d","externalPort":"n"} or {"value":false}.
std::string AddPortMapping(const WValue& parameters);

struct MappedPort {
    std::string externalIp;
    std::string externalPort;
};

// The mapping of internalPort to ip, without the server: nothing reaches the
// network unless ip is one of access.localAddresses. A mapping the gateway
// added is handed to `remember`, or, when its read-back fails, deleted at
// once. Empty on every failure.
std::optional<MappedPort> MapPort(const std::wstring& ip, const std::string& internalPort,
                                  const GatewayAccess& access,
                                  const std::function<void(const std::string&)>& remember);

} // namespace portmappingcommand
