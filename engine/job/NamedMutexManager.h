#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/util/LockedField.h"

// A mutex with a name and a count of its users. The download side keeps one
// per destination path while threads work on that path; the count tells when
// the entry may be dropped.
class CNamedMutexManager {
public:
    std::wstring GetName() const { return m_name; }
    void SetName(const std::wstring& name) { m_name = name; }
    // The caller locks and unlocks it.
    std::mutex& GetMutex() { return m_mutex; }

    std::int32_t GetCount() const { return m_count.Get(); }
    void SetCount(std::int32_t count) { m_count.Set(count); }
    void IncCount()
    {
        m_count.Update([](std::int32_t& count) { ++count; });
    }
    void DecCount()
    {
        m_count.Update([](std::int32_t& count) { --count; });
    }

private:
    std::wstring m_name;
    LockedField<std::int32_t> m_count{0};
    std::mutex m_mutex;
};
