#pragma once

// A service that is installed after the code that uses it is built (the
// program's start-up installs it; a test installs its own). One installed
// value behind a lock, read as a copy, so the slot never hands out a
// reference into itself. Without a default, a read that finds nothing
// installed writes one error line naming the slot (once, until something is
// installed) and answers empty: a forgotten install shows in the log and
// fails its caller's step, never passing silently. With a default, the
// default answers instead: for seams where the program's own service is
// the natural answer and tests put another in its place.

#include "common/log/TolvLog.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

template <typename T>
class InstallSlot {
public:
    using DefaultMaker = std::shared_ptr<T> (*)();

    explicit InstallSlot(const char* name, DefaultMaker makeDefault = nullptr)
        : m_name(name), m_makeDefault(makeDefault)
    {
    }
    InstallSlot(const InstallSlot&) = delete;
    InstallSlot& operator=(const InstallSlot&) = delete;

    // Empty takes the installed service out again.
    void Install(std::shared_ptr<T> value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_value = std::move(value);
        m_missingLogged = false;
    }

    std::shared_ptr<T> Get()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_value)
            return m_value;
        if (m_makeDefault) {
            m_value = m_makeDefault();
            return m_value;
        }
        if (!m_missingLogged) {
            m_missingLogged = true;
            LogErrorLine(std::string(m_name) + " is not installed");
        }
        return nullptr;
    }

private:
    const char* m_name;
    DefaultMaker m_makeDefault;
    std::mutex m_mutex;
    std::shared_ptr<T> m_value;
    bool m_missingLogged = false;
};
