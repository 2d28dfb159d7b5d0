#pragma once

// A store write per file or slice (a file's row, the removal of its slice
// rows, a slice's row) that a running page job's sessions make at once: a
// writer that finds another one writing leaves its item, and the one writing
// makes the write for every item left meanwhile in one transaction (each as
// its record is then), so the store's lock, its commit and the hand-over of
// the lock are paid once for all of them. A group whose transaction fails is
// written again item by item, so each item's result is its own. Write returns
// once its item's write is stored; WriteThen returns at once and its step
// runs, with the item's result, once the item's write is stored (on the
// thread that wrote it), so a session need not wait for the store before it
// takes its next work. Whoever writes goes on writing while items wait, so
// no item is left behind a writer that has returned.

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log/TolvLog.h"

class CFileInfo;
class CFileSlice;

template <typename Item> class CGroupedWrites {
public:
    using WriteMany = std::function<bool(const std::vector<Item>& items)>;
    using WriteOne = std::function<bool(const Item& item)>;

    CGroupedWrites(WriteMany writeMany, WriteOne writeOne)
        : m_writeMany(std::move(writeMany)), m_writeOne(std::move(writeOne))
    {
    }

    // Runs with the item's result once its write is stored.
    using Then = std::function<void(bool stored)>;

    // Whether the item's write was stored.
    bool Write(const Item& item)
    {
        const auto own = std::make_shared<Waiting>(Waiting{item, nullptr});
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting.push_back(own);
        WriteWaiting(lock);
        while (!own->done)
            m_written.wait(lock);
        return own->stored;
    }

    // Leaves the item's write and returns; then runs once it is stored.
    void WriteThen(const Item& item, Then then)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting.push_back(std::make_shared<Waiting>(Waiting{item, std::move(then)}));
        WriteWaiting(lock);
    }

private:
    struct Waiting {
        Item item;
        Then then;
        bool done = false;
        bool stored = false;
    };
    using Group = std::vector<std::shared_ptr<Waiting>>;

    // Unless another writer is at it, writes what waits, group by group,
    // until nothing does; each group's steps run after it, under no lock of
    // this object (a step may write again).
    void WriteWaiting(std::unique_lock<std::mutex>& lock)
    {
        while (!m_writing && !m_waiting.empty()) {
            // Every item waiting now goes in one group; those that come
            // while it is written make the next one.
            m_writing = true;
            Group group;
            group.swap(m_waiting);
            lock.unlock();
            WriteGroup(group);
            lock.lock();
            for (const auto& waiting : group)
                waiting->done = true;
            m_writing = false;
            m_written.notify_all();
            lock.unlock();
            RunSteps(group);
            lock.lock();
        }
    }

    static void RunSteps(const Group& group)
    {
        for (const auto& waiting : group) {
            if (!waiting->then)
                continue;
            try {
                waiting->then(waiting->stored);
            } catch (const std::exception& failure) {
                // The other items' steps must still run, or their sessions'
                // work would never go on.
                LogErrorLine(std::string("GroupedWrites\ta step after a store write failed: ") +
                             failure.what());
            }
        }
    }

    // Writes the group, each item once (under no lock of this object).
    void WriteGroup(const Group& group)
    {
        // An item two sessions wrote at once is written once.
        std::vector<Item> items;
        std::map<Item, bool> stored;
        for (const auto& waiting : group) {
            if (stored.emplace(waiting->item, false).second)
                items.push_back(waiting->item);
        }
        try {
            if (items.size() > 1 && m_writeMany(items)) {
                for (auto& entry : stored)
                    entry.second = true;
            } else {
                for (const Item& item : items)
                    stored[item] = m_writeOne(item);
            }
        } catch (const std::exception& failure) {
            // The group must end whatever its store does, or every later
            // writer would wait for it; what was not stored counts as failed.
            LogErrorLine(std::string("GroupedWrites\tstore write failed: ") + failure.what());
        }
        for (const auto& waiting : group)
            waiting->stored = stored[waiting->item];
    }

    const WriteMany m_writeMany;
    const WriteOne m_writeOne;
    std::mutex m_mutex;
    std::condition_variable m_written;
    Group m_waiting;        // under the mutex
    bool m_writing = false; // under the mutex
};

using CGroupedFileWrites = CGroupedWrites<std::shared_ptr<CFileInfo>>;
using CGroupedSliceWrites =
    CGroupedWrites<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>;
