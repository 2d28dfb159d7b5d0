#include "tests/server/FileWriteQueue.h"

#include <algorithm>

namespace tolv::testserver {

std::size_t WriteWhole(int fd, iovec* pieces, int count, off_t offset)
{
    std::size_t written = 0;
    while (count > 0) {
        if (pieces->iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        const ssize_t put = ::pwritev(fd, pieces, count, offset + static_cast<off_t>(written));
        if (put <= 0)
            return written;
        written += static_cast<std::size_t>(put);
        for (std::size_t left = static_cast<std::size_t>(put); left > 0;) {
            const std::size_t taken = std::min(left, pieces->iov_len);
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
            pieces->iov_len -= taken;
            left -= taken;
            if (pieces->iov_len == 0 && left > 0) {
                ++pieces;
                --count;
            }
        }
    }
    return written;
}

void FileWriteQueue::Release(Pending& pending)
{
    // Under the piece's own lock: once it is let go, the owner may return
    // and its pending piece be gone.
    std::lock_guard<std::mutex> lock(pending.mutex);
    pending.released = true;
    pending.wake.notify_one();
}

std::size_t FileWriteQueue::Write(int fd, const iovec* pieces, int count, off_t offset)
{
    Pending mine;
    mine.fd = fd;
    mine.count = std::min(count, kMaxPieces);
    std::copy(pieces, pieces + mine.count, mine.pieces);
    mine.offset = offset;

    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(&mine);
    if (turn_ != 0 && !handOver_) {
        lock.unlock();
        {
            std::unique_lock<std::mutex> own(mine.mutex);
            mine.wake.wait(own, [&] { return mine.released; });
        }
        // Woken, this connection wakes the owners of the next pieces that
        // are in: two each, so that wake-ups keep up with the writes.
        Pending* next[2] = {nullptr, nullptr};
        lock.lock();
        for (Pending*& one : next) {
            if (!unreleased_.empty()) {
                one = unreleased_.front();
                unreleased_.pop_front();
            }
        }
        releasing_ = next[0] != nullptr;
        lock.unlock();
        for (Pending* one : next)
            if (one)
                Release(*one);
        return mine.written;
    }
    // Nobody writes, or the writer's own piece is in: this connection writes
    // from here on, and the one before leaves after the piece it writes
    // (for that piece's time two write, which the kernel lets take turns).
    const std::uint64_t turn = ++turns_;
    turn_ = turn;
    handOver_ = false;
    while (turn_ == turn && !queue_.empty()) {
        Pending* next = queue_.front();
        queue_.pop_front();
        lock.unlock();
        next->written = WriteWhole(next->fd, next->pieces, next->count, next->offset);
        lock.lock();
        if (next == &mine) {
            handOver_ = true;
            continue;
        }
        // A wake-up costs the writer as much as a sixth of a write: only
        // the first of a run of written pieces is woken from here, the
        // rest by the owners woken before them.
        if (releasing_) {
            unreleased_.push_back(next);
            continue;
        }
        releasing_ = true;
        lock.unlock();
        Release(*next);
        lock.lock();
    }
    if (turn_ == turn) {
        turn_ = 0;
        handOver_ = false;
    }
    return mine.written;
}

std::shared_ptr<FileWriteQueue> FileWriteQueues::For(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto entry = queues_.begin(); entry != queues_.end();)
        entry = entry->second.expired() && entry->first != path ? queues_.erase(entry) : std::next(entry);
    std::shared_ptr<FileWriteQueue> queue = queues_[path].lock();
    if (!queue) {
        queue = std::make_shared<FileWriteQueue>();
        queues_[path] = queue;
    }
    return queue;
}

} // namespace tolv::testserver
