#pragma once

// Handler of SIGQUIT and SIGINT in the daemon: writes "signal", the number and
// a line feed to standard output, which the daemon has sent to /dev/null.
extern "C" void signal_handler(int signalNumber);

// Makes the environment's default locale the one that converts paths between
// wide and narrow text.
void UseEnvironmentLocaleForPaths();

// The daemon, in the forked child: detaches, starts every service, waits for
// SIGTERM and stops them again. Returns the process exit status.
int RunDaemon();
