#pragma once

// Which certificate the agent trusts on its tray connections: the PEM file
// that the "trayCertificate" member of "tolvagent.conf" names (a leading "~"
// expanded, a relative path taken in the agent folder), else "tolvtray.pem"
// in the agent folder, the file whose certificate the tray's command server
// presents.

#include <string>

inline constexpr const char* TRAY_CERTIFICATE_KEYWORD = "trayCertificate";
inline constexpr const char* DEFAULT_TRAY_CERTIFICATE_FILE_NAME = "tolvtray.pem";

// The path for the configuration text (the JSON of "tolvagent.conf", empty
// when there is none) and the agent folder.
std::string TrayCertificatePath(const std::string& configurationText, const std::string& agentFolder);

// The path for the running agent's configuration.
std::string AgentTrayCertificatePath();
