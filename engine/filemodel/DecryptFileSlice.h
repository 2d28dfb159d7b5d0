#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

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
    const unsigned char* GetDecryptIV() const { return m_decryptIV.Get(); }
    void SetDecryptIV(const unsigned char* iv) { m_decryptIV.Set(iv); }
    // Chaining value after the slice's last cipher block.
    const unsigned char* GetNextDecryptIV() const { return m_nextDecryptIV.Get(); }
    void SetNextDecryptIV(const unsigned char* iv) { m_nextDecryptIV.Set(iv); }

    void IncDecryptWriteSize(std::uint64_t n);
    void DecDecryptWriteSize(std::uint64_t n);

    void PushDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length, const unsigned char* iv);
    void PushFrontDecryptBuffer(std::shared_ptr<CDecryptBuffer> buffer);
    std::shared_ptr<CDecryptBuffer> PopDecryptBuffer();
    std::int32_t GetDecryptBufferCount() const;
    void ClearDecryptBuffer();

    LOCKED_FIELD(std::uint64_t, DecryptWriteSize, 0)
    LOCKED_IS_FLAG(IsReadyDecrypt, false)
    LOCKED_IS_FLAG(IsDecrypting, false)
    LOCKED_IS_FLAG(IsDecryptCompleted, false)

private:
    LockedIV m_decryptIV;
    LockedIV m_nextDecryptIV;
    mutable std::mutex m_decryptBufferMutex;
    std::deque<std::shared_ptr<CDecryptBuffer>> m_decryptBuffers;
};
