// A request body's buffer: its bytes stay as appended through each growth
// (out of the heap block into a mapping, then moved or grown by the
// kernel), also while the other workers grow and give back buffers of
// their own at the same time, so that the address ranges pass from one
// thread's buffer to another's.
#include "agent/httpkit/MappedBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// Bytes of a body: each worker's differ, and no two chunks of one are alike.
std::string BodyBytes(unsigned seed, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; ++at)
        bytes[at] = static_cast<char>((seed * 131u + at * 7u + at / 4093u) % 251u);
    return bytes;
}

// Grows a buffer to hold `body` in uneven chunks and releases it; the first
// position whose byte is not the one appended, or the body's size when all
// are.
std::size_t FirstWrongByte(std::string_view body, std::size_t chunk)
{
    CMappedBytes bytes;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string_view piece = body.substr(at, chunk);
        if (!bytes.Append(piece.data(), piece.size()))
            return at;
    }
    if (bytes.size() != body.size())
        return bytes.size();
    if (std::memcmp(bytes.data(), body.data(), body.size()) == 0)
        return body.size();
    return static_cast<std::size_t>(std::mismatch(body.begin(), body.end(), bytes.data()).first -
                                    body.begin());
}

TEST(MappedBytesTest, BodiesGrownOnManyWorkersAtOnceKeepTheirBytes)
{
    constexpr unsigned kWorkers = 8;
    constexpr unsigned kRounds = 8;
    // From the heap block through four growths of the mapping.
    constexpr std::size_t kSize = (1u << 20) + 4096;
    std::vector<std::vector<std::size_t>> wrong(kWorkers, std::vector<std::size_t>(kRounds));
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&wrong, w] {
            const std::string body = BodyBytes(w, kSize + kRounds * 97);
            for (unsigned r = 0; r < kRounds; ++r)
                wrong[w][r] = FirstWrongByte(std::string_view(body).substr(r * 97, kSize), 40000 + r * 1000);
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    for (unsigned w = 0; w < kWorkers; ++w) {
        for (unsigned r = 0; r < kRounds; ++r)
            EXPECT_EQ(wrong[w][r], kSize) << "worker " << w << ", round " << r;
    }
}

TEST(MappedBytesTest, ShrinkAndEraseAcrossTheGrowths)
{
    CMappedBytes bytes;
    std::string expected;
    for (unsigned i = 0; expected.size() < (1u << 20); ++i) {
        const std::string chunk(30000, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(bytes.Append(chunk.data(), chunk.size()));
        expected += chunk;
        if (i % 5 == 4) {
            bytes.Erase(1000 * i, 7000);
            expected.erase(1000 * i, 7000);
            bytes.Shrink(bytes.size() - 3);
            expected.resize(expected.size() - 3);
        }
        ASSERT_EQ(std::string(bytes.data(), bytes.size()), expected) << "after chunk " << i;
    }
    bytes.Shrink(bytes.size() + 10);
    EXPECT_EQ(bytes.size(), expected.size());
    bytes.Erase(bytes.size(), 5);
    EXPECT_EQ(bytes.size(), expected.size());
    bytes.Release();
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(bytes.data(), nullptr);
    ASSERT_TRUE(bytes.Append("xy", 2));
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), "xy");
}

} // namespace
