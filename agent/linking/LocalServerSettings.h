#pragma once

#include <string>

// Name of the certificate file of the agent's local HTTPS server in the agent
// path, used when "server.conf" names none.
inline constexpr const char* DEFAULT_SSL_CERTIFICATE_FILE_NAME = "tolvagent.pem";

// What the command-line tools need of "server.conf" to reach the running
// agent: its main HTTP and HTTPS ports and the certificate its HTTPS server
// presents, which they trust and nothing else.
struct LocalServerSettings {
    std::string port = "5033";
    std::string sslPort = "5543";
    std::string certificatePath;
};

// Reads "server.conf" in the agent path; a missing file, key or empty text
// keeps the default. A relative certificate path is taken from the agent path.
LocalServerSettings ReadLocalServerSettings(const std::string& agentPath);

// "https://127.0.0.1:<ssl port>/<route>" when the HTTPS port is set, else the
// same over http with the HTTP port.
std::wstring LocalAgentUrl(const LocalServerSettings& settings, const std::string& route);
