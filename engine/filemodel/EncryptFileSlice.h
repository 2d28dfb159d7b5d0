#pragma once

#include <cstdint>
#include <string>

#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/LockedBytes.h"

// Slice of an encrypted upload. The source file is one AES-256-CBC stream
// encrypted slice by slice; this slice holds its plaintext range, the chaining
// values before and after it and the temporary file of its cipher bytes,
// which goes away with the last holder of the slice.
class CEncryptFileSlice : public CFileSlice {
public:
    CEncryptFileSlice() = default;
    ~CEncryptFileSlice() override;

    void SetValue(const char* name, const char* value) override;

    // Removes the temporary file if anything exists at its path; errors are ignored.
    void RemoveEncryptFile();

    AesIv GetBeginningEncryptIV() const { return m_beginningEncryptIV.Get(); }
    void SetBeginningEncryptIV(const unsigned char* iv) { m_beginningEncryptIV.Set(iv); }
    // Chaining value after this slice: the beginning IV of the next one.
    AesIv GetEncryptIV() const { return m_encryptIV.Get(); }
    void SetEncryptIV(const unsigned char* iv) { m_encryptIV.Set(iv); }

    LOCKED_FIELD(std::wstring, EncryptFilePath, L"")
    LOCKED_FIELD(std::uint64_t, EncryptStartOffset, 0)
    LOCKED_FIELD(std::uint64_t, EncryptEndOffset, 0)

private:
    LockedIV m_beginningEncryptIV;
    LockedIV m_encryptIV;
};
