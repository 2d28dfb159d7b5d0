#pragma once

// The reports of one transfer between its loader and its sender: a queue of
// report rows (an empty item only wakes the taker) and the set of row
// numbers in flight, queued or being sent, that the loader leaves out of its
// next outbox read. A row number leaves the set only by RemoveIdx, once its
// report has been delivered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/thread/BlockingQueue.h"

class CMFTInfo;

class CMFTInfoQueue {
public:
    CMFTInfoQueue() = default;
    CMFTInfoQueue(const CMFTInfoQueue&) = delete;
    CMFTInfoQueue& operator=(const CMFTInfoQueue&) = delete;

    std::size_t Count();
    std::size_t GetIdxCount();
    // Empties the queue; the set of row numbers stays.
    void Clear();
    void Push(const std::shared_ptr<CMFTInfo>& item);
    void PushFront(const std::shared_ptr<CMFTInfo>& item);
    // count wake-up items at the back.
    void PushEmptyMftInfo(int count);
    // The front item, waiting while there is none; a wake-up item comes out
    // empty.
    std::shared_ptr<CMFTInfo> Pop();
    void RemoveIdx(std::int32_t idx);
    // The row numbers in ascending order as "'3','5','12'"; empty for none.
    std::string GetIdxToString();

private:
    void Add(const std::shared_ptr<CMFTInfo>& item, bool front);

    // Lock order: the queue's lock, then the row numbers' lock.
    CBlockingQueue<std::shared_ptr<CMFTInfo>> m_items;
    std::mutex m_idxMutex;
    std::set<std::int32_t> m_idx;
};
