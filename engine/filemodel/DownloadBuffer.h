#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "engine/filemodel/LockedBytes.h"
#include "common/util/LockedField.h"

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
// chunk is written.
class CDecryptBuffer : public CDownloadBuffer {
public:
    CDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length, const unsigned char* iv);

    const unsigned char* GetIV() const { return m_iv.data(); }

private:
    std::array<unsigned char, FILE_IV_LENGTH> m_iv{};
};

// The chunks of one slice waiting for the file writer, first in, first out.
template <typename Buffer>
class ChunkQueue {
public:
    void PushBack(std::shared_ptr<Buffer> chunk)
    {
        m_chunks.Update([&chunk](auto& chunks) { chunks.push_back(std::move(chunk)); });
    }
    // Puts a chunk back at the front when its write must be repeated.
    void PushFront(std::shared_ptr<Buffer> chunk)
    {
        m_chunks.Update([&chunk](auto& chunks) { chunks.push_front(std::move(chunk)); });
    }
    // Front chunk, or empty at once when there is none.
    std::shared_ptr<Buffer> Pop()
    {
        return m_chunks.Update([](auto& chunks) {
            std::shared_ptr<Buffer> front;
            if (!chunks.empty()) {
                front = std::move(chunks.front());
                chunks.pop_front();
            }
            return front;
        });
    }
    std::int32_t Count() const
    {
        return m_chunks.Read([](const auto& chunks) { return static_cast<std::int32_t>(chunks.size()); });
    }
    void Clear()
    {
        m_chunks.Update([](auto& chunks) { chunks.clear(); });
    }

private:
    LockedField<std::deque<std::shared_ptr<Buffer>>> m_chunks;
};
