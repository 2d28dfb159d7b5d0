#include "common/system/ProcessMemory.h"

#include <malloc.h>

void LimitMallocArenas()
{
    // Refused only for a value the library does not take; the default stays then.
    ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void ReturnFreeMemory()
{
    ::malloc_trim(0);
}
