#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engine/download/ChunkPool.h"
#include "engine/download/ChunkWindow.h"

namespace {

bool Never()
{
    return false;
}

TEST(ChunkWindowTest, ASessionTakesItsNextBlockOnlyOnceTheWriterLetGoOfOne)
{
    const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(4096, SIZE_MAX);
    CChunkWindow window(pool, 3);
    std::vector<std::shared_ptr<unsigned char[]>> filled;
    for (int i = 0; i < 3; ++i)
        filled.push_back(window.Get(Never));
    EXPECT_EQ(window.Held(), 3u);

    std::atomic<bool> got{false};
    std::shared_ptr<unsigned char[]> next;
    std::thread session([&] {
        next = window.Get(Never, std::chrono::milliseconds(10));
        got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(got) << "a full window holds the session back";
    unsigned char* written = filled.front().get();
    filled.erase(filled.begin());  // the writer lets go of the oldest
    session.join();
    ASSERT_TRUE(next);
    EXPECT_EQ(next.get(), written) << "the block just written, still warm, is the one reused";
    EXPECT_EQ(window.Held(), 3u);
    EXPECT_EQ(pool->MappedCount(), 3u);
}

TEST(ChunkWindowTest, AStopEndsTheWaitWithoutABlock)
{
    const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(4096, SIZE_MAX);
    CChunkWindow window(pool, 1);
    const std::shared_ptr<unsigned char[]> held = window.Get(Never);
    std::atomic<bool> stopping{false};
    std::shared_ptr<unsigned char[]> none = held;
    std::thread session([&] { none = window.Get([&] { return stopping.load(); }, std::chrono::milliseconds(10)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopping = true;
    session.join();
    EXPECT_FALSE(none);
    EXPECT_EQ(window.Held(), 1u) << "the refused block is not counted";
}

TEST(ChunkWindowTest, BlocksOutliveTheirWindowAndPool)
{
    std::shared_ptr<unsigned char[]> block;
    {
        const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(8192, 4);
        CChunkWindow window(pool, 2);
        block = window.Get(Never);
        ASSERT_TRUE(block);
    }
    block[8191] = 7;
    EXPECT_EQ(block[8191], 7);
    block.reset();
}

} // namespace
