#pragma once

// Monitoring reports: one record about one transfer for a monitoring server
// (its start, the transfer server given to a file, its progress or end, its
// file list). Each record renders itself as the JSON text that the report
// outbox stores and later posts; that text is a wire format.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <rapidjson/fwd.h>

#include "engine/job/TransferState.h"

class CTransferFileInfo;
class CFileInfoList;

enum eMFTTRANSFER_ACTION : std::int32_t {
    MFT_ACTION_START_TRANSFER = 0,
    MFT_ACTION_START_UPLOAD_FILE_INFO = 1,
    MFT_ACTION_START_DOWNLOAD_FILE_INFO = 2,
    MFT_ACTION_DOWNLOAD_COMPLETE_FILE_INFO = 3,
    MFT_ACTION_TRANSFER_STATUS = 4,
    MFT_ACTION_TRANSFER_SERVER_INFO = 5,
    MFT_ACTION_TRANSFER_FILELIST_INFO = 6,
    MFT_ACTION_UPLOAD_COMPLETE_FILE_INFO = 10,
    MFT_ACTION_TRANSFER_STATUS_COMPLETE = 12,
    MFT_ACTION_TRANSFER_STATUS_CANCEL = 13,
    MFT_ACTION_TRANSFER_STATUS_ERROR = 14,
    MFT_ACTION_TRANSFER_STATUS_PAUSE = 15,
};

// The action name a report of this action is sent under; empty for values
// without one.
std::wstring GetMFTActionText(std::int32_t action);

// Common head of every report.
class CMFTTransferInfo {
public:
    using ExtraData = std::map<std::wstring, std::wstring>;
    using Document = rapidjson::GenericDocument<rapidjson::UTF32<wchar_t>,
                                                rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>,
                                                rapidjson::CrtAllocator>;

    CMFTTransferInfo() = default;
    virtual ~CMFTTransferInfo() = default;
    CMFTTransferInfo(const CMFTTransferInfo&) = delete;
    CMFTTransferInfo& operator=(const CMFTTransferInfo&) = delete;

    // Renders the record's current fields as its text.
    virtual void CreateString();

    eMFTTRANSFER_ACTION GetAction() const { return m_action; }
    void SetAction(eMFTTRANSFER_ACTION action) { m_action = action; }
    std::string GetTransferId() const { return m_transferId; }
    void SetTransferId(const std::string& transferId) { m_transferId = transferId; }
    ExtraData GetExtraData() const { return m_extraData; }
    void SetExtraData(const ExtraData& extraData) { m_extraData = extraData; }
    std::int32_t ExtraDataCount() const { return static_cast<std::int32_t>(m_extraData.size()); }
    // Empty before the first CreateString.
    std::wstring GetString() const { return m_text; }

    // Every extra datum as a top-level member and again inside "ExtraData";
    // nothing when there are none.
    void AppendExtraDataToJson(Document& document) const;

protected:
    void SetString(std::wstring text) { m_text = std::move(text); }

private:
    eMFTTRANSFER_ACTION m_action = MFT_ACTION_START_TRANSFER;
    std::string m_transferId;
    std::wstring m_text;
    ExtraData m_extraData;
};

class CMFTStartTransferInfo : public CMFTTransferInfo {
public:
    void CreateString() override;

    std::wstring GetProduct() const { return m_product; }
    void SetProduct(std::wstring value) { m_product = std::move(value); }
    std::wstring GetUserId() const { return m_userId; }
    void SetUserId(std::wstring value) { m_userId = std::move(value); }
    std::wstring GetIpAddress() const { return m_ipAddress; }
    void SetIpAddress(std::wstring value) { m_ipAddress = std::move(value); }
    std::wstring GetMacAddress() const { return m_macAddress; }
    void SetMacAddress(std::wstring value) { m_macAddress = std::move(value); }
    bool GetSecurity() const { return m_security; }
    void SetSecurity(bool value) { m_security = value; }
    bool GetHighSpeed() const { return m_highSpeed; }
    void SetHighSpeed(bool value) { m_highSpeed = value; }
    bool GetUpload() const { return m_upload; }
    void SetUpload(bool value) { m_upload = value; }
    std::wstring GetOsVersion() const { return m_osVersion; }
    void SetOsVersion(std::wstring value) { m_osVersion = std::move(value); }
    std::wstring GetBrowserInfo() const { return m_browserInfo; }
    void SetBrowserInfo(std::wstring value) { m_browserInfo = std::move(value); }
    std::wstring GetGMT() const { return m_gmt; }
    void SetGMT(std::wstring value) { m_gmt = std::move(value); }
    std::wstring GetVersion() const { return m_version; }
    void SetVersion(std::wstring value) { m_version = std::move(value); }
    std::wstring GetUpdateData() const { return m_updateDate; }
    void SetUpdateDate(std::wstring value) { m_updateDate = std::move(value); }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerId(std::wstring value) { m_serverId = std::move(value); }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerHost(std::wstring value) { m_serverHost = std::move(value); }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }
    void SetServerGroupId(std::wstring value) { m_serverGroupId = std::move(value); }
    // UTC.
    boost::posix_time::ptime GetTransferStartTime() const { return m_transferStartTime; }
    void SetTransferStartTime(const boost::posix_time::ptime& value) { m_transferStartTime = value; }

