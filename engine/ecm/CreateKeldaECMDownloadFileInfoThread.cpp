#include "engine/ecm/CreateKeldaECMDownloadFileInfoThread.h"

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/ecm/KeldaECMApi.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadPathCheck.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"

namespace {

constexpr int kMaxHeldEcmFiles = 1000;
constexpr int kPageSize = 100;
// The server's answer for a top folder whose subfolders the user may not see.
const wchar_t* const kNoVisibleFolder =
    L"\uC870\uD68C \uAC00\uB2A5\uD55C \uD3F4\uB354\uAC00 \uC5C6\uC2B5\uB2C8\uB2E4.\n";

// The path with the first occurrence of the base path taken out.
std::wstring WithoutBase(const std::wstring& path, const std::wstring& base)
{
    std::wstring result = path;
    if (!base.empty()) {
        const std::wstring::size_type at = result.find(base);
        if (at != std::wstring::npos)
            result.erase(at, base.size());
    }
    return result;
}

// A folder name below the download folder: relative, whatever the server's
// paths began with.
std::wstring RelativeFolder(const std::wstring& folder)
{
    const std::wstring::size_type first = folder.find_first_not_of(L'/');
    return first == std::wstring::npos ? std::wstring() : folder.substr(first);
}

} // namespace

CCreateKeldaECMDownloadFileInfoThread::CCreateKeldaECMDownloadFileInfoThread(
    CTransferManagerBaseThread* job, std::shared_ptr<CPropertyDataBase> settings)
    : CCreateDownloadFileInfoThread(job, std::move(settings))
{
}

CCreateKeldaECMDownloadFileInfoThread::~CCreateKeldaECMDownloadFileInfoThread() = default;

bool CCreateKeldaECMDownloadFileInfoThread::StopRequested() const
{
    return IsTerminate() || m_job->IsTerminate();
}

bool CCreateKeldaECMDownloadFileInfoThread::WaitForRoom()
{
    if (!WaitForWorkRoom(kMaxHeldEcmFiles, [this] { return StopRequested(); })) {
        IsCreatingFileInfo(false);
        return false;
    }
    if (StopRequested()) {
        IsCreatingFileInfo(false);
        return false;
    }
    return true;
}

void CCreateKeldaECMDownloadFileInfoThread::HandleItem(
    const std::shared_ptr<CAdditionDownloadFileInfo>& announced)
{
    const auto item = std::dynamic_pointer_cast<CAdditionKeldaECMDownloadFileInfo>(announced);
    if (!item)
        return;
    for (;;) {
        const bool walked =
            GetKeldaUserlv(item->GetTransferURL(), item->GetUser(), item->GetRowID(), item, true);
        m_job->WriteLog(LOG_LEVEL_DEBUG,
                        L"CCreateKeldaECMDownloadFileInfoThread - " + item->GetTransferURL() + L"\t" +
                            item->GetFileName() + (walked ? L"\r\n" : L"\tFailed\r\n"),
                        LOG_FLAG_TIME);
        if (walked || StopRequested() || !WalkFailed(*item))
            return;
    }
}

