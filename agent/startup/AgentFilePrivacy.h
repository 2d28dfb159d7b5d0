#pragma once

#include <string>

// What earlier runs left open to other users (the stores under the database
// folder, the packed uploads waiting there, the log folder and the launched
// tray's standard error) made the agent's user's alone, before any of it is
// opened again. The agent folder itself, and the files in it that others
// read (the authority a browser trusts, the tray's certificate and port
// files), stay as they are.
void MakeAgentFilesPrivate(const std::string& databaseFolder, const std::string& agentFolder);