private:
    std::wstring m_product;
    std::wstring m_userId;
    std::wstring m_ipAddress;
    std::wstring m_macAddress;
    bool m_security = false;
    bool m_highSpeed = false;
    bool m_upload = false;
    std::wstring m_osVersion;
    std::wstring m_browserInfo;
    std::wstring m_gmt;
    std::wstring m_version;
    std::wstring m_updateDate;
    std::wstring m_serverId;
    std::wstring m_serverHost;
    std::wstring m_serverGroupId;
    boost::posix_time::ptime m_transferStartTime;
};

// The transfer server given to one file.
class CMFTServerInfo : public CMFTTransferInfo {
public:
    void CreateString() override;

    std::shared_ptr<CTransferFileInfo> GetTransferFileInfo() const { return m_fileInfo; }
    void SetTransferFileInfo(std::shared_ptr<CTransferFileInfo> fileInfo)
    {
        m_fileInfo = std::move(fileInfo);
    }
    std::wstring GetResponseTime() const { return m_responseTime; }
    void SetResponseTime(std::wstring value) { m_responseTime = std::move(value); }

private:
    std::shared_ptr<CTransferFileInfo> m_fileInfo;
    std::wstring m_responseTime;
};

// Progress or end state of a transfer.
class CMFTTransferStatusInfo : public CMFTTransferInfo {
public:
    CMFTTransferStatusInfo(bool upload, bool yelVersion2) : m_upload(upload), m_yelVersion2(yelVersion2) {}
    void CreateString() override;

    eTRANSFER_STATE GetTransferStatus() const { return m_transferStatus; }
    void SetTransferStatus(eTRANSFER_STATE value) { m_transferStatus = value; }
    std::uint64_t GetTransferBytes() const { return m_transferBytes; }
    void SetTransferBytes(std::uint64_t value) { m_transferBytes = value; }
    std::uint64_t GetTotalBytes() const { return m_totalBytes; }
    void SetTotalBytes(std::uint64_t value) { m_totalBytes = value; }
    std::int64_t GetTransferSpeed() const { return m_transferSpeed; }
    void SetTransferSpeed(std::int64_t value) { m_transferSpeed = value; }
    std::int32_t GetTransferPercent() const { return m_transferPercent; }
    void SetTransferPercent(std::int32_t value) { m_transferPercent = value; }
    std::int32_t GetTotalFileCount() const { return m_totalFileCount; }
    void SetTotalFileCount(std::int32_t value) { m_totalFileCount = value; }
    std::int32_t GetTransferringFileCount() const { return m_transferringFileCount; }
    void SetTransferringFileCount(std::int32_t value) { m_transferringFileCount = value; }
    std::wstring GetServerId() const { return m_serverId; }
    void SetServerId(std::wstring value) { m_serverId = std::move(value); }
    std::wstring GetServerHost() const { return m_serverHost; }
    void SetServerHost(std::wstring value) { m_serverHost = std::move(value); }
    std::wstring GetServerGroupId() const { return m_serverGroupId; }
    void SetServerGroupId(std::wstring value) { m_serverGroupId = std::move(value); }
    std::wstring GetErrorType() const { return m_errorType; }
    void SetErrorType(std::wstring value) { m_errorType = std::move(value); }
    std::int32_t GetErrorCode() const { return m_errorCode; }
    void SetErrorCode(std::int32_t value) { m_errorCode = value; }
    std::wstring GetErrorMessage() const { return m_errorMessage; }
    void SetErrorMessage(std::wstring value) { m_errorMessage = std::move(value); }
    bool IsYelVersion2() const { return m_yelVersion2; }
    // The time from start (UTC) until now; not-a-date-time for an unset start.
    // The transfer's time so far (not-a-date-time: unknown).
    void SetTransferTime(const boost::posix_time::time_duration& elapsed) { m_transferTime = elapsed; }
    boost::posix_time::time_duration GetTransferTime() const { return m_transferTime; }
    // UTC.
    boost::posix_time::ptime GetTransferEndTime() const { return m_transferEndTime; }
    void SetTransferEndTime(const boost::posix_time::ptime& value) { m_transferEndTime = value; }

private:
    eTRANSFER_STATE m_transferStatus = TRANSFER_STATE_START;
    std::uint64_t m_transferBytes = 0;
    std::uint64_t m_totalBytes = 0;
    std::int64_t m_transferSpeed = 0;
    std::int32_t m_transferPercent = 0;
    std::int32_t m_totalFileCount = 0;
    std::int32_t m_transferringFileCount = 0;
    std::wstring m_serverId;
    std::wstring m_serverHost;
    std::wstring m_serverGroupId;
    std::wstring m_errorType;
    std::int32_t m_errorCode = 0;
    std::wstring m_errorMessage;
    bool m_upload;
    bool m_yelVersion2;
    boost::posix_time::time_duration m_transferTime{0, 0, 0};
    boost::posix_time::ptime m_transferEndTime;
};

// The file list of a transfer.
class CMFTTransferFileListInfo : public CMFTTransferInfo {
public:
    void CreateString() override;

    std::shared_ptr<CFileInfoList> GetFileInfoList() const { return m_fileInfoList; }
    void SetFileInfoList(std::shared_ptr<CFileInfoList> fileInfoList)
    {
        m_fileInfoList = std::move(fileInfoList);
    }

private:
    std::shared_ptr<CFileInfoList> m_fileInfoList;
};
