#pragma once

#include <cstdint>
#include <deque>
#include <memory>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "engine/filemodel/AdditionFileInfo.h"

// Carries the files announced to a running transfer from the job to the
// engine's producer. Pop blocks while the queue is empty; once terminated it
// returns an empty pointer at once, even with records still queued.
class CAdditionFileInfoQueue {
public:
    CAdditionFileInfoQueue() = default;
    CAdditionFileInfoQueue(const CAdditionFileInfoQueue&) = delete;
    CAdditionFileInfoQueue& operator=(const CAdditionFileInfoQueue&) = delete;
    ~CAdditionFileInfoQueue();

    void Push(std::shared_ptr<CAdditionFileInfo> record);
    // Puts back a record the producer popped but could not handle.
    void PushFront(std::shared_ptr<CAdditionFileInfo> record);
    // Waiting is an interruption point of the thread library.
    std::shared_ptr<CAdditionFileInfo> Pop();
    void Terminate(bool value);
    bool Terminate() const;
    std::int32_t Count() const;
    void Clear();

private:
    void Insert(std::shared_ptr<CAdditionFileInfo> record, bool front);

    // Lock order: pop lock, data lock, wait lock. The pop lock lets one
    // caller wait at a time, so one signal per change is enough.
    boost::mutex m_popMutex;
    mutable boost::mutex m_dataMutex;
    boost::mutex m_waitMutex;
    boost::condition_variable m_condition;
    bool m_terminate = false;
    std::deque<std::shared_ptr<CAdditionFileInfo>> m_records;
};
