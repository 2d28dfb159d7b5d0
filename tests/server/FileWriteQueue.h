#pragma once

// The writes of the connections that send slices into one data file. One
// connection at a time writes, and it writes the pieces the others queued
// meanwhile too, so the file is written without a pause between pieces
// while the others sleep until their piece is in. Each connection waking
// to write only its own piece left the file idle for a wake-up between
// any two pieces; waiting on the file's own lock in the kernel spins.

#include <sys/types.h>
#include <sys/uio.h>

#include <condition_variable>
#include <cstddef>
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
    // What a writer goes on writing for the others once its own pieces are
    // in, before it wakes the next one to take over: its own connection
    // waits meanwhile.
    static constexpr std::size_t kRunAfterOwn = 1024 * 1024;

private:
    struct Pending {
        int fd = -1;
        iovec pieces[kMaxPieces] = {};
        int count = 0;
        off_t offset = 0;
        std::size_t written = 0;
        bool done = false;
        std::condition_variable wake;
    };

    std::mutex mutex_;
    std::deque<Pending*> queue_;
    bool writing_ = false;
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
