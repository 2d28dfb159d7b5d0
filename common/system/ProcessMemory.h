#pragma once

// The C library's allocator set up for a daemon whose jobs start and end
// many threads at once.

// At most kMallocArenas allocation arenas instead of eight per processor:
// each thread of a job takes an arena of its own while there are fewer
// than the limit, and what a finished job left free there stays resident,
// in pieces too small to give back, in every arena it touched. For a
// program's start, before its threads.
constexpr int kMallocArenas = 8;
void LimitMallocArenas();

// Gives the whole free pages of every arena back to the system: for the end
// of a job whose threads are gone.
void ReturnFreeMemory();
