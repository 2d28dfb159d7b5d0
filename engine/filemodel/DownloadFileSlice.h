#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/json/JsonValue.h"
#include "engine/filemodel/DownloadBuffer.h"
#include "engine/filemodel/FileSlice.h"

// Slice of a download: holds the received chunks until the single file
// writer puts them into the temporary file.
class CDownloadFileSlice : public CFileSlice {
public:
    CDownloadFileSlice() = default;
    ~CDownloadFileSlice() override = default;

    void SetValue(const char* name, const char* value) override;

    void PushDownloadBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length);
    // Puts a chunk back at the front when its write must be repeated.
    void PushFrontDownloadBuffer(std::shared_ptr<CDownloadBuffer> buffer)
    {
        m_downloadBuffers.PushFront(std::move(buffer));
    }
    // Front chunk, or empty at once when there is none.
    std::shared_ptr<CDownloadBuffer> PopDownloadBuffer();
    // Front chunk left in place, so that the slice counts as unwritten until
    // the writer has counted its bytes and drops it.
    std::shared_ptr<CDownloadBuffer> FrontDownloadBuffer();
    // Removes the front chunk if it is still this one.
    void DropDownloadBuffer(const std::shared_ptr<CDownloadBuffer>& buffer);
    std::int32_t GetDownloadBufferCount() const { return m_downloadBuffers.Count(); }
    void ClearDownloadBuffer();
    // Blocks while the slice holds chunks the writer has not taken; asks
    // stop() at least every `look` and returns false once it says so.
    bool WaitWritten(const std::function<bool()>& stop,
                     std::chrono::milliseconds look = std::chrono::milliseconds(100));

    // Appends this slice's element of the resume record's "fileSliceList".
    void GetResumeDownloadSliceInfo(WDocument& document, WValue& sliceList) const;

    std::int32_t GetExistSliceErrorCount() const { return m_existSliceErrorCount.Get(); }
    void InitExistSliceErrorCount() { m_existSliceErrorCount.Set(0); }
    void IncExistSliceErrorCount()
    {
        m_existSliceErrorCount.Update([](std::int32_t& count) { ++count; });
    }

    // The server's digest for the slice (wide; distinct from the base class's
    // UTF-8 integrity value of an upload).
    std::wstring GetIntegrityValue() const { return m_downloadIntegrityValue.Get(); }
    void SetIntegrityValue(std::wstring value) { m_downloadIntegrityValue.Set(std::move(value)); }

    LOCKED_IS_FLAG(IsPushComplete, false)
    LOCKED_FIELD(std::uint64_t, ExistSliceErrorTransferBytes, 0)
    LOCKED_FIELD(std::wstring, IntegrityType, L"")

private:
    // Wakes WaitWritten after chunks left the queue.
    void ChunksTaken();

    ChunkQueue<CDownloadBuffer> m_downloadBuffers;
    std::mutex m_takenMutex;
    std::condition_variable m_taken;
    LockedField<std::int32_t> m_existSliceErrorCount{0};
    LockedField<std::wstring> m_downloadIntegrityValue;
};
