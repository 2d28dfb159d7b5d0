#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/download/ChunkPool.h"
#include "engine/download/ChunkWindow.h"

namespace {

bool Never()
{
    return false;
}

TEST(ChunkWindowTest, ASessionThatFoundItsWindowFullGoesOnOnceHalfOfItIsFree)
{
    struct Case {
        std::size_t most;
        std::size_t freedBeforeItGoesOn;
    };
    for (const Case& c : {Case{3, 1}, Case{4, 2}, Case{8, 4}}) {
        SCOPED_TRACE("window of " + std::to_string(c.most));
        const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(4096, SIZE_MAX);
        CChunkWindow window(pool, c.most);
        std::vector<std::shared_ptr<unsigned char[]>> filled;
        for (std::size_t i = 0; i < c.most; ++i)
            filled.push_back(window.Get(Never));
        EXPECT_EQ(window.Held(), c.most);

        std::atomic<bool> got{false};
        std::shared_ptr<unsigned char[]> next;
        std::thread session([&] {
            next = window.Get(Never, std::chrono::milliseconds(10));
            got = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(got) << "a full window holds the session back";
        unsigned char* written = nullptr;
        for (std::size_t i = 1; i <= c.freedBeforeItGoesOn; ++i) {
            written = filled.front().get();
            filled.erase(filled.begin()); // the writer lets go of the oldest
            if (i < c.freedBeforeItGoesOn) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                EXPECT_FALSE(got) << "the session waits for half of its window, not for each block";
            }
        }
        session.join();
        ASSERT_TRUE(next);
        EXPECT_EQ(next.get(), written) << "the block just written, still warm, is the one reused";
        EXPECT_EQ(window.Held(), c.most - c.freedBeforeItGoesOn + 1);
        EXPECT_EQ(pool->MappedCount(), c.most);
    }
}

TEST(ChunkWindowTest, AStopEndsTheWaitWithoutABlock)
{
    const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(4096, SIZE_MAX);
    CChunkWindow window(pool, 1);
    const std::shared_ptr<unsigned char[]> held = window.Get(Never);
    std::atomic<bool> stopping{false};
    std::shared_ptr<unsigned char[]> none = held;
    std::thread session(
        [&] { none = window.Get([&] { return stopping.load(); }, std::chrono::milliseconds(10)); });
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
