#pragma once

// Bytes in an anonymous memory mapping of their own once they pass 64 KiB:
// grown without copying (the pages are moved, not the bytes) and given back
// to the system the moment they are released, so that a large request body
// leaves nothing behind in the allocator's pools once its request ends. Up
// to 64 KiB (most bodies are small forms) they sit in one heap block: a
// mapping of their own cost every request a map, a page fault and an unmap
// that flushes the other processors' tables.

#include <cstddef>

class CMappedBytes {
public:
    CMappedBytes() = default;
    ~CMappedBytes() { Release(); }
    CMappedBytes(const CMappedBytes&) = delete;
    CMappedBytes& operator=(const CMappedBytes&) = delete;

    char* data() { return m_data; }
    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    // False, changing nothing, when the memory cannot be had.
    bool Append(const char* bytes, std::size_t count);
    // Shortens to size bytes (a larger size changes nothing).
    void Shrink(std::size_t size);
    // Removes count bytes at offset; the bytes after them move up.
    void Erase(std::size_t offset, std::size_t count);
    // Unmaps everything.
    void Release();

private:
    bool Reserve(std::size_t capacity);

    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_heap = false; // m_data is the heap block, not a mapping
};
