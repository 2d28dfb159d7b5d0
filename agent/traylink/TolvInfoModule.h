#pragma once

// "/info": the agent's version and whether the requester's tray program is
// reachable, as one JSON object.

#include <cstdint>

class mg_connection;

class CTolvInfoModule {
public:
    explicit CTolvInfoModule(std::int32_t remotePort) : m_remotePort(remotePort) {}
    // Writes the answer; true in every case.
    bool Run(mg_connection* connection);

private:
    std::int32_t m_remotePort;
};
