#pragma once

// The SQLite stores the tray shares with the agent. Every one of them lives
// under the launch database folder, the agent's own: a tray that could not
// read the agent's configuration must not open a second set elsewhere.

#include <string>

// Opens the transfer-state database, the last-folder watch, the per-schedule
// file databases, the real-time schedules marked as the tray's (started at
// once, their new-file notices posted to the agent) and the error-log queue.
// Failures are left to the stores, which report them when used.
void OpenTrayStores(const std::string& databaseFolder);

// Stops the watches and schedules and releases the stores, in the order the
// exit path needs.
void CloseTrayStores();
