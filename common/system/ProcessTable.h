#pragma once

#include <string>

// True when a process other than the caller was started under the program
// name: the last part of the first entry of its argument vector, as the
// process table's "cmdline" shows it. False when the table cannot be read.
bool IsOtherProcessNamed(const std::string& programName, const std::string& procFolder = "/proc");
