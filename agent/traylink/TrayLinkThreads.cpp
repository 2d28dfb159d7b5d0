#include "agent/traylink/TrayLinkThreads.h"

#include "common/log/TolvLog.h"
#include "common/thread/ThreadName.h"

#include <exception>
#include <system_error>

CTrayLinkThreads::~CTrayLinkThreads()
{
    Close();
}

bool CTrayLinkThreads::Start(std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed)
        return false;
    const std::uint64_t key = ++m_nextKey;
    Entry& entry = m_threads[key];
    try {
        // The thread takes the lock only after its body, so its entry is
        // there by then, unless a close has already taken it to join.
        entry.thread = std::thread([this, key, body = std::move(body)] {
            NameThisThread("tray-link");
            body();
            std::lock_guard<std::mutex> ended(m_mutex);
            auto found = m_threads.find(key);
            if (found != m_threads.end())
                found->second.ended = true;
        });
    } catch (const std::system_error&) {
        m_threads.erase(key);
        return false;
    }
    return true;
}

void CTrayLinkThreads::JoinEnded()
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto entry = m_threads.begin(); entry != m_threads.end();) {
            if (entry->second.ended) {
                ended.push_back(std::move(entry->second.thread));
                entry = m_threads.erase(entry);
            } else {
                ++entry;
            }
        }
    }
    Join(std::move(ended));
}

void CTrayLinkThreads::Close()
{
    std::vector<std::thread> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        for (auto& entry : m_threads)
            all.push_back(std::move(entry.second.thread));
        m_threads.clear();
    }
    Join(std::move(all));
}

void CTrayLinkThreads::Open()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
}

int CTrayLinkThreads::Running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int running = 0;
    for (const auto& entry : m_threads)
        running += entry.second.ended ? 0 : 1;
    return running;
}

void CTrayLinkThreads::Join(std::vector<std::thread> threads)
{
    for (std::thread& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id()) {
            // Only a body that held its owner could get here.
            LogErrorLine("tray link: a link thread ends its own owner and cannot wait for itself");
            std::terminate();
        }
        thread.join();
    }
}
