#pragma once

// The agent's command line: exactly one of "start", "stop", "code" or "add".
// Returns the process exit status: 0 on success, not 0 on failure.
int TolvagentMain(int argc, char* argv[]);

// "stop": sends SIGTERM to the agent named by the pid file.
int StopAgent();
// "start": refuses a second agent, forks, and runs the daemon in the child.
int StartAgent();
