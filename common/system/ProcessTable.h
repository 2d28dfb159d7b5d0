#pragma once

#include <string>
#include <sys/types.h>

// True when a process other than the caller runs the program file as the
// user: its executable (the process table's "exe") is the same file as
// programPath (symbolic links followed), and the user id is its real and
// effective one. A process's name or command line counts for nothing: any
// user can start a program under any name. False when the program file or
// the table cannot be read.
bool IsOtherProcessRunning(const std::string& programPath, uid_t user,
                           const std::string& procFolder = "/proc");
