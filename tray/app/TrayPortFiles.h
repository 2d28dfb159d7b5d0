#pragma once

// The tray port files in the agent folder: "trayport" and a file named by the
// account's full name, each holding the command server's port in decimal.
// The agent reads them when it looks for a running tray.

#include <string>

// The full-name field of the account running the tray, cut at its first
// comma; may be empty.
std::wstring AccountFullName();

// Writes "trayport" when the launch user name differs from the full name (or
// the full name is empty), then the file named by the full name. A full name
// that is no plain file name names no file. True when the last file written
// could be opened; false at once when "trayport" cannot be.
bool WriteTrayPortFiles(const std::wstring& agentFolder, int port, const std::wstring& launchUserName,
                        const std::wstring& fullName);

// Deletes "trayport" when the launch user name is empty, and the file named
// by the full name; errors are ignored.
void RemoveTrayPortFiles(const std::wstring& agentFolder, const std::wstring& launchUserName,
                         const std::wstring& fullName);
