#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "engine/filemodel/DecryptFileSlice.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/LockedBytes.h"

// A file downloaded encrypted (transfer mode 1). Its cipher bytes go to the
// partial file first; decrypt threads then decrypt it strictly in file order,
// because each slice continues the CBC chain of the one before it.
class CDecryptFileInfo : public CDownloadFileInfo {
public:
    CDecryptFileInfo() = default;
    ~CDecryptFileInfo() override = default;

    // Also clears decrypting and decrypt completed on the unfinished slices,
    // so they are decrypted again.
    void InitFileSliceCreationCompleted() override;
    // For a restored record: unfinished slices are fetched again past their
    // recorded decrypted part, as the bytes there may be plaintext already
    // (decryption works in place). The bytes taken back from the slices.
    std::uint64_t RefetchUndecryptedSlices();
    void PrepareRetryTransfer() override;

    // Copies taken under the field's lock; the setters copy 16 or 32 bytes.
    AesIv GetDecryptIV() const { return m_decryptIV.Get(); }
    void SetDecryptIV(const unsigned char* iv) { m_decryptIV.Set(iv); }
    AesKey GetDecryptKey() const { return m_decryptKey.Get(); }
    void SetDecryptKey(const unsigned char* key) { m_decryptKey.Set(key); }

    // Next slice with decrypted chunks to write, or empty.
    std::shared_ptr<CDecryptFileSlice> GetDecryptFileSlice();
    void ClearDecryptBuffer();

    // Whether the slice at the decrypt cursor can be decrypted now.
    bool HasEnableDcryptFileSlice();
    // Hands out the slice at the cursor and moves the cursor past it.
    std::shared_ptr<CDecryptFileSlice> GetNextDecryptFileSlice();
    // The slice that ends just before offset (whose next decrypt IV starts
    // the slice at offset), or empty: then the chain is broken and the slice
    // must not be decrypted.
    std::shared_ptr<CDecryptFileSlice> GetPrevDecryptFileSlice(std::uint64_t offset) const;
    // Copies into iv the chaining value the slice starts with: the file's IV
    // at offset 0, the slice's own decrypt IV when part of it was written,
    // else the next decrypt IV of the slice before it. False when that slice
    // is missing.
    bool GetDecryptStartIV(const CDecryptFileSlice& slice, unsigned char* iv) const;
    void InitNxtDecryptStartOffset() { m_nextDecryptStartOffset.Set(0); }
    std::uint64_t GetNxtDecryptStartOffset() const { return m_nextDecryptStartOffset.Get(); }

    void Clear();

    LOCKED_IS_FLAG(IsDecrypting, false)
    LOCKED_FIELD(std::uint64_t, DecryptFileSize, 0)

protected:
    void EnterWriteQueuesLocked(const std::shared_ptr<CFileSlice>& slice) override;
    bool IsWriteFinished(const CDownloadFileSlice& slice) const override;

private:
    // Step of the cursor walk shared by the two lookups; caller holds the
    // slice-map lock shared and the cursor's lock.
    std::shared_ptr<CDecryptFileSlice> FindDecryptableLocked(std::uint64_t& cursor) const;

    LockedIV m_decryptIV;
    LockedKey m_decryptKey;
    LockedField<std::uint64_t> m_nextDecryptStartOffset{0};
    // Slices whose decrypted bytes are not all written; under the slice-map lock.
    std::map<std::uint64_t, std::shared_ptr<CDecryptFileSlice>> m_decryptSlices;
};
