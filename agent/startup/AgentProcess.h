#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

// True when the process is a running agent: the file it executes (the
// process table's "exe" link, which the process cannot set as it can its
// command line) is named "tolvagent.bin". A link that cannot be read counts
// as no agent. The calling process itself never counts, so a recycled pid in
// a stale pid file cannot make an agent stop or refuse itself.
bool IsTolvauxPid(int pid);

// Same test with the process table folder given, for tests.
bool IsAgentProcess(int pid, const std::string& procFolder);

// Waits until the agent process has ended (its descriptors, the instance
// lock among them, closed), at most for the bound. True once it has ended or
// when it was no agent to begin with.
bool WaitForAgentEnd(pid_t pid, std::chrono::milliseconds bound);

// The process id held by the pid file: decimal digits only, greater than 0.
// Nothing when the file is missing, unreadable or holds anything else. Reads
// no more than the few bytes an id can take, whatever the file's size.
std::optional<pid_t> ReadPidFile(const std::string& path);

// Writes the id in decimal, without a line feed, replacing the file.
bool WritePidFile(const std::string& path, pid_t pid);
