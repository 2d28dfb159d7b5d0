#pragma once

// A store to or load from a shared mapping of a file whose file was cut
// below the page raises SIGBUS, which would end the process. Work over such
// a mapping runs under this guard instead: a fault inside the guarded range
// ends the work and is reported, any other SIGBUS goes to the handler that
// was there before.

#include <cstddef>

// Installs the process's handler on first use; false when it cannot be
// installed (then nothing may be run under the guard).
bool BusErrorGuardReady();

// Runs work(context) with faults in [begin, begin + length) caught; false
// when one was. work must hold nothing that needs unwinding (no objects
// with destructors, no locks, no allocations): a fault leaves it where it
// was. Not nested.
bool RunGuardedAgainstBusError(const void* begin, std::size_t length, void (*work)(void*), void* context);
