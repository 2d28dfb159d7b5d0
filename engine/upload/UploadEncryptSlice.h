#pragma once

// Encrypts the slices of an encrypted upload, one temporary copy per slice,
// so that the copies joined are the AES-256-CBC stream (PKCS #7 at the end)
// of the whole file under its key and IV: every chunk continues the
// chain of the one before it, inside a slice and across slices, and each
// slice keeps the chaining value it starts with and the one after it.
//
// One object serves one Run on the schedule thread that cuts the slice. With
// an ahead pool (CUploadEncryptAhead), a new slice is taken from what the
// pool made for its range where it can be, and the pool goes on after it.

#include "common/system/LocalUser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/crypto/AesSizes.h"
#include "common/file/TolvaneFile.h"
#include "engine/upload/EncryptStages.h"

class CEncryptFileSlice;
class CEncryptStages;
class CUploadEncryptAhead;
class CUploadFileInfo;

// The read-ahead and write-behind an ahead pool's thread encrypts with, and
// the stream's plan they read by: its slices of sliceSize from its start.
struct EncryptStagePlan {
    CEncryptStages* stages = nullptr;
    // The source's owner, held while its chunks are read ahead.
    std::shared_ptr<void> keep;
    std::uint64_t fileSize = 0;
    std::uint64_t sliceSize = 0;
    // The copy made ahead at the slice's path, open (none: the writer
    // creates it).
    std::shared_ptr<CTolvaneFile> madeCopy;
    // When set, a slice encrypted whole does not wait for its copy: the
    // writer closes it behind the chain and tells closed(written).
    std::function<void(bool written)> closed;
};

class CUploadEncryptSlice {
public:
    // The chunks the chain takes: those the stages read.
    static constexpr std::uint64_t CHUNK_SIZE = CEncryptStages::CHUNK_SIZE;

    CUploadEncryptSlice();
    CUploadEncryptSlice(const CUploadEncryptSlice&) = delete;
    CUploadEncryptSlice& operator=(const CUploadEncryptSlice&) = delete;
    ~CUploadEncryptSlice();

    // Folder of the copies; empty: the source file's own folder.
    void SetEncryptFolderPath(const std::wstring& path) { m_folder = path; }
    std::wstring GetEncryptFolderPath() const { return m_folder; }
    void SetEncryptKey(const unsigned char* key);
    const unsigned char* GetEncryptKey() const { return m_key.data(); }
    void SetEncryptIV(const unsigned char* iv);
    // The local user whose rights the source is opened with (none: the
    // process's own).
    void SetFileUser(std::optional<LocalUser> user) { m_fileUser = std::move(user); }
    const unsigned char* GetEncryptIV() const { return m_iv.data(); }
    // The pool that makes the file's next slices ahead (none: each slice is
    // encrypted here).
    void SetAhead(CUploadEncryptAhead* ahead) { m_ahead = ahead; }

    // Opens the source for EncryptFileSlice, with the file user's rights.
    bool OpenSource(const std::wstring& path);

    // The file's next slice, encrypted into a new copy: its first recorded
    // slice still to send (existing set; not added again), else a new slice
    // at the next start offset (added to the file). last is set when the
    // slice ends the file or nothing is left to slice. Empty when nothing is
    // left, the source does not open or the folder cannot be made. Sets the
    // flags, never clears them.
    std::shared_ptr<CEncryptFileSlice> Run(const std::shared_ptr<CUploadFileInfo>& file, bool& last,
                                           bool& existing);

    // Writes the slice's copy from the open source and sets its transfer end
    // offset (grown by the padding on the last slice) and the chaining value
    // after it. False when the source came up short or failed to read: the
    // copy then stays short of the slice, so that the slice cannot be sent
    // as complete. With staged, the source is read and the copy written on
    // the stages' threads, chunk for chunk the same; with its closed, true
    // tells only that the chain is through, and the copy is whole once
    // closed says so.
    bool EncryptFileSlice(const unsigned char* key, std::shared_ptr<CEncryptFileSlice>& slice, bool last,
                          const EncryptStagePlan* staged = nullptr);

private:
    // The chaining value at offset: the record's, or, when no slice tells
    // it, the last cipher block of the file's bytes before offset.
    bool ChainValueAt(const std::shared_ptr<CUploadFileInfo>& file, std::uint64_t offset, unsigned char* iv);

    // After a new slice that does not end the file: the ahead pool makes
    // the slices after it.
    void FollowWithAhead(const std::shared_ptr<CUploadFileInfo>& file, const CEncryptFileSlice& slice,
                         const std::wstring& folder, const std::wstring& extension);

    CTolvaneFile m_sourceFile;
    CUploadEncryptAhead* m_ahead = nullptr;
    std::optional<LocalUser> m_fileUser;
    std::wstring m_folder;
    AesIv m_iv{};
    AesKey m_key{};
};

// Bytes of the AES-256-CBC stream of n plain bytes with PKCS #7 padding.
std::uint64_t PaddedCipherSize(std::uint64_t plainSize);
