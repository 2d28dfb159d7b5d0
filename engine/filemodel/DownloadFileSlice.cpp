#include "engine/filemodel/DownloadFileSlice.h"

void CDownloadFileSlice::SetValue(const char* name, const char* value)
{
    CFileSlice::SetValue(name, value);
}

void CDownloadFileSlice::PushDownloadBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length)
{
    m_downloadBuffers.Push(std::make_shared<CDownloadBuffer>(std::move(data), length));
}

std::shared_ptr<CDownloadBuffer> CDownloadFileSlice::FrontDownloadBuffer()
{
    std::shared_ptr<CDownloadBuffer> front;
    m_downloadBuffers.Update([&front](auto& items) {
        if (!items.empty())
            front = items.front();
        return false;
    });
    return front;
}

std::shared_ptr<CDownloadBuffer> CDownloadFileSlice::PopDownloadBuffer()
{
    std::shared_ptr<CDownloadBuffer> front = m_downloadBuffers.TryPop();
    if (front)
        ChunksTaken();
    return front;
}

void CDownloadFileSlice::DropDownloadBuffer(const std::shared_ptr<CDownloadBuffer>& buffer)
{
    bool dropped = false;
    m_downloadBuffers.Update([&](auto& items) {
        dropped = !items.empty() && items.front() == buffer;
        if (dropped)
            items.pop_front();
        return false;
    });
    if (dropped)
        ChunksTaken();
}

void CDownloadFileSlice::ClearDownloadBuffer()
{
    m_downloadBuffers.Clear();
    ChunksTaken();
}

bool CDownloadFileSlice::WaitWritten(const std::function<bool()>& stop, std::chrono::milliseconds look)
{
    std::unique_lock<std::mutex> lock(m_takenMutex);
    while (m_downloadBuffers.Count() > 0) {
        // Asked with the lock let go: the stop takes the job's locks, and the
        // file's owners wake this wait under theirs, so this lock holds none.
        lock.unlock();
        if (stop())
            return false;
        lock.lock();
        // Chunks taken while it was let go woke nobody: look again first.
        if (m_downloadBuffers.Count() == 0)
            break;
        m_taken.wait_for(lock, look);
    }
    return true;
}

void CDownloadFileSlice::ChunksTaken()
{
    // Taken and let go before the wake-up: a waiter between its look at the
    // count and its sleep holds the lock, so it cannot miss this one.
    {
        std::lock_guard<std::mutex> lock(m_takenMutex);
    }
    m_taken.notify_all();
}
