#include "engine/filemodel/DownloadBuffer.h"

#include <cstring>

CDecryptBuffer::CDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length,
                               const unsigned char* iv)
    : CDownloadBuffer(std::move(data), length)
{
    if (iv != nullptr) {
        std::memcpy(m_iv.data(), iv, m_iv.size());
    }
}
