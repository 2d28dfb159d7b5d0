#pragma once

// The writes of the connections that send slices into one data file. One
// connection at a time writes, and it writes the pieces the others queued
// meanwhile too, so the file is written without a pause between pieces
// while the others sleep until their piece is in. Once its own piece is in,
// the writer hands over to the next connection that comes with a piece,
// which is awake already: a writer that woke a sleeping one to take over
// left the file idle for as long as the wake-up took (milliseconds on a
// busy machine), and so did each connection waking to write only its own
// piece; waiting on the file's own lock in the kernel spins. The owners of
// written pieces are mostly woken by the owners woken before them, not by
// the writer, for whom a wake-up took a sixth of a write's time.

#include <sys/types.h>
#include <sys/uio.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tolv::testserver {

// Writes the pieces to fd at offset, going on after short writes; the bytes
// written, short of their sum only when a write failed.
std::size_t WriteWhole(int fd, iovec* pieces, int count, off_t offset);

class FileWriteQueue {
public:
    // Writes the pieces (at most kMaxPieces) to fd at offset, whole, and
    // returns once they are in: the bytes written, short of their sum only
    // when a write failed.
    std::size_t Write(int fd, const iovec* pieces, int count, off_t offset);

    static constexpr int kMaxPieces = 2;

private:
    struct Pending {
        int fd = -1;
        iovec pieces[kMaxPieces] = {};
        int count = 0;
        off_t offset = 0;
        std::size_t written = 0;
        // The piece is in and its owner may go: set under its own lock.
        std::mutex mutex;
        bool released = false;
        std::condition_variable wake;
    };
    static void Release(Pending& pending);

    std::mutex mutex_;
    std::deque<Pending*> queue_;
    // Pieces that are in, whose owners the owners woken before them wake;
    // releasing_: such a run of wake-ups goes on.
    std::deque<Pending*> unreleased_;
    bool releasing_ = false;
    // The turn of the writer that takes the queued pieces (0: nobody
    // writes); a writer whose turn is over leaves after the piece it writes.
    std::uint64_t turn_ = 0;
    std::uint64_t turns_ = 0;
    // The writer's own piece is in: the next connection to come takes over.
    bool handOver_ = false;
};

// The queue of each data file that connections write into at once; a queue
// lives while a connection holds it.
class FileWriteQueues {
public:
    std::shared_ptr<FileWriteQueue> For(const std::string& path);

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<FileWriteQueue>> queues_;
};

} // namespace tolv::testserver
