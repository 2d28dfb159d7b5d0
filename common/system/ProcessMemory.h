#pragma once

// The C library's allocator set up for a daemon whose jobs start and end
// many threads at once.

#include <cstddef>

// At most kMallocArenas allocation arenas instead of eight per processor:
// each thread of a job takes an arena of its own while there are fewer
// than the limit, and what a finished job left free there stays resident,
// in pieces too small to give back, in every arena it touched. With eight,
// a download of many small files (sixteen schedule workers, the writer and
// its rows lane freeing what the workers made) waited on arena locks.
constexpr int kMallocArenas = 16;
// Blocks of more than kMmapThreshold bytes get a mapping of their own, given
// back when they are freed. The library would raise the threshold to the
// largest block it has freed so far (up to 32 MiB): once one job's large
// buffers were freed (a page's file list as text and as a document, a
// result set of thousands of rows), the same buffers of every later job
// came from the arenas, and each such job left megabytes there that stayed
// resident.
constexpr std::size_t kMmapThreshold = 1u << 20;
// Both, for a program's start, before its threads.
void SetUpAllocator();

// Gives the whole free pages of every arena back to the system: for the end
// of a job whose threads are gone.
void ReturnFreeMemory();
