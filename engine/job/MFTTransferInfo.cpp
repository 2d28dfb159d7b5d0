#include "engine/job/MFTTransferInfo.h"

#include <limits>
#include <type_traits>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "common/constants/ProtocolNames.h"
#include "common/json/JsonValue.h"
#include "common/json/JsonWriter.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"

static_assert(std::is_same<CMFTTransferInfo::Document, WDocument>::value,
              "the records render into the programs' wide JSON documents");

namespace {

// Members are added in call order; keys and values are copied.
class JsonObjectBuilder {
public:
    JsonObjectBuilder(WValue& object, WAllocator& allocator) : m_object(object), m_allocator(allocator) {}

    void String(const wchar_t* key, const std::wstring& value)
    {
        m_object.AddMember(Key(key),
                           WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), m_allocator),
                           m_allocator);
    }
    void Flag(const wchar_t* key, bool value) { String(key, value ? L"true" : L"false"); }
    void Number(const wchar_t* key, std::int64_t value)
    {
        m_object.AddMember(Key(key), WValue(value), m_allocator);
    }
    void Int(const wchar_t* key, std::int32_t value)
    {
        m_object.AddMember(Key(key), WValue(value), m_allocator);
    }
    void Unsigned(const wchar_t* key, std::uint64_t value)
    {
        m_object.AddMember(Key(key), WValue(value), m_allocator);
    }
    void Bool(const wchar_t* key, bool value) { m_object.AddMember(Key(key), WValue(value), m_allocator); }
    void Value(const wchar_t* key, WValue& value) { m_object.AddMember(Key(key), value, m_allocator); }
    void Member(const std::wstring& key, const std::wstring& value)
    {
        m_object.AddMember(WValue(key.c_str(), static_cast<rapidjson::SizeType>(key.size()), m_allocator),
                           WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), m_allocator),
                           m_allocator);
    }

private:
    WValue Key(const wchar_t* key) { return WValue(key, m_allocator); }

    WValue& m_object;
    WAllocator& m_allocator;
};

std::wstring DecimalText(std::int64_t value)
{
    return std::to_wstring(value);
}

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Whole seconds since 1970 (UTC). An unset time gives the whole seconds of
// its raw tick count, as the monitoring servers have always received it.
std::int64_t EpochSeconds(const boost::posix_time::ptime& time)
{
    if (time.is_special())
        return (std::numeric_limits<std::int64_t>::max() - 1) / 1000000;
    return (time - kEpoch).ticks() / boost::posix_time::time_duration::ticks_per_second();
}

std::wstring TransferStateText(std::int32_t state)
{
    switch (state) {
    case TRANSFER_STATE_START:
        return L"transferStart";
    case TRANSFER_STATE_TRANSFERRING:
        return L"transferring";
    case TRANSFER_STATE_COMPLETE:
        return L"transferComplete";
    case TRANSFER_STATE_CANCEL:
        return L"transferCancel";
    case TRANSFER_STATE_PAUSE:
        return L"transferPause";
    case TRANSFER_STATE_ERROR:
        return L"transferError";
    default:
        return std::wstring();
    }
}

} // namespace

std::wstring GetMFTActionText(std::int32_t action)
{
    switch (action) {
    case MFT_ACTION_START_TRANSFER:
        return ACTION_START_TRANSFER;
    case MFT_ACTION_START_UPLOAD_FILE_INFO:
        return ACTION_START_UPLOAD_FILE_INFO;
    case MFT_ACTION_START_DOWNLOAD_FILE_INFO:
        return ACTION_START_DOWNLOAD_FILE_INFO;
    case MFT_ACTION_DOWNLOAD_COMPLETE_FILE_INFO:
        return ACTION_DOWNLOAD_COMPLETE_FILE_INFO;
    case MFT_ACTION_TRANSFER_STATUS:
    case MFT_ACTION_TRANSFER_STATUS_COMPLETE:
    case MFT_ACTION_TRANSFER_STATUS_CANCEL:
    case MFT_ACTION_TRANSFER_STATUS_ERROR:
    case MFT_ACTION_TRANSFER_STATUS_PAUSE:
        return ACTION_TRANSFER_STATUS;
    case MFT_ACTION_TRANSFER_SERVER_INFO:
        return ACTION_TRANSFER_SERVER_INFO;
    case MFT_ACTION_TRANSFER_FILELIST_INFO:
        return ACTION_TRANSFER_FILELIST_INFO;
    case MFT_ACTION_UPLOAD_COMPLETE_FILE_INFO:
        return ACTION_UPLOAD_COMPLETE_FILE_INFO;
    default:
        return std::wstring();
    }
}

void CMFTTransferInfo::AppendExtraDataToJson(Document& document) const
{
    if (m_extraData.empty())
        return;
    WAllocator& allocator = document.GetAllocator();
    WValue nested(rapidjson::kObjectType);
    JsonObjectBuilder top(document, allocator);
    JsonObjectBuilder inner(nested, allocator);
    for (const auto& datum : m_extraData) {
        top.Member(datum.first, datum.second);
        inner.Member(datum.first, datum.second);
    }
    top.Value(L"ExtraData", nested);
}

void CMFTTransferInfo::CreateString()
{
    WDocument document(rapidjson::kObjectType);
    JsonObjectBuilder json(document, document.GetAllocator());
    json.String(L"Action", ACTION_START_TRANSFER);
    json.String(L"TransferId", Utf8ToWide(m_transferId));
    AppendExtraDataToJson(document);
    SetString(WriteJson(document));
}

