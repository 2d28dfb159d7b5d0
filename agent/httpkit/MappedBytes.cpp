#include "agent/httpkit/MappedBytes.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The first mapping; most bodies are small forms.
constexpr std::size_t kFirstCapacity = 64 * 1024;

std::size_t WholePages(std::size_t bytes)
{
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

} // namespace

bool CMappedBytes::Reserve(std::size_t capacity)
{
    capacity = WholePages(capacity);
    void* mapped = m_data == nullptr
                       ? ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                       : ::mremap(m_data, m_capacity, capacity, MREMAP_MAYMOVE);
    if (mapped == MAP_FAILED)
        return false;
    m_data = static_cast<char*>(mapped);
    m_capacity = capacity;
    return true;
}

bool CMappedBytes::Append(const char* bytes, std::size_t count)
{
    if (count == 0)
        return true;
    if (count > m_capacity - m_size &&
        !Reserve(std::max({m_size + count, 2 * m_capacity, kFirstCapacity})))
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
    if (m_data != nullptr)
        ::munmap(m_data, m_capacity);
    m_data = nullptr;
    m_size = 0;
    m_capacity = 0;
}
