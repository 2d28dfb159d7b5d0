#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>

#include "common/thread/BlockingQueue.h"
#include "engine/filemodel/LockedBytes.h"

// One chunk of received bytes waiting for the file writer. Never changed
// after construction.
class CDownloadBuffer {
public:
    CDownloadBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length)
        : m_data(std::move(data)), m_length(length)
    {
    }
    virtual ~CDownloadBuffer() = default;

    std::shared_ptr<unsigned char[]> GetDownloadBuffer() const { return m_data; }
    std::int64_t GetBufferLength() const { return m_length; }

private:
    std::shared_ptr<unsigned char[]> m_data;
    std::int64_t m_length;
};

// A decrypted chunk with the chaining value that follows its last cipher
// block; the writer stores that value as the slice's decrypt IV once the
// chunk is written. A decrypt thread that wrote the chunk in place itself
// says at which offset, and the writer then only counts it.
class CDecryptBuffer : public CDownloadBuffer {
public:
    static constexpr std::uint64_t NOT_WRITTEN = UINT64_MAX;

    CDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length, const unsigned char* iv,
                   std::uint64_t writtenAt = NOT_WRITTEN);

    const unsigned char* GetIV() const { return m_iv.data(); }
    // In the file at offset already.
    bool IsWrittenAt(std::uint64_t offset) const { return m_writtenAt == offset; }

private:
    std::array<unsigned char, AES_IV_LENGTH> m_iv{};
    std::uint64_t m_writtenAt;
};

// The chunks of one slice waiting for the file writer, first in, first out;
// the writer takes them with TryPop and puts one back with PushFront when its
// write must be repeated. A list: every slice of a job has one, most of them
// empty, and a deque takes over half a kilobyte before its first chunk.
template <typename Buffer>
using ChunkQueue = CBlockingQueue<std::shared_ptr<Buffer>, std::list<std::shared_ptr<Buffer>>>;
