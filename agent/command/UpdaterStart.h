#pragma once

// Starting the updater program that replaces the agent's and the tray's
// program files: only a program that no one but root or the agent's own
// user can have changed, and never through a shell.

#include <string>
#include <vector>

// Whether the file at path may run as the updater: a regular file (not a
// link), writable by neither its group nor others, owned by root or by the
// agent's user. A refusal writes one error-log line naming the reason.
bool IsTrustedUpdater(const std::string& path);

// Starts the program at path with the arguments (after the program path
// itself, which is its first argument) in a child process and does not
// wait for it. The child starts with the default actions of SIGHUP and
// SIGCHLD and no blocked signal, whatever the agent set for itself, and with
// only the standard streams of the agent's descriptors. True
// once the program has replaced the child; false (and an error-log line)
// when no child could be made or the program could not be executed.
bool StartUpdater(const std::string& path, const std::vector<std::string>& arguments);
