/*
 * Names the calling thread and reads its name back through pthread.
 */
#include "common/thread/ThreadName.h"

#include <pthread.h>

#include <cstring>

namespace {

constexpr std::size_t kNameBytes = 16; // with the terminating zero

} // namespace

void NameThisThread(const char* name)
{
    char kept[kNameBytes] = {};
    // Cut here because pthread_setname_np rejects a longer name outright; the last byte stays
    // zero.
    std::strncpy(kept, name, kNameBytes - 1);
    pthread_setname_np(pthread_self(), kept);
}

std::string ThisThreadName()
{
    char name[kNameBytes] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0)
        return std::string();
    return name;
}
