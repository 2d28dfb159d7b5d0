#pragma once

// The verify key the agent hands to the tray ("getVerifyKey"); kept in
// memory only.

#include <mutex>
#include <string>

#include "common/util/Singleton.h"

class CVerifyKeyHolder : public CSingleton<CVerifyKeyHolder> {
public:
    void SetVerifyKey(const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_key = key;
    }
    std::string GetVerifyKey() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_key;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_key;
};
