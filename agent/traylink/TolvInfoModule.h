#pragma once

// "/info": the agent's version and whether the requester's tray program is
// reachable, as one JSON object. A requester the tray does not serve learns
// of no tray (port 0), and no tray is started for it.

#include "common/system/LocalUser.h"

#include <cstdint>
#include <optional>

class mg_connection;

class CTolvInfoModule {
public:
    CTolvInfoModule(std::int32_t remotePort, std::optional<LocalUser> sender)
        : m_remotePort(remotePort), m_sender(std::move(sender))
    {
    }
    // Writes the answer; true in every case.
    bool Run(mg_connection* connection);

private:
    std::int32_t m_remotePort;
    std::optional<LocalUser> m_sender;
};
