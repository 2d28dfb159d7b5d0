#pragma once

// The name a thread shows in /proc/<pid>/task/<tid>/comm, in top and in a
// debugger: every thread either program starts says its job there. The
// kernel keeps 15 bytes; a longer name is cut.

#include <string>

void NameThisThread(const char* name);
// The calling thread's name as the kernel keeps it.
std::string ThisThreadName();
