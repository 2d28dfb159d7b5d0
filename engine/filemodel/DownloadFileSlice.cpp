#include "engine/filemodel/DownloadFileSlice.h"

void CDownloadFileSlice::SetValue(const char* name, const char* value)
{
    CFileSlice::SetValue(name, value);
}

void CDownloadFileSlice::PushDownloadBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length)
{
    m_downloadBuffers.Push(std::make_shared<CDownloadBuffer>(std::move(data), length));
}
