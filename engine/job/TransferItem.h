#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/crypto/AesSizes.h"
#include "common/file/TolvaneFile.h"

enum eTransferItemType : std::int32_t {
    TRANSFER_ITEM_TYPE_TERMINATE = 0, // the transfer thread that pops it ends
    TRANSFER_ITEM_TYPE_TRANSFER = 1,  // move the slice the item describes
};

// One slice for a transfer thread to move, or a stop order.
class CTransferItem {
public:
    CTransferItem() = default;
    explicit CTransferItem(eTransferItemType type) : m_transferItemType(type) {}
    virtual ~CTransferItem() = default;
    CTransferItem(const CTransferItem&) = delete;
    CTransferItem& operator=(const CTransferItem&) = delete;

    eTransferItemType GetTransferItemType() const { return m_transferItemType; }
    void SetTransferItemType(eTransferItemType type) { m_transferItemType = type; }
    std::string GetUniqueId() const { return m_uniqueId; }
    void SetUniqueId(const std::string& uniqueId) { m_uniqueId = uniqueId; }
    std::uint64_t GetTransferStartOffsset() const { return m_transferStartOffset; }
    void SetTransferStartOffset(std::uint64_t offset) { m_transferStartOffset = offset; }
    std::uint64_t GetTransferEndOffset() const { return m_transferEndOffset; }
    void SetTransferEndOffset(std::uint64_t offset) { m_transferEndOffset = offset; }

private:
    eTransferItemType m_transferItemType = TRANSFER_ITEM_TYPE_TRANSFER;
    std::string m_uniqueId;
    std::uint64_t m_transferStartOffset = 0;
    std::uint64_t m_transferEndOffset = 0;
};

// A slice read from a source file the item has opened; the item owns the
// descriptor and closes it when it goes away.
class CUploadTransferItem : public CTransferItem {
public:
    CUploadTransferItem() = default;
    explicit CUploadTransferItem(eTransferItemType type) : CTransferItem(type) {}
    ~CUploadTransferItem() override;

    // Takes over the descriptor of the handle.
    void SetFileHandle(const CTolvaneFile& file) { m_file = file; }
    // A copy sharing the descriptor and its position; the item stays the owner.
    CTolvaneFile GetFileHandle() const { return m_file; }
    // False when nothing was open or the close failed.
    bool Close() { return m_file.Close(); }
    // Positions the descriptor at a + b from the start of the file.
    virtual bool Seek(std::uint64_t a, std::uint64_t b);
    // Whether the descriptor is the upload's source itself, not a copy made
    // of it.
    virtual bool ReadsSource() const { return true; }
    // A send of the slice found the source not the version its first slice
    // was cut from; the session that sent it reads it.
    bool IsSourceChanged() const { return m_sourceChanged; }
    void SetSourceChanged() { m_sourceChanged = true; }

protected:
    CTolvaneFile m_file;
    bool m_sourceChanged = false;
};

// A slice sent from a temporary compressed file.
class CCompressTransferItem : public CUploadTransferItem {
public:
    using CUploadTransferItem::CUploadTransferItem;

    std::wstring GetCompressFilePath() const { return m_compressFilePath; }
    void SetCompressaFilePath(const std::wstring& path) { m_compressFilePath = path; }
    std::uint64_t GetCompressStartOffset() const { return m_compressStartOffset; }
    void SetCompressStartOffset(std::uint64_t offset) { m_compressStartOffset = offset; }
    std::uint64_t GetCompressEndOffset() const { return m_compressEndOffset; }
    void SetCompressEndOffset(std::uint64_t offset) { m_compressEndOffset = offset; }
    // Deletes the temporary file when it exists, closing the item's handle
    // first; never fails.
    void RemoveCompressFile();
    bool ReadsSource() const override { return false; }

private:
    std::wstring m_compressFilePath;
    std::uint64_t m_compressStartOffset = 0;
    std::uint64_t m_compressEndOffset = 0;
};

// A slice sent from a temporary file holding its encrypted bytes.
class CEncryptTransferItem : public CUploadTransferItem {
public:
    using CUploadTransferItem::CUploadTransferItem;
    std::wstring GetEncryptFilePath() const { return m_encryptFilePath; }
    void SetEncryptFilePath(const std::wstring& path) { m_encryptFilePath = path; }
    std::uint64_t GetEncryptStartOffset() const { return m_encryptStartOffset; }
    void SetEncryptStartOffset(std::uint64_t offset) { m_encryptStartOffset = offset; }
    std::uint64_t GetEncryptEndOffset() const { return m_encryptEndOffset; }
    void SetEncryptEndOffset(std::uint64_t offset) { m_encryptEndOffset = offset; }
    // The IV the slice's encryption starts with, and the one that follows it.
    const unsigned char* GetBeginningEncryptIV() const { return m_beginningEncryptIV.data(); }
    void SetBeginningEncryptIV(const unsigned char* iv);
    const unsigned char* GetEncryptIV() const { return m_encryptIV.data(); }
    void SetEncryptIV(const unsigned char* iv);
    // The copy holds the slice alone: positions it at b, the bytes of the
    // slice already sent (a is the slice's start in the file).
    bool Seek(std::uint64_t a, std::uint64_t b) override;
    // Deletes the temporary file when it exists, closing the item's handle
    // first; never fails.
    void RemoveEncryptFile();
    bool ReadsSource() const override { return false; }

private:
    std::wstring m_encryptFilePath;
    std::uint64_t m_encryptStartOffset = 0;
    std::uint64_t m_encryptEndOffset = 0;
    std::array<unsigned char, AES_IV_LENGTH> m_beginningEncryptIV{};
    std::array<unsigned char, AES_IV_LENGTH> m_encryptIV{};
};

// A wake-up notice for the job thread; true when it reports a finished file.
class CTransferCompletedItem {
public:
    explicit CTransferCompletedItem(bool completed = true) : m_transferCompleted(completed) {}

    bool IsTransferCompleted() const { return m_transferCompleted; }
    void IsTransferCompleted(bool completed) { m_transferCompleted = completed; }

private:
    bool m_transferCompleted = true;
};