void CMFTStartTransferInfo::CreateString()
{
    WDocument document(rapidjson::kObjectType);
    JsonObjectBuilder json(document, document.GetAllocator());
    json.String(L"Action", ACTION_START_TRANSFER);
    json.String(L"Product", m_product);
    json.String(L"UserID", m_userId);
    json.String(L"TransferId", Utf8ToWide(GetTransferId()));
    json.Flag(L"IsUpload", m_upload);
    json.Flag(L"IsSecurity", m_security);
    json.Flag(L"HighSpeedMode", m_highSpeed);
    json.String(L"IP_Address", m_ipAddress);
    json.String(L"Mac_Address", m_macAddress);
    json.String(L"OS_Version", m_osVersion);
    json.String(L"Browser_Version", m_browserInfo);
    json.String(L"GMT", m_gmt);
    json.String(L"Version", m_version);
    json.String(L"UpdateDate", m_updateDate);
    json.String(L"ServerId", m_serverId);
    json.String(L"ServerHost", m_serverHost);
    json.String(L"ServerGroupId", m_serverGroupId);
    json.Number(L"StartTime", EpochSeconds(m_transferStartTime));
    AppendExtraDataToJson(document);
    SetString(WriteJson(document));
}

void CMFTServerInfo::CreateString()
{
    WDocument document(rapidjson::kObjectType);
    JsonObjectBuilder json(document, document.GetAllocator());
    json.String(L"Action", ACTION_TRANSFER_SERVER_INFO);
    json.String(L"TransferId", Utf8ToWide(GetTransferId()));
    const std::shared_ptr<CTransferFileInfo> file = m_fileInfo;
    json.String(L"FileId", file ? Utf8ToWide(file->GetUniqueId()) : std::wstring());
    json.String(L"ServerHost", file ? file->GetServerHost() : std::wstring());
    json.String(L"ServerId", file ? file->GetServerId() : std::wstring());
    json.String(L"ServerGroupId", file ? file->GetServerGroupId() : std::wstring());
    json.String(L"ServerLatitude", file ? file->GetServerLatitude() : std::wstring());
    json.String(L"ServerLongitude", file ? file->GetServerLongitude() : std::wstring());
    json.String(L"ServerResponseTime", m_responseTime);
    SetString(WriteJson(document));
}

void CMFTTransferStatusInfo::CreateString()
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    JsonObjectBuilder json(document, allocator);
    json.String(L"Action", ACTION_TRANSFER_STATUS);
    json.String(L"TransferId", Utf8ToWide(GetTransferId()));
    json.String(L"TransferSpeed", DecimalText(m_transferSpeed));
    json.String(L"TransferPercent", DecimalText(m_transferPercent));
    json.String(L"TransferBytes", std::to_wstring(m_transferBytes));
    json.String(L"TotalBytes", std::to_wstring(m_totalBytes));
    json.String(L"ServerId", m_serverId);
    json.String(L"ServerHost", m_serverHost);
    json.String(L"ServerGroupId", m_serverGroupId);
    json.String(L"TransferFileCount",
                DecimalText(m_transferringFileCount) + L"/" + DecimalText(m_totalFileCount));
    if (!m_transferTime.is_special())
        json.Number(L"TransferTime",
                    m_transferTime.ticks() / boost::posix_time::time_duration::ticks_per_second());
    if (!m_transferEndTime.is_special())
        json.Number(L"EndTime", EpochSeconds(m_transferEndTime));
    json.String(L"TransferStatus", TransferStateText(m_transferStatus));
    if (m_transferStatus == TRANSFER_STATE_ERROR) {
        WValue errorInfo(rapidjson::kObjectType);
        JsonObjectBuilder error(errorInfo, allocator);
        error.String(L"errorType", m_errorType);
        error.Int(L"errorCode", m_errorCode);
        error.String(L"errorMessage", m_errorMessage);
        json.Value(L"errorInfo", errorInfo);
    }
    json.Bool(L"IsUpload", m_upload);
    SetString(WriteJson(document));
}

void CMFTTransferFileListInfo::CreateString()
{
    WDocument document(rapidjson::kObjectType);
    WAllocator& allocator = document.GetAllocator();
    JsonObjectBuilder json(document, allocator);
    json.String(L"Action", ACTION_TRANSFER_FILELIST_INFO);
    json.String(L"TransferId", Utf8ToWide(GetTransferId()));

    WValue files(rapidjson::kArrayType);
    std::int32_t folderCount = 0;
    std::uint64_t totalSize = 0;
    const std::shared_ptr<CFileInfoList> list = m_fileInfoList;
    const std::int32_t count = list ? list->GetFileInfoOrderSize() : 0;
    for (std::int32_t position = 0; position < count; ++position) {
        const std::string uniqueId = list->GetUniqueIdFromFileInfoOrder(position);
        const std::shared_ptr<CFileInfo> file = list->GetFileInfo(uniqueId);
        if (!file)
            continue;
        WValue entry(rapidjson::kObjectType);
        JsonObjectBuilder item(entry, allocator);
        item.String(L"URL", file->GetURL(0));
        item.String(L"FileId", Utf8ToWide(uniqueId));
        item.String(L"FileName", file->GetFileName());
        item.String(L"FileSize", std::to_wstring(file->GetFileSize()));
        item.Flag(L"IsFolder", file->IsFolder());
        files.PushBack(entry, allocator);
        const auto* encrypted = dynamic_cast<const CEncryptFileInfo*>(file.get());
        totalSize += (file->IsCrypt() && encrypted) ? encrypted->GetEncryptFileSize() : file->GetFileSize();
        if (file->IsFolder())
            ++folderCount;
    }
    json.Value(L"FileList", files);
    json.Int(L"TotalFolderCount", folderCount);
    json.Unsigned(L"TotalFileSize", totalSize);
    SetString(WriteJson(document));
}
