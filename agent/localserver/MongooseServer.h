#pragma once

// The agent's local HTTP(S) server: starts the web server kit with the
// settings of "server.conf" and hands every request to the router
// (CMongooseServer::begin_request_handler). One per process.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "agent/httpkit/HttpKit.h"
#include "agent/localserver/OriginPolicy.h"
#include "common/util/LockedField.h"
#include "common/util/Singleton.h"

class CMongooseSettingBase;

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
    bool IsStopping() const { return m_stopping; }
    std::string GetPort() const { return m_port.Get(); }
    std::string GetSslPort() const { return m_sslPort.Get(); }

    // The handler of a plain server: answers nothing.
    static int begin_request_handler(mg_connection* connection);

protected:
    bool StartKit(const char** options, int (*handler)(mg_connection*));

    LockedField<std::string> m_port;
    LockedField<std::string> m_sslPort;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_contextMutex;
    MgContextPtr m_context;
};

class CMongooseServer : public CMongooseServerBase, public CSingleton<CMongooseServer> {
public:
    CMongooseServer() = default;
    // Removes the gateway mapping and releases the upload key store.
    ~CMongooseServer() override;

    // Stops a running server, then lets go of the process's reference.
    static void FreeInstance();
    // The running server, or empty; never creates one (request threads ask
    // while the agent stops).
    static std::shared_ptr<CMongooseServer> Current() { return CurrentInstance(); }

    using CMongooseServerBase::Start;
    bool Start(const std::string& serverConfigPath) override;

    // Who may use the local routes (from "server.conf" at Start).
    COriginPolicy GetOriginPolicy() const { return m_originPolicy.Get(); }

    void SetExternalPort(const std::string& port) { m_externalPort.Set(port); }
    std::string GetExternalPort() const { return m_externalPort.Get(); }
    // Deletes the gateway's mapping of the recorded external port; true when
    // none is recorded (nothing is sent) or the gateway confirms it.
    bool RemoveRedirect();

    // The request router.
    static int begin_request_handler(mg_connection* connection);

private:
    LockedField<std::string> m_externalPort;
    LockedField<COriginPolicy> m_originPolicy;
};
