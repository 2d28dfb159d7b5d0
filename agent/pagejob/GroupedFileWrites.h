#pragma once

// A store write per file or slice (a file's row, the removal of its slice
// rows, a slice's row) that a running page job's sessions make at once: a
// writer that finds another one writing leaves its item and waits, and the
// one writing makes the write for every item left meanwhile in one
// transaction (each as its record is then), so the store's lock, its commit
// and the hand-over of the lock are paid once for all of them. A group whose
// transaction fails is written again item by item, so each item's result is
// its own. A write returns once its item's write is stored.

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

    // Whether the item's write was stored.
    bool Write(const Item& item)
    {
        Waiting own{item};
        std::unique_lock<std::mutex> lock(m_mutex);
        m_waiting.push_back(&own);
        while (!own.done) {
            if (m_writing) {
                m_written.wait(lock);
                continue;
            }
            // Every item waiting now, this one among them, goes in one group;
            // those that come while it is written make the next one.
            m_writing = true;
            std::vector<Waiting*> group;
            group.swap(m_waiting);
            lock.unlock();
            WriteGroup(group);
            lock.lock();
            for (Waiting* waiting : group)
                waiting->done = true;
            m_writing = false;
            m_written.notify_all();
        }
        return own.stored;
    }

private:
    struct Waiting {
        Item item;
        bool done = false;
        bool stored = false;
    };

    // Writes the group, each item once (under no lock of this object).
    void WriteGroup(const std::vector<Waiting*>& group)
    {
        // An item two sessions wrote at once is written once.
        std::vector<Item> items;
        std::map<Item, bool> stored;
        for (const Waiting* waiting : group) {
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
        for (Waiting* waiting : group)
            waiting->stored = stored[waiting->item];
    }

    const WriteMany m_writeMany;
    const WriteOne m_writeOne;
    std::mutex m_mutex;
    std::condition_variable m_written;
    std::vector<Waiting*> m_waiting;  // under the mutex
    bool m_writing = false;           // under the mutex
};

using CGroupedFileWrites = CGroupedWrites<std::shared_ptr<CFileInfo>>;
using CGroupedSliceWrites = CGroupedWrites<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>;
