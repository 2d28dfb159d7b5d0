#pragma once

// The queue through which threads hand work items to each other. The few
// hand-offs that are not one (event loops' posted handlers, a bounded byte
// pipe, waits on more than one kind of event) say why where they are.
//
// Push and PushFront never wait for anything but the queue's own short
// locks. Pop waits while the queue is empty; its wait is an interruption
// point of the thread library. Once terminated, Pop returns an empty value
// (T{}) at once, even with items still queued; they stay until Clear or the
// destructor. TryPop never waits. Items come out in the order they were
// appended, a PushFront item before all others.
//
// One lock guards the items and the terminate state; a taker waits on the
// condition with it released, so idle takers sleep in the wait, never on a
// lock. A push wakes one taker, Terminate every one: a stop ends every wait.
//
// Items: the container, a deque unless the queue is one of very many that
// stay empty most of their life (an empty deque already holds a block).

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>

template <typename T, typename Items = std::deque<T>> class CBlockingQueue {
public:
    CBlockingQueue() = default;
    CBlockingQueue(const CBlockingQueue&) = delete;
    CBlockingQueue& operator=(const CBlockingQueue&) = delete;
    ~CBlockingQueue() { Clear(); }

    void Push(T item) { Insert(std::move(item), false); }
    // Puts an item back at the front, e.g. one that was taken but could not
    // be handled.
    void PushFront(T item) { Insert(std::move(item), true); }

    T Pop()
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        while (!m_terminate && m_items.empty())
            m_condition.wait(dataLock);
        return m_terminate ? T{} : TakeFront();
    }

    // As Pop, but waits at most for the given time: nothing when none came
    // by then, or once terminated.
    std::optional<T> PopFor(std::chrono::milliseconds wait)
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        const auto until = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(wait.count());
        while (!m_terminate && m_items.empty())
            if (m_condition.wait_until(dataLock, until) == boost::cv_status::timeout)
                break;
        if (m_terminate || m_items.empty())
            return std::nullopt;
        return TakeFront();
    }

    // The front item, or T{} at once when there is none.
    T TryPop()
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        return m_items.empty() ? T{} : TakeFront();
    }

    // Sets or clears the terminate state and wakes every waiting taker.
    void Terminate(bool value)
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        m_terminate = value;
        m_condition.notify_all();
    }
    bool Terminate() const
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        return m_terminate;
    }

    // One step on the items under the data lock, for queues whose pushes
    // depend on state of their own (a closed side, a counter kept with the
    // items): change(items) returns whether to wake the waiting takers
    // (all of them: one step may add several items).
    template <typename F> void Update(F&& change)
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        if (change(m_items))
            m_condition.notify_all();
    }
    // The same for a step that adds one item at most: it wakes one taker,
    // as Push does. Waking them all for one item had every idle taker of a
    // busy queue up to take the lock and sleep again.
    template <typename F> void UpdateOne(F&& change)
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        if (change(m_items))
            Signal();
    }

    std::int32_t Count() const
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        return static_cast<std::int32_t>(m_items.size());
    }

    void Clear()
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        m_items.clear();
    }

private:
    void Insert(T item, bool front)
    {
        boost::unique_lock<boost::mutex> dataLock(m_dataMutex);
        if (front)
            m_items.push_front(std::move(item));
        else
            m_items.push_back(std::move(item));
        Signal();
    }

    // Called under the data lock.
    void Signal() { m_condition.notify_one(); }

    // Called under the data lock with a non-empty queue.
    T TakeFront()
    {
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    mutable boost::mutex m_dataMutex;
    boost::condition_variable m_condition;
    bool m_terminate = false;
    Items m_items;
};
