#pragma once

#include <string>

// Name of the marker file in the database folder whose presence means that the
// one-time wipe has been done.
inline constexpr const char* RESET_MARKER_FILE_NAME = "reset";

// One-time wipe of the transfer-state and monitoring-report database files:
// when the database folder has no reset marker, every file under its
// "transferInfo" and "mftInfo" folders is removed (the folders stay) and the
// marker is created. Runs before any store has opened its files.
void RemoveDb(const std::string& sqliteDbPath);
