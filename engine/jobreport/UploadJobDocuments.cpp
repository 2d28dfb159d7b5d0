#include "engine/jobreport/UploadJobDocuments.h"

#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/jobreport/FileEnds.h"
#include "engine/jobreport/JobCallbackProtocol.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cstdio>

namespace {

constexpr int kRelayNoticeAttempts = 5;

} // namespace

std::uint64_t EncryptFileSizeOf(const std::shared_ptr<CFileInfo>& file)
{
    const auto encrypted = std::dynamic_pointer_cast<CEncryptFileInfo>(file);
    return encrypted ? encrypted->GetEncryptFileSize() : 0;
}

void AppendListedUploadFile(ObjectBuilder& entry, const std::shared_ptr<CFileInfo>& file)
{
    const auto record = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    entry.Text(L"fullPath", file->GetFilePath())
        .Text(L"fileName", file->GetFileName())
        .Text(L"serverFileName", record ? record->GetNewFileName() : L"")
        .Number(L"fileSize", file->GetFileSize())
        .Text(L"subFolder", record ? record->GetFolderName() : L"")
        .Text(L"fileId", Utf8ToWide(file->GetUniqueId()))
        .Flag(L"isFolder", file->IsFolder());
}

void AppendCompletedUploadFileHead(ObjectBuilder& entry, const std::shared_ptr<CFileInfo>& file)
{
    AppendListedUploadFile(entry, file);
    entry.Text(L"fileState", CommandFileState(std::dynamic_pointer_cast<CTransferFileInfo>(file), true));
    if (file->IsCrypt())
        entry.Number(L"encryptFileSize", EncryptFileSizeOf(file));
}

WValue UploadResultFileEntry(const std::shared_ptr<CFileInfo>& file,
                             const std::shared_ptr<CFileInfoList>& ownList, WAllocator& allocator,
                             const RunEnd& end)
{
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    const auto teller = EndTellerOf(upload, ownList, true);
    const std::wstring state = CommandFileState(teller, true);
    const wchar_t* unfinished = state == L"wait" ? UnfinishedFileWord(end) : nullptr;
    ObjectBuilder entry(allocator);
    entry.Text(L"rowID", Utf8ToWide(file->GetRowId()))
        .Text(L"fileId", Utf8ToWide(file->GetUniqueId()))
        .Text(L"clientFilePath", file->GetFilePath())
        .Text(L"clientFileName", file->GetFileName())
        .Text(L"rootName", upload ? upload->GetRootFolderName() : L"")
        .Text(L"fileState", unfinished ? unfinished : state)
        .Number(L"fileSize", file->GetFileSize())
        .Text(L"serverFilePath", upload ? upload->GetServerFilePath() : L"")
        .Text(L"serverFileName", upload ? upload->GetNewFileName() : L"");
    if (file->IsCrypt())
        entry.Number(L"encryptFileSize", EncryptFileSizeOf(file));
    AppendFailedFileTexts(entry, teller, ownList);
    if (unfinished && end.kind == RunEnd::Kind::Failed)
        AppendRunFailureTexts(entry, end.failure);
    return entry.Take();
}

WValue VirtualFileResultEntry(const std::shared_ptr<CFileInfo>& file, WAllocator& allocator)
{
    ObjectBuilder entry(allocator);
    entry.Text(L"rowID", Utf8ToWide(file->GetRowId()))
        .Text(L"fileId", Utf8ToWide(file->GetUniqueId()))
        .Text(L"clientFilePath", file->GetFilePath())
        .Text(L"clientFileName", file->GetFileName())
        .Text(L"fileState", L"complete")
        .Number(L"fileSize", file->GetFileSize())
        .Flag(L"isVirtualFile", true);
    return entry.Take();
}

std::wstring RelayStartNoticeText(const std::string& transferId, const std::wstring& targetDeviceId)
{
    WDocument document;
    document.SetObject();
    ObjectBuilder start(document.GetAllocator());
    start.Text(L"transferId", Utf8ToWide(transferId)).Text(L"targetDeviceId", targetDeviceId);
    return WriteJson(start.Take());
}

std::string RelayNoticeTimeText(const boost::posix_time::ptime& time)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const boost::gregorian::date day = time.date();
    const boost::posix_time::time_duration clock = time.time_of_day();
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%s-%02d %02d:%02d:%02d", static_cast<int>(day.year()),
                  months[day.month() - 1], static_cast<int>(day.day()), static_cast<int>(clock.hours()),
                  static_cast<int>(clock.minutes()), static_cast<int>(clock.seconds()));
    std::string result = text;
    const long micro = static_cast<long>(clock.fractional_seconds() * 1000000 /
                                         boost::posix_time::time_duration::ticks_per_second());
    if (micro != 0) {
        std::snprintf(text, sizeof text, ".%06ld", micro);
        result += text;
    }
    return result;
}

bool SendRelayNotice(const CPropertyDataBase& settings, const std::wstring& url, const std::wstring& document,
                     const std::function<void()>& beforeAttempt,
                     const std::function<void(int curlCode, const CResponseData& response)>& failed)
{
    for (int attempt = 0; attempt < kRelayNoticeAttempts; ++attempt) {
        if (beforeAttempt)
            beforeAttempt();
        const std::unique_ptr<CTolvCURL> curl = NewJobReportClient(settings, url, true);
        curl->SetPostData(L"_param", document, true);
        CResponseData response(settings.GetCharset(), false);
        curl->SetResponseHeaderPtr(&response);
        curl->SetDownloadDataPtr(&response, WriteResponseData);
        const CURLcode code = curl->Perform();
        if (code == CURLE_OK && response.IsResponseOK())
            return true;
        if (failed)
            failed(static_cast<int>(code), response);
    }
    return false;
}

std::wstring RelayFailureLine(const std::wstring& step, int curlCode, const CResponseData& response)
{
    if (curlCode != CURLE_OK)
        return step + L"\t" + CTolvCURL::GetErrorMessage(static_cast<CURLcode>(curlCode)) + L"\t Failed";
    return step + L"\t" + std::to_wstring(response.GetStatusCode()) + L"\r\n" + response.GetResponseData() +
           L" Failed";
}
