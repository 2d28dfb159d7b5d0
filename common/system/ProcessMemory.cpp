#include "common/system/ProcessMemory.h"

#include <malloc.h>

void SetUpAllocator()
{
    // Each is refused only for a value the library does not take; its
    // default stays then.
    ::mallopt(M_ARENA_MAX, kMallocArenas);
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMmapThreshold));
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's allocator holds the heap: the C library's has nothing to give
// back, and its trim would walk arenas the library never set up (two first
// calls at once read them half made).
constexpr bool kLibraryHeap = false;
#else
constexpr bool kLibraryHeap = true;
#endif

} // namespace

void ReturnFreeMemory()
{
    if (kLibraryHeap)
        ::malloc_trim(0);
}
