#pragma once

// The PEM file of the tray command server: its certificate chain, then its
// key. The agent's configuration names it with "trayCertificate" (a leading
// "~" is the home folder, a relative path lies in the agent folder); without
// that member it is "tolvtray.pem" in the agent folder. Never compiled in.

#include <string>

// The file for the given configuration text (the JSON of the agent's
// configuration file, empty when there is none) and agent folder.
std::string TrayCertificateFile(const std::string& configurationText, const std::string& agentFolder);

// The file as the agent's configuration file names it now.
std::string ConfiguredTrayCertificateFile(const std::string& agentFolder);
