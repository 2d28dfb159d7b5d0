#include "engine/filemodel/DecryptFileInfo.h"

#include <cstring>
#include <mutex>

#include "common/log/TolvLog.h"

namespace {
using SharedLock = std::shared_lock<CSharedWordMutex>;
using UniqueLock = std::unique_lock<CSharedWordMutex>;
} // namespace

void CDecryptFileInfo::EnterWriteQueuesLocked(const std::shared_ptr<CFileSlice>& slice)
{
    auto decryptSlice = std::dynamic_pointer_cast<CDecryptFileSlice>(slice);
    if (!decryptSlice) {
        CDownloadFileInfo::EnterWriteQueuesLocked(slice);
        return;
    }
    const std::uint64_t start = decryptSlice->GetTransferStartOffset();
    if (!decryptSlice->IsReadyDecrypt()) {
        m_downloadSlices.emplace(start, decryptSlice);
    }
    if (!decryptSlice->IsTransferCompleted()) {
        m_decryptSlices.emplace(start, decryptSlice);
    }
}

bool CDecryptFileInfo::IsWriteFinished(const CDownloadFileSlice& slice) const
{
    // The cipher bytes are all in the partial file once the slice is ready
    // to decrypt.
    const auto* decryptSlice = dynamic_cast<const CDecryptFileSlice*>(&slice);
    return decryptSlice != nullptr ? decryptSlice->IsReadyDecrypt() : slice.IsTransferCompleted();
}

std::shared_ptr<CDecryptFileSlice> CDecryptFileInfo::GetDecryptFileSlice()
{
    UniqueLock lock(m_fileSliceMutex);
    for (auto it = m_decryptSlices.begin(); it != m_decryptSlices.end();) {
        if (it->second->IsTransferCompleted()) {
            it = m_decryptSlices.erase(it);
            continue;
        }
        if (it->second->GetDecryptBufferCount() != 0) {
            return it->second;
        }
        ++it;
    }
    return nullptr;
}

void CDecryptFileInfo::ClearDecryptBuffer()
{
    UniqueLock lock(m_fileSliceMutex);
    for (const auto& entry : m_decryptSlices) {
        entry.second->ClearDecryptBuffer();
    }
}

std::shared_ptr<CDecryptFileSlice> CDecryptFileInfo::FindDecryptableLocked(std::uint64_t& cursor) const
{
    for (;;) {
        const auto found = m_fileSlices.find(cursor);
        if (found == m_fileSlices.end()) {
            return nullptr;
        }
        auto slice = std::dynamic_pointer_cast<CDecryptFileSlice>(found->second);
        if (!slice) {
            return nullptr;
        }
        const bool done = slice->IsDecryptCompleted() || slice->IsTransferCompleted();
        if (done) {
            cursor = slice->GetTransferEndOffset() + 1;
            continue;
        }
        if (slice->IsReadyDecrypt() && !slice->IsDecrypting()) {
            return slice;
        }
        return nullptr; // not all cipher bytes yet, or being decrypted
    }
}

bool CDecryptFileInfo::HasEnableDcryptFileSlice()
{
    SharedLock lock(m_fileSliceMutex);
    return m_nextDecryptStartOffset.Update(
        [this](std::uint64_t& cursor) { return FindDecryptableLocked(cursor) != nullptr; });
}

std::shared_ptr<CDecryptFileSlice> CDecryptFileInfo::GetNextDecryptFileSlice()
{
    SharedLock lock(m_fileSliceMutex);
    return m_nextDecryptStartOffset.Update([this](std::uint64_t& cursor) {
        auto slice = FindDecryptableLocked(cursor);
        if (slice) {
            cursor = slice->GetTransferEndOffset() + 1;
        }
        return slice;
    });
}

std::shared_ptr<CDecryptFileSlice> CDecryptFileInfo::GetPrevDecryptFileSlice(std::uint64_t offset) const
{
    SharedLock lock(m_fileSliceMutex);
    // The slice whose cipher bytes end just before offset, wherever it
    // starts: a guess from the slice size would pick a wrong chaining value
    // once slice sizes differ.
    return std::dynamic_pointer_cast<CDecryptFileSlice>(GetSliceEndingBeforeLocked(offset));
}

bool CDecryptFileInfo::GetDecryptStartIV(const CDecryptFileSlice& slice, unsigned char* iv) const
{
    if (iv == nullptr) {
        return false;
    }
    const std::uint64_t start = slice.GetTransferStartOffset();
    if (slice.GetDecryptWriteSize() > 0) {
        const AesIv own = slice.GetDecryptIV();
        std::memcpy(iv, own.data(), own.size());
        return true;
    }
    if (start == 0) {
        const AesIv fileIV = m_decryptIV.Get();
        std::memcpy(iv, fileIV.data(), fileIV.size());
        return true;
    }
    const auto previous = GetPrevDecryptFileSlice(start);
    if (!previous) {
        CTolvLog().Write(LOG_LEVEL_ERROR,
                         L"No slice ends before offset " + std::to_wstring(start) +
                             L" of encrypted download " + GetFileName() + L"; its chaining value is unknown",
                         LOG_FLAG_TIME);
        return false;
    }
    const AesIv next = previous->GetNextDecryptIV();
    std::memcpy(iv, next.data(), next.size());
    return true;
}

void CDecryptFileInfo::InitFileSliceCreationCompleted()
{
    UniqueLock lock(m_fileSliceMutex);
    SetExistNotTransferFileSlice(true);
    SetSearchNextTransferStartOffset(true);
    for (const auto& entry : m_fileSlices) {
        CFileSlice& slice = *entry.second;
        if (slice.IsTransferCompleted()) {
            continue;
        }
        slice.SetTransferStart(false);
        slice.SetCreationComplete(false);
        if (auto* decryptSlice = dynamic_cast<CDecryptFileSlice*>(&slice)) {
            decryptSlice->IsDecrypting(false);
            decryptSlice->IsDecryptCompleted(false);
        }
    }
}

std::uint64_t CDecryptFileInfo::RefetchUndecryptedSlices()
{
    UniqueLock lock(m_fileSliceMutex);
    std::uint64_t taken = 0;
    for (const auto& entry : m_fileSlices) {
        const auto slice = std::dynamic_pointer_cast<CDecryptFileSlice>(entry.second);
        // Once all its cipher bytes were in, a slice may have been decrypted
        // before its record said so.
        if (!slice || slice->IsTransferCompleted()) {
            continue;
        }
        const std::int64_t recorded = slice->GetTotalTransferBytes();
        const auto decrypted = static_cast<std::int64_t>(slice->GetDecryptWriteSize());
        if (recorded > decrypted) {
            slice->SetTotalTransferBytes(decrypted);
            slice->SetTransferBytes(0);
            taken += static_cast<std::uint64_t>(recorded - decrypted);
        }
        slice->IsReadyDecrypt(false);
        slice->IsPushComplete(false);
        m_downloadSlices.emplace(entry.first, slice);
    }
    return taken;
}

void CDecryptFileInfo::PrepareRetryTransfer()
{
    CDownloadFileInfo::PrepareRetryTransfer();
    IsDecrypting(false);
    InitNxtDecryptStartOffset();
}

void CDecryptFileInfo::Clear()
{
    CDownloadFileInfo::Clear();
    IsDecrypting(false);
    UniqueLock lock(m_fileSliceMutex);
    m_nextDecryptStartOffset.Set(0);
    for (const auto& entry : m_decryptSlices) {
        entry.second->ClearDecryptBuffer();
    }
    m_decryptSlices.clear();
}
