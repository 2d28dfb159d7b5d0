#pragma once

// Fixed-size blocks for received bytes, taken again once the writer has
// written them. A long download then reuses the same memory instead of asking
// the allocator, and with it the kernel, for fresh pages for every chunk:
// that churn cost page faults in the sessions and page unmapping in the
// writer, and spread the job's memory over many heaps, which kept it after
// the job had ended. Blocks are mapped pages of their own, so that what the
// pool frees goes back to the system at once.
//
// A block goes back to its pool when the last owner lets go of it; the pool
// keeps at most keepFree idle blocks and frees the rest. The most recently
// returned block is handed out first: its pages are still mapped and likely
// in the cache. Blocks may outlive the pool: they are then simply freed. The
// job frees the idle blocks when it ends (ReleaseIdle), so a finished job
// holds no memory for the next.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class CChunkPool : public std::enable_shared_from_this<CChunkPool> {
public:
    static std::shared_ptr<CChunkPool> Create(std::size_t blockSize, std::size_t keepFree);

    std::size_t BlockSize() const { return m_blockSize; }
    // A block of BlockSize() bytes, contents undefined; empty when no memory
    // could be had.
    std::shared_ptr<unsigned char[]> Get();
    std::size_t IdleCount() const;
    // Blocks mapped since the pool was made: stays put on a steady download.
    std::size_t MappedCount() const;
    // Frees every idle block (blocks still in use come back and are kept).
    void ReleaseIdle();

private:
    struct Unmap {
        std::size_t size;
        void operator()(unsigned char* block) const;
    };
    using Block = std::unique_ptr<unsigned char[], Unmap>;

    CChunkPool(std::size_t blockSize, std::size_t keepFree) : m_blockSize(blockSize), m_keepFree(keepFree) {}
    void PutBack(Block block);

    const std::size_t m_blockSize;
    const std::size_t m_keepFree;
    mutable std::mutex m_mutex;
    std::vector<Block> m_idle;
    std::size_t m_mapped = 0;
};
