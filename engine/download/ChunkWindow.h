#pragma once

// The pool blocks of one download session that it has filled or is filling
// and the writer has not written yet, bounded. The session takes its next
// block only once fewer than `most` of its blocks are out, and so reads from
// its connection only as fast as the writer writes: what it does not read
// waits in the connection (the sender's window), not in the agent's memory.
// Without it a network faster than the disk fills the job's write buffer to
// its limit, which is only checked before each range.
//
// A session that finds its window full goes on once half of it is free, so
// the writer, which lets go of the blocks, wakes it once for every few
// blocks rather than for each: each wake is a system call on the writer's
// thread, and the writer is what a fast download waits for.
//
// A block goes back when its last owner lets go of it, on whatever thread;
// blocks may outlive the window.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

class CChunkPool;

class CChunkWindow {
public:
    CChunkWindow(std::shared_ptr<CChunkPool> pool, std::size_t most);

    // A block of the pool once the window has room (once half of it is free,
    // for a session that found it full); empty when stop() said
    // so first (asked at least every `look`) or when no memory could be had.
    std::shared_ptr<unsigned char[]> Get(const std::function<bool()>& stop,
                                         std::chrono::milliseconds look = std::chrono::milliseconds(100));
    // Blocks taken and not let go of yet.
    std::size_t Held() const;

private:
    struct Count {
        explicit Count(std::size_t wakeAt) : wakeAt(wakeAt) {}
        std::mutex mutex;
        std::condition_variable freed;
        std::size_t held = 0;
        // What a waiting session waits for the count to fall to.
        const std::size_t wakeAt;
    };
    // Owns a taken block; letting go of it makes room in the window.
    class Lease;

    std::shared_ptr<CChunkPool> m_pool;
    std::shared_ptr<Count> m_count;
    const std::size_t m_most;
};