bool CCreateKeldaECMDownloadFileInfoThread::WalkFailed(const CAdditionKeldaECMDownloadFileInfo& item)
{
    // Files listed so far stay; the job must not end as complete with a
    // part of the tree.
    const CPropertyDataBase& settings = *m_propertyData;
    CTransferError error(settings.GetRetryTransferCount(), settings.GetRetryTransferDelay());
    error.SetErrorType(ErrorType::GetFileSlice);
    error.SetTitle(m_job->GetString(L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL"));
    error.SetStatusCode(StatusCode(FileAccessCode::DocumentFolder));
    error.SetErrorMessage(L"The folder list of the document server could not be read.");
    error.SetUrl(item.GetTransferURL());
    error.SetFilename(item.GetFileName());
    error.SetErrorFunction(L"GetKeldaUserlv");
    if (m_job->ConfirmRetryInRun(error) && !StopRequested())
        return true;
    if (!StopRequested())
        m_job->SetTransferError(true, error);
    return false;
}

bool CCreateKeldaECMDownloadFileInfoThread::GetKeldaUserlv(
    const std::wstring& url, const std::wstring& user, const std::string& folderId,
    const std::shared_ptr<CAdditionKeldaECMDownloadFileInfo>& item, bool topLevel)
{
    const std::wstring root = item->GetRootFolderName();
    if (topLevel) {
        bool found = false;
        if (!GetPage(item->GetPageUrl(), user, folderId, AppendPath(root, item->GetFileName()), 1, kPageSize,
                     item, found))
            return false;
    }
    WDocument reply;
    if (!kelda_ecm::ReadReply(kelda_ecm::ListingRequest(*m_propertyData, url,
                                                        {{L"user", user}, {L"folder", Utf8ToWide(folderId)}}),
                              reply))
        return false;
    if (!kelda_ecm::IsSuccess(reply)) {
        if (!topLevel ||
            JsonValueToWideString(JsonMember(reply, L"message"), std::wstring()) != kNoVisibleFolder)
            return false;
        Offer(*item, MakeRecord(*item, item->GetRowID(), url, item->GetFileName(), 0,
                                kelda_ecm::CleanPath(root), true));
        return true;
    }
    const WValue& folders = JsonMember(JsonMember(reply, L"data"), L"folders");
    if (!folders.IsArray())
        return true;
    for (const WValue& folder : folders.GetArray()) {
        if (!WaitForRoom())
            return false;
        if (!folder.IsObject()) {
            m_job->WriteLogLine(LOG_LEVEL_BASIC, L"GetKeldaUserlv\ta folder entry that is no object skipped");
            continue;
        }
        const std::wstring folderPath =
            JsonValueToWideString(JsonMember(folder, L"folderPath"), std::wstring());
        const std::wstring name = JsonValueToWideString(JsonMember(folder, L"name"), std::wstring());
        const std::string id = JsonValueToString(JsonMember(folder, L"folderId"), std::string());
        const int children = JsonValueToInt(JsonMember(folder, L"childrenCount"), 0);
        const std::wstring savePath = AppendPath(root, WithoutBase(folderPath, item->GetBasePath()));
        bool found = false;
        if (!GetPage(item->GetPageUrl(), user, id, savePath, 1, kPageSize, item, found))
            return false;
        if (children != 0) {
            if (!GetKeldaUserlv(url, user, id, item, false))
                return false;
        } else if (!found) {
            const std::wstring parent = folderPath.size() >= name.size()
                                            ? folderPath.substr(0, folderPath.size() - name.size())
                                            : L"";
            const std::wstring folderName =
                AppendPath(root, kelda_ecm::CleanPath(WithoutBase(parent, item->GetBasePath())));
            Offer(*item, MakeRecord(*item, id, url, name, 0, folderName, true));
        }
    }
    return true;
}

bool CCreateKeldaECMDownloadFileInfoThread::GetPage(
    const std::wstring& url, const std::wstring& user, const std::string& folderId,
    const std::wstring& savePath, int pageNumber, int pageSize,
    const std::shared_ptr<CAdditionKeldaECMDownloadFileInfo>& item, bool& found)
{
    const std::wstring body = kelda_ecm::ListingRequest(*m_propertyData, url,
                                                        {{L"user", user},
                                                         {L"folder", Utf8ToWide(folderId)},
                                                         {L"pgsz", std::to_wstring(pageSize)},
                                                         {L"pgno", std::to_wstring(pageNumber)}});
    WDocument reply;
    if (!kelda_ecm::ReadReply(body, reply) || !kelda_ecm::IsSuccess(reply))
        return false;
    const std::wstring folderName = kelda_ecm::CleanPath(savePath);
    const WValue& files = JsonMember(JsonMember(reply, L"data"), L"files");
    if (!files.IsArray())
        return true;
    if (files.Size() > 0)
        m_job->WriteLogLine(LOG_LEVEL_DEBUG, Utf8ToWide(folderId) + L"\t" + savePath + L"\t" + body);
    for (const WValue& file : files.GetArray()) {
        if (!WaitForRoom())
            return false;
        found = true;
        if (!file.IsObject()) {
            m_job->WriteLogLine(LOG_LEVEL_BASIC, L"GetPage\ta file entry that is no object skipped");
            continue;
        }
        std::wstring downloadUrl = JsonValueToWideString(JsonMember(file, L"downloadUrl"), std::wstring());
        if (item->IsOrigin())
            downloadUrl = kelda_ecm::OriginDownloadUrl(downloadUrl, user);
        const std::wstring name = JsonValueToWideString(JsonMember(file, L"name"), std::wstring());
        const std::string id = JsonValueToString(JsonMember(file, L"fileId"), std::string());
        const auto size =
            static_cast<std::uint64_t>(JsonValueToUIntmax_t(JsonMember(file, L"contentSize"), 0));
        Offer(*item, MakeRecord(*item, id, downloadUrl, name, size, folderName, false));
    }
    if (static_cast<int>(files.Size()) == pageSize) {
        bool more = false;
        if (!GetPage(url, user, folderId, savePath, pageNumber + 1, pageSize, item, more))
            return false;
    }
    return true;
}

std::shared_ptr<CDownloadFileInfo> CCreateKeldaECMDownloadFileInfoThread::MakeRecord(
    const CAdditionKeldaECMDownloadFileInfo& item, const std::string& uniqueId, const std::wstring& url,
    const std::wstring& name, std::uint64_t size, const std::wstring& folderName, bool folder)
{
    const std::wstring relative = RelativeFolder(folderName);
    const auto refuse = [&] {
        m_job->WriteLogLine(LOG_LEVEL_BASIC, L"CCreateKeldaECMDownloadFileInfoThread\t" + relative + L"\t" +
                                                 name + L"\tunsafe name refused");
        m_job->IsTransferErrorAndSkipFile(true);
        return nullptr;
    };
    if (name.empty() || !IsSafeDownloadFileName(name) || !IsSafeDownloadFolderName(relative))
        return refuse();
    const auto record = std::dynamic_pointer_cast<CDownloadFileInfo>(CFileInfoList::CreateDownloadFileInfo(
        item.GetTransferMode(), item.GetEncryptKey(), item.GetEncryptIV()));
    if (!record)
        return nullptr;
    record->SetUniqueId(uniqueId);
    record->SetURL(url);
    record->SetFileName(name);
    record->SetNewFileName(name);
    record->SetDownloadPath(item.GetFilePath());
    record->SetFileSize(size);
    record->SetFolder(folder);
    record->SetFolderName(relative);
    const std::wstring path = record->GetDownloadFullPath();
    if (path.empty() || !IsBelowDownloadFolder(item.GetFilePath(), path))
        return refuse();
    record->SetFilePath(path);
    record->SetRowId(uniqueId);
    CopyItemValues(item, *record);
    if (!folder)
        record->IsTempFileSize(item.IsTempSize());
    return record;
}

void CCreateKeldaECMDownloadFileInfoThread::Offer(const CAdditionKeldaECMDownloadFileInfo& item,
                                                  const std::shared_ptr<CDownloadFileInfo>& record)
{
    if (!record)
        return;
    std::wstring unused;
    if (item.CallExcludeFile(record->IsFolder() ? item.GetTransferURL() : record->GetURL(0),
                             record->GetFilePath(), record->GetFileName(), item.GetFilePath(),
                             record->GetFileSize(), 0, record->IsFolder(), unused))
        return;
    m_job->Files().InsertFileInfo(record);
}
