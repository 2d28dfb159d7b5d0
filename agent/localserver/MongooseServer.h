#pragma once

// The agent's local HTTP(S) server: starts the web server kit with the
// settings of "server.conf" and hands every request to the router
// (CMongooseServer::begin_request_handler), which serves it by the route
// table the agent's start-up installs. One per process.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "agent/gateway/InternetGateway.h"
#include "agent/httpkit/BodyMemory.h"
#include "agent/httpkit/HttpKit.h"
#include "agent/httpkit/OriginPolicy.h"
#include "common/thread/StopSignal.h"
#include "common/util/LockedField.h"
#include "common/util/Singleton.h"

class CMongooseSettingBase;

// Who may use a route: anyone, a loopback peer, a loopback peer over TLS, or
// a loopback peer while the configuration allows "/command".
enum class RouteGuard { None, Loopback, LoopbackTls, CommandSwitch };

using RouteHandler = void (*)(mg_connection*, const mg_request_info&);

// One route of the local server: its URI, its guard, whether the page origin
// rule applies, and the handler that answers it.
struct LocalRoute {
    const char* uri;
    RouteGuard guard;
    bool originChecked;
    RouteHandler handler;
};

class CMongooseServerBase {
public:
    CMongooseServerBase() = default;
    // Stops the kit when it still runs.
    virtual ~CMongooseServerBase();
    CMongooseServerBase(const CMongooseServerBase&) = delete;
    CMongooseServerBase& operator=(const CMongooseServerBase&) = delete;

    // True when running afterwards (also when it already ran).
    virtual bool Start(CMongooseSettingBase& settings);
    virtual bool Start(const std::string& serverConfigPath);

    // Sets the stopping flag, then stops the kit.
    void Stop();
    bool IsRunning() const;
    bool IsStopping() const { return m_stopping.IsStopped(); }
    // A request's pause: up to `pause`, ended at once by Stop; false when
    // the server is stopping.
    bool PauseUnlessStopping(std::chrono::milliseconds pause) const { return m_stopping.WaitFor(pause); }
    std::string GetPort() const { return m_port.Get(); }
    std::string GetSslPort() const { return m_sslPort.Get(); }

    // The handler of a plain server: answers nothing.
    static int begin_request_handler(mg_connection* connection);

protected:
    bool StartKit(const char** options, int (*handler)(mg_connection*),
                  std::shared_ptr<CBodyMemoryBudget> bodyBudget = nullptr);

    LockedField<std::string> m_port;
    LockedField<std::string> m_sslPort;
    CStopSignal m_stopping;
    mutable std::mutex m_contextMutex;
    MgContextPtr m_context;
};

// Logs that the local request was refused and why.
void LogRefusedRequest(const mg_request_info& info, const std::string& reason);

class CMongooseServer : public CMongooseServerBase, public CSingleton<CMongooseServer> {
public:
    CMongooseServer() = default;
    // Removes the gateway mapping.
    ~CMongooseServer() override;

    // Stops a running server, then lets go of the process's reference.
    static void FreeInstance();
    // The running server, or empty; never creates one (request threads ask
    // while the agent stops).
    static std::shared_ptr<CMongooseServer> Current() { return CurrentInstance(); }

    using CMongooseServerBase::Start;
    // False, with a log line, when no route table was installed.
    bool Start(const std::string& serverConfigPath) override;

    // The routes in the order in which the URI is tested; installed before
    // Start.
    void SetRoutes(std::vector<LocalRoute> routes) { m_routes.Set(std::move(routes)); }
    std::vector<LocalRoute> GetRoutes() const { return m_routes.Get(); }

    // Who may use the local routes (from "server.conf" at Start).
    COriginPolicy GetOriginPolicy() const { return m_originPolicy.Get(); }
    // The memory all request bodies may hold at once.
    std::shared_ptr<CBodyMemoryBudget> BodyBudget() const { return m_bodyBudget; }

    // Remembers a gateway port mapping made for this server, to be deleted
    // when the server goes; every mapping is remembered, each port once.
    void AddExternalPort(const std::string& port);
    std::vector<std::string> GetExternalPorts() const { return m_externalPorts.Get(); }
    // Deletes the gateway's mapping of every remembered external port and
    // forgets them; true when none is remembered (nothing is sent) or the
    // gateway confirms every deletion.
    bool RemoveRedirect();
    // How port mapping reaches the machine's addresses and its gateway
    // (the system's by default).
    void SetGatewayAccess(GatewayAccess access) { m_gatewayAccess.Set(std::move(access)); }
    GatewayAccess GetGatewayAccess() const { return m_gatewayAccess.Get(); }

    // The request router.
    static int begin_request_handler(mg_connection* connection);

private:
    LockedField<std::vector<std::string>> m_externalPorts;
    LockedField<GatewayAccess> m_gatewayAccess{SystemGatewayAccess()};
    LockedField<COriginPolicy> m_originPolicy;
    LockedField<std::vector<LocalRoute>> m_routes;
    const std::shared_ptr<CBodyMemoryBudget> m_bodyBudget = std::make_shared<CBodyMemoryBudget>();
};
