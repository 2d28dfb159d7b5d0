#include "agent/pagejob/GroupedFileWrites.h"

#include <map>
#include <utility>

CGroupedFileWrites::CGroupedFileWrites(WriteMany writeMany, WriteOne writeOne)
    : m_writeMany(std::move(writeMany)), m_writeOne(std::move(writeOne))
{
}

bool CGroupedFileWrites::Write(const std::shared_ptr<CFileInfo>& file)
{
    Waiting own;
    own.file = file;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.push_back(&own);
    while (!own.done) {
        if (m_writing) {
            m_written.wait(lock);
            continue;
        }
        // Every file waiting now, this one among them, goes in one group;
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

void CGroupedFileWrites::WriteGroup(const std::vector<Waiting*>& group)
{
    // A record two sessions wrote at once is one row, written once.
    std::vector<std::shared_ptr<CFileInfo>> files;
    std::map<const CFileInfo*, bool> stored;
    for (const Waiting* waiting : group) {
        if (stored.emplace(waiting->file.get(), false).second)
            files.push_back(waiting->file);
    }
    if (files.size() > 1 && m_writeMany(files)) {
        for (auto& entry : stored)
            entry.second = true;
    } else {
        for (const auto& file : files)
            stored[file.get()] = m_writeOne(file);
    }
    for (Waiting* waiting : group)
        waiting->stored = stored[waiting->file.get()];
}
