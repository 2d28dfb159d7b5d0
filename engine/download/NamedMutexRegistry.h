#pragma once

// Mutexes by path, shared by every download job of the process: an entry
// lives while someone uses its path. Get counts a user and returns the entry
// (the caller locks its mutex outside the registry's lock); Remove counts
// the user out and drops the entry when nobody is left.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "engine/job/NamedMutexManager.h"

class CNamedMutexRegistry {
public:
    std::shared_ptr<CNamedMutexManager> Get(const std::wstring& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::shared_ptr<CNamedMutexManager>& entry = m_entries[path];
        if (!entry) {
            entry = std::make_shared<CNamedMutexManager>();
            entry->SetName(path);
        }
        entry->IncCount();
        return entry;
    }

    void Remove(const std::wstring& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_entries.find(path);
        if (it == m_entries.end())
            return;
        it->second->DecCount();
        if (it->second->GetCount() <= 0)
            m_entries.erase(it);
    }

    std::size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

private:
    std::mutex m_mutex;
    std::map<std::wstring, std::shared_ptr<CNamedMutexManager>> m_entries;
};
