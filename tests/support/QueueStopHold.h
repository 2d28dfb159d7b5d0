#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/FileInfoList.h"
#include "tests/support/WaitUntil.h"

namespace tolv::test {

// Holds the first stop of a job's queue of announced files until the
// producer has marked the job's list as having all its files, so that a
// pause lands between the queue's stop and the producer's own. `atStop`,
// when given, runs first (to let a producer held elsewhere go on to the
// queue). Later stops pass: the engine's own stop at its end may come after
// the test is over, so the hold's state lives in the watch.
class QueueStopHold {
public:
    QueueStopHold(std::shared_ptr<CAdditionFileInfoQueue> queue, std::shared_ptr<CFileInfoList> list,
                  std::function<void()> atStop = nullptr)
        : m_queue(std::move(queue)), m_state(std::make_shared<State>())
    {
        m_queue->WatchStops([state = m_state, list = std::move(list), atStop = std::move(atStop)] {
            if (state->held.exchange(true))
                return;
            if (atStop)
                atStop();
            state->markSeen = WaitUntil([&] { return list->IsFinishAdditionFile(); });
        });
    }
    QueueStopHold(const QueueStopHold&) = delete;
    QueueStopHold& operator=(const QueueStopHold&) = delete;
    ~QueueStopHold() { m_queue->WatchStops(nullptr); }

    // Lets every later stop pass; true when the held stop saw the list
    // marked finished.
    bool Release()
    {
        m_queue->WatchStops(nullptr);
        return m_state->markSeen.load();
    }

private:
    struct State {
        std::atomic<bool> held{false};
        std::atomic<bool> markSeen{false};
    };
    std::shared_ptr<CAdditionFileInfoQueue> m_queue;
    std::shared_ptr<State> m_state;
};

} // namespace tolv::test
