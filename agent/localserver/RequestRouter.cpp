// The request router of the local HTTP server: method, URI and guard decide
// which route of the installed table serves a request, or the router
// answers it itself.
#include "agent/localserver/MongooseServer.h"

#include "agent/httpkit/LocalReply.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "engine/config/TolvagentConfig.h"

namespace {

constexpr std::uint32_t kLoopbackPeer = 0x7F000001;

bool GuardHolds(RouteGuard guard, const mg_request_info& info)
{
    const bool loopback = info.remoteIp == kLoopbackPeer;
    switch (guard) {
    case RouteGuard::None:
        return true;
    case RouteGuard::Loopback:
    case RouteGuard::CommandSwitch:
        return loopback;
    case RouteGuard::LoopbackTls:
        return loopback && info.isSsl;
    }
    return false;
}

} // namespace

void LogRefusedRequest(const mg_request_info& info, const std::string& reason)
{
    LogErrorLine("local request " + LogExcerpt(info.method) + " " + LogExcerpt(info.uri) +
                 " refused: " + LogExcerpt(reason));
}

int CMongooseServer::begin_request_handler(mg_connection* connection)
{
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr)
        return 0;
    std::shared_ptr<CMongooseServer> server = Current();
    if (!server || server->IsStopping()) {
        WritePFailure(connection);
        return 1;
    }
    if (info->method == "DELETE") {
        WriteMethodAnswer(connection);
        return 1;
    }
    if (info->method == "OPTIONS") {
        WriteOptionsAnswer(connection);
        return 1;
    }
    COriginPolicy::PageHeaders page;
    page.origin = mg_get_header(connection, "Origin");
    page.referer = mg_get_header(connection, "Referer");
    page.secFetchSite = mg_get_header(connection, "Sec-Fetch-Site");
    page.host = mg_get_header(connection, "Host");

    for (const LocalRoute& route : server->GetRoutes()) {
        if (info->uri != route.uri)
            continue;
        const bool commandSwitchOff =
            route.guard == RouteGuard::CommandSwitch && !CTolvagentConfig::Instance()->UseCommandUrl();
        if (!commandSwitchOff && !GuardHolds(route.guard, *info))
            continue;
        if (route.originChecked) {
            const std::string refusal = server->GetOriginPolicy().RefusalOf(page);
            if (!refusal.empty()) {
                LogRefusedRequest(*info, refusal);
                WriteForbidden(connection);
                return 1;
            }
        }
        if (commandSwitchOff)
            WritePFailure(connection);
        else
            route.handler(connection, *info);
        return 1;
    }
    return 0;
}
