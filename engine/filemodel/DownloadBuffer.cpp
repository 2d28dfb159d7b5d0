/*
 * Builds a decrypted chunk, sharing its data but copying the chaining value.
 */
#include "engine/filemodel/DownloadBuffer.h"

#include <cstring>

CDecryptBuffer::CDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length,
                               const unsigned char* iv, std::uint64_t writtenAt)
    : CDownloadBuffer(std::move(data), length), m_writtenAt(writtenAt)
{
    // A null iv leaves m_iv all zeros.
    if (iv != nullptr) {
        std::memcpy(m_iv.data(), iv, m_iv.size());
    }
}
