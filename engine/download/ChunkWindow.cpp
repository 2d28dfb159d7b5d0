#include "engine/download/ChunkWindow.h"

#include "engine/download/ChunkPool.h"

namespace {

// The count of held blocks that a session which found its window full waits
// for: half of the window free, and at least one block.
std::size_t WakeAt(std::size_t most)
{
    return most <= 1 ? 0 : most - most / 2;
}

} // namespace

class CChunkWindow::Lease {
public:
    Lease(std::shared_ptr<unsigned char[]> block, std::shared_ptr<Count> count)
        : m_block(std::move(block)), m_count(std::move(count))
    {
    }
    ~Lease()
    {
        // The block is back in the pool before the session looks for one.
        m_block.reset();
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(m_count->mutex);
            wake = --m_count->held == m_count->wakeAt;
        }
        if (wake)
            m_count->freed.notify_one();
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    unsigned char* Data() const { return m_block.get(); }

private:
    std::shared_ptr<unsigned char[]> m_block;
    std::shared_ptr<Count> m_count;
};

CChunkWindow::CChunkWindow(std::shared_ptr<CChunkPool> pool, std::size_t most)
    : m_pool(std::move(pool)), m_count(std::make_shared<Count>(WakeAt(most))), m_most(most)
{
}

std::shared_ptr<unsigned char[]> CChunkWindow::Get(const std::function<bool()>& stop,
                                                   std::chrono::milliseconds look)
{
    {
        std::unique_lock<std::mutex> lock(m_count->mutex);
        if (m_count->held >= m_most) {
            while (m_count->held > m_count->wakeAt) {
                if (stop())
                    return nullptr;
                m_count->freed.wait_for(lock, look);
            }
        }
        ++m_count->held;
    }
    std::shared_ptr<unsigned char[]> block = m_pool->Get();
    if (!block) {
        std::lock_guard<std::mutex> lock(m_count->mutex);
        --m_count->held;
        return nullptr;
    }
    const auto lease = std::make_shared<Lease>(std::move(block), m_count);
    return std::shared_ptr<unsigned char[]>(lease, lease->Data());
}

std::size_t CChunkWindow::Held() const
{
    std::lock_guard<std::mutex> lock(m_count->mutex);
    return m_count->held;
}
