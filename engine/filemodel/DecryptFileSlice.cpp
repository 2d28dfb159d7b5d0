#include "engine/filemodel/DecryptFileSlice.h"

#include "common/constants/FileRecordNames.h"
#include "engine/filemodel/StoredColumnValue.h"

void CDecryptFileSlice::SetValue(const char* name, const char* value)
{
    CDownloadFileSlice::SetValue(name, value);
    if (name == nullptr || value == nullptr) {
        return;
    }
    if (IsColumn(name, DECRYPTFILESLICE_DECRYPT_WRITE_SIZE_COLUMN_NAME)) {
        SetDecryptWriteSize(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, DECRYPTFILESLICE_IS_READY_DECRYPT_COLUMN_NAME)) {
        IsReadyDecrypt(StoredFlagValue(name, value));
    } else if (IsColumn(name, DECRYPTFILESLICE_DECRYPT_IV_COLUMN_NAME)) {
        SetDecryptIV(reinterpret_cast<const unsigned char*>(value));
    } else if (IsColumn(name, DECRYPTFILESLICE_NEXT_DECRYPT_IV_COLUMN_NAME)) {
        SetNextDecryptIV(reinterpret_cast<const unsigned char*>(value));
    }
}

void CDecryptFileSlice::IncDecryptWriteSize(std::uint64_t n)
{
    m_DecryptWriteSize.Update([n](std::uint64_t& size) { size += n; });
}

void CDecryptFileSlice::DecDecryptWriteSize(std::uint64_t n)
{
    m_DecryptWriteSize.Update([n](std::uint64_t& size) { size -= n; });
}

void CDecryptFileSlice::PushDecryptBuffer(std::shared_ptr<unsigned char[]> data, std::int64_t length,
                                          const unsigned char* iv)
{
    auto buffer = std::make_shared<CDecryptBuffer>(std::move(data), length, iv);
    std::lock_guard<std::mutex> lock(m_decryptBufferMutex);
    m_decryptBuffers.push_back(std::move(buffer));
}

void CDecryptFileSlice::PushFrontDecryptBuffer(std::shared_ptr<CDecryptBuffer> buffer)
{
    std::lock_guard<std::mutex> lock(m_decryptBufferMutex);
    m_decryptBuffers.push_front(std::move(buffer));
}

std::shared_ptr<CDecryptBuffer> CDecryptFileSlice::PopDecryptBuffer()
{
    std::lock_guard<std::mutex> lock(m_decryptBufferMutex);
    if (m_decryptBuffers.empty()) {
        return nullptr;
    }
    auto front = std::move(m_decryptBuffers.front());
    m_decryptBuffers.pop_front();
    return front;
}

std::int32_t CDecryptFileSlice::GetDecryptBufferCount() const
{
    std::lock_guard<std::mutex> lock(m_decryptBufferMutex);
    return static_cast<std::int32_t>(m_decryptBuffers.size());
}

void CDecryptFileSlice::ClearDecryptBuffer()
{
    std::lock_guard<std::mutex> lock(m_decryptBufferMutex);
    m_decryptBuffers.clear();
}
