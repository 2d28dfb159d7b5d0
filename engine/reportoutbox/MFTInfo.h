#pragma once

// One monitoring report as read back from the outbox: its row number, its
// transfer, its kind and its texts, plus the failed posts counted in memory
// by the sender.

#include <cstdint>
#include <string>

#include "engine/job/MFTTransferInfo.h"

class CMFTInfo {
public:
    std::int32_t GetIndex() const { return m_index; }
    void SetIndex(std::int32_t index) { m_index = index; }
    std::string GetTransferId() const { return m_transferId; }
    void SetTransferId(const std::string& transferId) { m_transferId = transferId; }
    eMFTTRANSFER_ACTION GetMftAction() const { return m_action; }
    void SetMftAction(eMFTTRANSFER_ACTION action) { m_action = action; }
    std::wstring GetContents() const { return m_contents; }
    void SetContents(const std::wstring& contents) { m_contents = contents; }
    std::wstring GetFileList() const { return m_fileList; }
    void SetFileList(const std::wstring& fileList) { m_fileList = fileList; }
    std::wstring GetVirtualFileList() const { return m_virtualFileList; }
    void SetVirtualFileList(const std::wstring& virtualFileList) { m_virtualFileList = virtualFileList; }
    std::string GetFileId() const { return m_fileId; }
    void SetFileId(const std::string& fileId) { m_fileId = fileId; }
    std::int32_t GetRetryCount() const { return m_retryCount; }
    void IncRetryCount() { ++m_retryCount; }

    // One column of a stored row by its name (UTF-8 value); other names,
    // and numbers that do not read, leave the record as it is.
    void SetValue(const char* column, const char* value);
    // The name the report is posted under; empty for kinds without one.
    std::wstring GetMftActionToString() const { return GetMFTActionText(m_action); }

private:
    std::int32_t m_index = 0;
    std::string m_transferId;
    eMFTTRANSFER_ACTION m_action = MFT_ACTION_START_TRANSFER;
    std::wstring m_contents;
    std::wstring m_fileList;
    std::wstring m_virtualFileList;
    std::string m_fileId;
    std::int32_t m_retryCount = 0;
};
