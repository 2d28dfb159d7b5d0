#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/download/ChunkPool.h"

namespace {

TEST(ChunkPoolTest, ABlockLetGoOfIsHandedOutAgainUpToTheIdleLimit)
{
    const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(4096, 2);
    std::vector<std::shared_ptr<unsigned char[]>> held;
    std::vector<unsigned char*> seen;
    for (int i = 0; i < 3; ++i) {
        held.push_back(pool->Get());
        ASSERT_TRUE(held.back());
        std::memset(held.back().get(), i, pool->BlockSize());
        seen.push_back(held.back().get());
    }
    EXPECT_EQ(pool->IdleCount(), 0u);
    held.clear();
    EXPECT_EQ(pool->IdleCount(), 2u) << "the third block is freed";

    const std::shared_ptr<unsigned char[]> again = pool->Get();
    EXPECT_NE(std::find(seen.begin(), seen.end(), again.get()), seen.end());
    EXPECT_EQ(pool->IdleCount(), 1u);
}

TEST(ChunkPoolTest, ASteadyStreamMapsNoNewBlocksAndTheLastReturnedIsTakenFirst)
{
    const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(4096, SIZE_MAX);
    // Bursts of up to 8 blocks in use, as sessions filling and a writer
    // emptying them: only the first burst maps blocks.
    for (int round = 0; round < 1000; ++round) {
        std::vector<std::shared_ptr<unsigned char[]>> held;
        for (int i = 0; i < 1 + round % 8; ++i)
            held.push_back(pool->Get());
        unsigned char* last = held.back().get();
        held.clear();
        EXPECT_EQ(pool->Get().get(), last) << "the hottest block first";
    }
    EXPECT_EQ(pool->MappedCount(), 8u);
    EXPECT_EQ(pool->IdleCount(), 8u);
    // The job's end frees them; a block in use then comes back as before.
    std::shared_ptr<unsigned char[]> inUse = pool->Get();
    pool->ReleaseIdle();
    EXPECT_EQ(pool->IdleCount(), 0u);
    inUse.reset();
    EXPECT_EQ(pool->IdleCount(), 1u);
}

TEST(ChunkPoolTest, ABlockOutlivesItsPool)
{
    std::shared_ptr<unsigned char[]> block;
    {
        const std::shared_ptr<CChunkPool> pool = CChunkPool::Create(8192, 4);
        block = pool->Get();
        ASSERT_TRUE(block);
    }
    std::memset(block.get(), 7, 8192);
    EXPECT_EQ(block[8191], 7);
    block.reset();
}

} // namespace
