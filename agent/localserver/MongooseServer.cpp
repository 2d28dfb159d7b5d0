#include "agent/localserver/MongooseServer.h"

#include "agent/httpkit/MongooseSetting.h"
#include "common/log/TolvLog.h"

#include <algorithm>

CMongooseServerBase::~CMongooseServerBase()
{
    Stop();
}

bool CMongooseServerBase::StartKit(const char** options, int (*handler)(mg_connection*),
                                   std::shared_ptr<CBodyMemoryBudget> bodyBudget)
{
    mg_callbacks callbacks;
    callbacks.begin_request = handler;
    callbacks.bodyBudget = std::move(bodyBudget);
    std::lock_guard<std::mutex> lock(m_contextMutex);
    m_context.reset(mg_start(&callbacks, nullptr, options));
    return static_cast<bool>(m_context);
}

bool CMongooseServerBase::Start(CMongooseSettingBase& settings)
{
    if (IsRunning())
        return true;
    const char* options[CMongooseSettingBase::OPTION_SLOTS] = {};
    settings.GetMongooseSetting(options);
    m_port.Set(settings.GetPort());
    m_sslPort.Set(settings.GetSslPort());
    return StartKit(options, &CMongooseServerBase::begin_request_handler);
}

bool CMongooseServerBase::Start(const std::string& serverConfigPath)
{
    CMongooseSettingBase settings;
    settings.ReadConfigFile(serverConfigPath);
    return Start(settings);
}

void CMongooseServerBase::Stop()
{
    m_stopping.Stop();
    MgContextPtr context;
    {
        std::lock_guard<std::mutex> lock(m_contextMutex);
        context.swap(m_context);
    }
    // The kit stops here, outside the lock: its workers may still ask
    // IsRunning while they finish.
}

bool CMongooseServerBase::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_contextMutex);
    return static_cast<bool>(m_context);
}

int CMongooseServerBase::begin_request_handler(mg_connection*)
{
    return 1;
}

CMongooseServer::~CMongooseServer()
{
    Stop();
    RemoveRedirect();
}

void CMongooseServer::AddExternalPort(const std::string& port)
{
    m_externalPorts.Update([&port](std::vector<std::string>& ports) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    });
}

bool CMongooseServer::RemoveRedirect()
{
    const std::vector<std::string> ports = m_externalPorts.Exchange({});
    if (ports.empty())
        return true;
    std::unique_ptr<CInternetGateway> gateway = GetGatewayAccess().findGateway();
    if (!gateway) {
        LogErrorLine("port mappings not removed: no gateway answered");
        return false;
    }
    bool removed = true;
    for (const std::string& port : ports)
        removed = gateway->DeletePortMapping(port) && removed;
    return removed;
}

void CMongooseServer::FreeInstance()
{
    if (std::shared_ptr<CMongooseServer> server = CurrentInstance())
        server->Stop();
    CSingleton<CMongooseServer>::FreeInstance();
}

bool CMongooseServer::Start(const std::string& serverConfigPath)
{
    if (IsRunning())
        return true;
    if (m_routes.Get().empty()) {
        LogErrorLine("local HTTP server not started: no route table installed");
        return false;
    }
    CMongooseSetting settings;
    settings.ReadConfigFile(serverConfigPath);
    const char* options[CMongooseSettingBase::OPTION_SLOTS] = {};
    settings.GetMongooseSetting(options);
    m_port.Set(settings.GetPort());
    m_sslPort.Set(settings.GetSslPort());
    m_originPolicy.Set(COriginPolicy(settings.GetAllowedOrigins()));
    return StartKit(options, &CMongooseServer::begin_request_handler, m_bodyBudget);
}
