#pragma once

#include <cstdint>

#include "engine/filemodel/LockedBytes.h"
#include "engine/filemodel/UploadFileInfo.h"

// A file uploaded encrypted (transfer mode 1): one AES-256-CBC stream under
// the file's own key and IV, encrypted slice by slice.
class CEncryptFileInfo : public CUploadFileInfo {
public:
    CEncryptFileInfo() = default;
    ~CEncryptFileInfo() override = default;

    void SetValue(const char* name, const char* value) override;

    // Copies taken under the field's lock; the setters copy 16 or 32 bytes.
    AesIv GetEncryptIV() const { return m_encryptIV.Get(); }
    void SetEncryptIV(const unsigned char* iv) { m_encryptIV.Set(iv); }
    AesKey GetEncryptKey() const { return m_encryptKey.Get(); }
    void SetEncryptKey(const unsigned char* key) { m_encryptKey.Set(key); }

    // Copies into iv (16 bytes) the chaining value a new slice starting at
    // offset begins with: the file's IV at 0; the slice's own beginning IV
    // when it is encrypted again; otherwise the IV after the slice that ends
    // just before offset. False, iv untouched, when there is no such slice: a
    // guessed IV would corrupt the file silently. Copied under the slice-map
    // lock because a merge may free the slice that held it.
    bool GetNextEncryptIV(std::uint64_t offset, unsigned char* iv) const;

    LOCKED_FIELD(std::uint64_t, EncryptFileSize, 0)

private:
    LockedIV m_encryptIV;
    LockedKey m_encryptKey;
};
