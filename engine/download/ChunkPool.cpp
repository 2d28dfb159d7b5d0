#include "engine/download/ChunkPool.h"

#include <sys/mman.h>

void CChunkPool::Unmap::operator()(unsigned char* block) const
{
    if (block != nullptr)
        ::munmap(block, size);
}

std::shared_ptr<CChunkPool> CChunkPool::Create(std::size_t blockSize, std::size_t keepFree)
{
    return std::shared_ptr<CChunkPool>(new CChunkPool(blockSize, keepFree));
}

std::shared_ptr<unsigned char[]> CChunkPool::Get()
{
    Block block(nullptr, Unmap{m_blockSize});
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_idle.empty()) {
            block = std::move(m_idle.back());
            m_idle.pop_back();
        }
    }
    if (!block) {
        // Populated at once: a block is always filled whole, and one call
        // costs less than a page fault for each of its pages.
        void* mapped = ::mmap(nullptr, m_blockSize, PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED)
            return nullptr;
        block.reset(static_cast<unsigned char*>(mapped));
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_mapped;
    }
    std::weak_ptr<CChunkPool> pool = weak_from_this();
    const std::size_t size = m_blockSize;
    return std::shared_ptr<unsigned char[]>(block.release(), [pool, size](unsigned char* data) {
        Block owned(data, Unmap{size});
        if (const std::shared_ptr<CChunkPool> home = pool.lock())
            home->PutBack(std::move(owned));
    });
}

std::size_t CChunkPool::IdleCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_idle.size();
}

std::size_t CChunkPool::MappedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mapped;
}

void CChunkPool::ReleaseIdle()
{
    std::vector<Block> idle;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idle.swap(m_idle);
    }
}

void CChunkPool::PutBack(Block block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_idle.size() < m_keepFree)
        m_idle.push_back(std::move(block));
}
