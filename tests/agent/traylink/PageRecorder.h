#pragma once

// A page session for the tray link's tests: it keeps what it is sent, or has
// gone and fails every write.

#include "agent/traylink/WebsocketSession.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace tolv::test {

class PageRecorder : public CWebsocketBaseSession {
public:
    explicit PageRecorder(bool gone = false)
        : CWebsocketBaseSession("http://127.0.0.1", "", "127.0.0.1", 40000), m_gone(gone)
    {
    }
    void Write(const std::string& text) override
    {
        if (m_gone)
            throw std::runtime_error("the page has gone");
        std::lock_guard<std::mutex> lock(mutex);
        written.push_back(text);
    }
    bool IsOpen() const override { return !m_gone; }
    void AddEndListener(std::function<void()>) override {}
    std::vector<std::string> Written()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }

private:
    bool m_gone;
    std::mutex mutex;
    std::vector<std::string> written;
};

} // namespace tolv::test
