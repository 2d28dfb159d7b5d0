#include "common/system/ProcessMemory.h"

#include <malloc.h>

void SetUpAllocator()
{
    // Each is refused only for a value the library does not take; its
    // default stays then.
    ::mallopt(M_ARENA_MAX, kMallocArenas);
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
}

void ReturnFreeMemory()
{
    ::malloc_trim(0);
}
