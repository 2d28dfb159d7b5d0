#pragma once

#include <cstdint>
#include <memory>

#include "engine/filemodel/DownloadFileSlice.h"
#include "engine/filemodel/LockedBytes.h"

// Slice of an encrypted download: its cipher bytes are written to the
// temporary file first, then decrypted in file order and written in place.
class CDecryptFileSlice : public CDownloadFileSlice {
public:
    CDecryptFileSlice() = default;
    ~CDecryptFileSlice() override = default;

    void SetValue(const char* name, const char* value) override;

    // Chaining value at the point up to which plaintext has been written.
    AesIv GetDecryptIV() const { return m_decryptIV.Get(); }
    void SetDecryptIV(const unsigned char* iv) { m_decryptIV.Set(iv); }
    // Chaining value after the slice's last cipher block.
    AesIv GetNextDecryptIV() const { return m_nextDecryptIV.Get(); }
    void SetNextDecryptIV(const unsigned char* iv) { m_nextDecryptIV.Set(iv); }

    void IncDecryptWriteSize(std::uint64_t n);
    void DecDecryptWriteSize(std::uint64_t n);

    // The decrypted chunks, queued like the received ones (writtenAt: see
    // CDecryptBuffer).
    void PushDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length,
                           const unsigned char* iv, std::uint64_t writtenAt = CDecryptBuffer::NOT_WRITTEN);
    void PushFrontDecryptBuffer(std::shared_ptr<CDecryptBuffer> buffer)
    {
        m_decryptBuffers.PushFront(std::move(buffer));
    }
    std::shared_ptr<CDecryptBuffer> PopDecryptBuffer() { return m_decryptBuffers.TryPop(); }
    std::int32_t GetDecryptBufferCount() const { return m_decryptBuffers.Count(); }
    void ClearDecryptBuffer() { m_decryptBuffers.Clear(); }

    LOCKED_FIELD(std::uint64_t, DecryptWriteSize, 0)
    LOCKED_IS_FLAG(IsReadyDecrypt, false)
    LOCKED_IS_FLAG(IsDecrypting, false)
    LOCKED_IS_FLAG(IsDecryptCompleted, false)

private:
    LockedIV m_decryptIV;
    LockedIV m_nextDecryptIV;
    ChunkQueue<CDecryptBuffer> m_decryptBuffers;
};
