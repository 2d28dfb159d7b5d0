#pragma once

// Which certificate the agent trusts on its tray connections: the file whose
// certificate the tray's command server presents, as the agent's
// configuration names it (the rule is the engine's, shared with the tray).

#include <string>

// The path for the running agent's configuration.
std::string AgentTrayCertificatePath();
