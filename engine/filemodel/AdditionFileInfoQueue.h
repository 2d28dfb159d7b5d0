#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "common/thread/BlockingQueue.h"
#include "engine/filemodel/AdditionFileInfo.h"

// Carries the files announced to a running transfer from the job to the
// engine's producer. Pop blocks while the queue is empty; once terminated it
// returns an empty pointer at once, even with records still queued. The
// producer puts a record it could not handle back with PushFront.
class CAdditionFileInfoQueue : public CBlockingQueue<std::shared_ptr<CAdditionFileInfo>> {
public:
    using CBlockingQueue::Terminate;

    void Terminate(bool value)
    {
        CBlockingQueue::Terminate(value);
        if (!value)
            return;
        std::function<void()> watcher;
        {
            std::lock_guard<std::mutex> lock(m_watcherMutex);
            watcher = m_stopWatcher;
        }
        if (watcher)
            watcher();
    }

    // Test seam: runs on the stopping thread after each stop has woken the
    // takers, before that thread goes on (a job stops its producer next), so
    // a test can hold it there until a taker has acted on the stop.
    void WatchStops(std::function<void()> watcher)
    {
        std::lock_guard<std::mutex> lock(m_watcherMutex);
        m_stopWatcher = std::move(watcher);
    }

private:
    std::mutex m_watcherMutex;
    std::function<void()> m_stopWatcher;
};
