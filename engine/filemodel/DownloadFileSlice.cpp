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

void CDownloadFileSlice::DropDownloadBuffer(const std::shared_ptr<CDownloadBuffer>& buffer)
{
    m_downloadBuffers.Update([&buffer](auto& items) {
        if (!items.empty() && items.front() == buffer)
            items.pop_front();
        return false;
    });
}
