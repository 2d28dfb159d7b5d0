#include "agent/httpkit/MappedBytes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The heap block; most bodies are small forms.
constexpr std::size_t kFirstCapacity = 64 * 1024;

void* NewMapping(std::size_t capacity)
{
    return ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// ThreadSanitizer follows mmap and munmap but not mremap: an address range
// that mremap gives up, or takes (moving to it, or growing into it in
// place), keeps the record of its last owner's accesses, another request's
// body on another worker, and the next write there reads as a race with
// them. Under it, the range a buffer grows to is mapped first, which the
// sanitizer sees (and so forgets what lay there before), and the pages are
// moved over it: the bytes are still not copied.
#if defined(__SANITIZE_THREAD__)
#define TOLV_MAPPINGS_SEEN_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLV_MAPPINGS_SEEN_BY_SANITIZER 1
#endif
#endif

void* GrownMapping(void* mapping, std::size_t capacity, std::size_t newCapacity)
{
#ifdef TOLV_MAPPINGS_SEEN_BY_SANITIZER
    void* target = NewMapping(newCapacity);
    if (target == MAP_FAILED)
        return MAP_FAILED;
    void* moved = ::mremap(mapping, capacity, newCapacity, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED)
        ::munmap(target, newCapacity);
    return moved;
#else
    return ::mremap(mapping, capacity, newCapacity, MREMAP_MAYMOVE);
#endif
}

std::size_t WholePages(std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

bool CMappedBytes::Reserve(std::size_t capacity)
{
    if (m_data == nullptr && capacity <= kFirstCapacity) {
        m_data = static_cast<char*>(std::malloc(kFirstCapacity));
        if (m_data == nullptr)
            return false;
        m_capacity = kFirstCapacity;
        m_heap = true;
        return true;
    }
    capacity = WholePages(capacity);
    void* mapped =
        m_data == nullptr || m_heap ? NewMapping(capacity) : GrownMapping(m_data, m_capacity, capacity);
    if (mapped == MAP_FAILED)
        return false;
    if (m_heap) {
        // Out of the heap block: the bytes move once.
        std::memcpy(mapped, m_data, m_size);
        std::free(m_data);
        m_heap = false;
    }
    m_data = static_cast<char*>(mapped);
    m_capacity = capacity;
    return true;
}

bool CMappedBytes::Append(const char* bytes, std::size_t count)
{
    if (count == 0)
        return true;
    if (count > m_capacity - m_size && !Reserve(std::max({m_size + count, 2 * m_capacity, kFirstCapacity})))
        return false;
    std::memcpy(m_data + m_size, bytes, count);
    m_size += count;
    return true;
}

void CMappedBytes::Shrink(std::size_t size)
{
    m_size = std::min(m_size, size);
}

void CMappedBytes::Erase(std::size_t offset, std::size_t count)
{
    if (offset >= m_size)
        return;
    count = std::min(count, m_size - offset);
    std::memmove(m_data + offset, m_data + offset + count, m_size - offset - count);
    m_size -= count;
}

void CMappedBytes::Release()
{
    if (m_heap)
        std::free(m_data);
    else if (m_data != nullptr)
        ::munmap(m_data, m_capacity);
    m_heap = false;
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}
