#include "engine/filemodel/DownloadFileSlice.h"

std::int32_t CDownloadFileSlice::GetDownloadBufferCount() const
{
    return m_downloadBuffers.Read(
        [](const auto& buffers) { return static_cast<std::int32_t>(buffers.size()); });
}

void CDownloadFileSlice::SetValue(const char* name, const char* value)
{
    CFileSlice::SetValue(name, value);
}

void CDownloadFileSlice::PushDownloadBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length)
{
    auto buffer = std::make_shared<CDownloadBuffer>(std::move(data), length);
    m_downloadBuffers.Update([&buffer](auto& buffers) { buffers.push_back(std::move(buffer)); });
}

void CDownloadFileSlice::PushFrontDownloadBuffer(std::shared_ptr<CDownloadBuffer> buffer)
{
    m_downloadBuffers.Update([&buffer](auto& buffers) { buffers.push_front(std::move(buffer)); });
}

std::shared_ptr<CDownloadBuffer> CDownloadFileSlice::PopDownloadBuffer()
{
    return m_downloadBuffers.Update([](auto& buffers) {
        std::shared_ptr<CDownloadBuffer> front;
        if (!buffers.empty()) {
            front = std::move(buffers.front());
            buffers.pop_front();
        }
        return front;
    });
}

void CDownloadFileSlice::ClearDownloadBuffer()
{
    m_downloadBuffers.Update([](auto& buffers) { buffers.clear(); });
}
