// The tray download job's file list, the local names of its files and the
// files announced while it runs.

#include "tray/jobs/TrayDownloadThread.h"

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/records/TransferDownloadInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <cstdio>

namespace fs = boost::filesystem;

namespace {

void LogError(const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CDownloadThread\t" + text + L"\r\n", 1);
}

std::wstring LocalDateFolder(const std::wstring& suffix)
{
    const boost::gregorian::date today = CTolvClock::LocalNow().date();
    wchar_t digits[16];
    std::swprintf(digits, 16, L"%d%02d%02d", static_cast<int>(today.year()), static_cast<int>(today.month()),
                  static_cast<int>(today.day()));
    return digits + suffix;
}

std::shared_ptr<CDownloadFileInfo> AsDownload(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(file);
}

} // namespace

bool CDownloadThread::MakeFileList()
{
    if (m_fileInfoList)
        return true;
    CTransferDownloadInfo& request = *m_transferInfo;
    m_fileInfoList = std::make_shared<CFileInfoList>();
    m_fileInfoList->UseDb(request.UseDb());
    m_fileInfoList->SetExcludeFileCallback(
        [this](const std::wstring& url, const std::wstring& path, const std::wstring& name, const std::wstring& folder,
               std::uint64_t size, std::int64_t time, bool isFolder, std::wstring& integrity) {
            return ExcludeFile(url, path, name, folder, size, time, isFolder, integrity);
        });
    m_fileInfoList->SetLoadFromFileCallback([this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });

    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const std::wstring viaUrl = request.GetViaUrl();
    std::wstring root = request.GetRootPath();
    std::wstring subDir = request.GetDataSubDir();
    if (subDir.empty()) {
        if (request.GetTargetSubMode() == L"datefolder")
            subDir = LocalDateFolder(L"");
        else if (request.GetTargetSubMode() == L"date")
            subDir = LocalDateFolder(request.GetInputDir());
    }
    if (!subDir.empty()) {
        root = AppendPath(root, subDir);
        // A stored and reloaded request keeps the folder on a later day.
        request.SetDataSubDir(subDir);
    }
    if (!request.GetDownloadSliceInfoUrl().empty() || request.IsNewRelayTransfer()) {
        // The engine learns of a relayed download's files itself.
        m_fileInfoList->SetDownloadPath(root);
        return true;
    }
    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray()) {
        LogError(L"the request's files are not a list");
        return false;
    }
    for (const WValue& element : files->GetArray()) {
        if (IsTerminate())
            return true;
        if (!element.IsObject()) {
            LogError(L"a files element that is not an object, left out");
            continue;
        }
        const std::wstring url = JsonValueToWideString(JsonMember(element, L"downloadUrl"), L"");
        const bool hasSize = element.FindMember(L"fileSize") != element.MemberEnd();
        const std::uint64_t size =
            hasSize ? JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0) : GetFileSizeFromUrl(url);
        std::wstring subFolder = JsonValueToWideString(JsonMember(element, L"subFolder"), L"");
        std::replace(subFolder.begin(), subFolder.end(), L'\\', L'/');
        // The list refuses names that would leave the download folder and a
        // second record of one unique id.
        m_fileInfoList->InsertDownloadFileInfo(
            mode, url, viaUrl, JsonValueToWideString(JsonMember(element, L"printFileName"), L""), size,
            JsonValueToString(JsonMember(element, L"fileId"), ""),
            JsonValueToBool(JsonMember(element, L"isTempFileSize"), false), root, subFolder,
            JsonValueToBool(JsonMember(element, L"isFolder"), false), JsonMember(element, L"yelInfo"),
            JsonValueToString(JsonMember(element, L"rowID"), ""), JsonValueToString(JsonMember(element, L"boxId"), ""),
            false, request.IsSliceTransfer(), m_propertyData->GetCryptKey(), m_propertyData->GetCryptIV(), false,
            JsonValueToWideString(JsonMember(element, L"serverHost"), L""),
            JsonValueToWideString(JsonMember(element, L"serverID"), L""),
            JsonValueToWideString(JsonMember(element, L"serverGroupID"), L""),
            JsonValueToWideString(JsonMember(element, L"serverLatitude"), L""),
            JsonValueToWideString(JsonMember(element, L"serverLongitude"), L""), false);
    }
    return true;
}

std::uint64_t CDownloadThread::GetFileSizeFromUrl(const std::wstring& url)
{
    return AnnouncedFileSize(m_propertyData, url);
}

// ---- local names ----

std::wstring CDownloadThread::GetAutoFileName(const std::wstring& folder, const std::wstring& fileName)
{
    return CDownloadNameRegistry::Instance()->FreeNumberedName(folder, fileName);
}

std::wstring CDownloadThread::GetTlvFileName(const std::wstring& folder, const std::wstring& fileName)
{
    const std::wstring partial = CDownloadNameRegistry::Instance()->ReservePartialName(folder, fileName);
    if (!partial.empty())
        KeepPartialName(AppendPath(folder, partial));
    return partial;
}

void CDownloadThread::KeepPartialName(const std::wstring& path)
{
    std::lock_guard<std::mutex> lock(m_partialMutex);
    m_partialPaths.push_back(path);
}

void CDownloadThread::ReleasePartialName(const std::wstring& path)
{
    {
        std::lock_guard<std::mutex> lock(m_partialMutex);
        const auto found = std::find(m_partialPaths.begin(), m_partialPaths.end(), path);
        if (found == m_partialPaths.end())
            return;
        m_partialPaths.erase(found);
    }
    CDownloadNameRegistry::Instance()->Release(path);
}

bool CDownloadThread::DuplicateFile(std::shared_ptr<CFileInfoList> fileList, std::shared_ptr<CFileInfo> file,
                                    bool& resume, bool&)
{
    const std::shared_ptr<CDownloadFileInfo> record = AsDownload(file);
    if (!record)
        return false;
    std::wstring folder = record->GetDownloadPath();
    if (!record->GetFolderName().empty())
        folder = AppendPath(folder, record->GetFolderName());
    const std::wstring name = record->GetFileName();
    const std::string transferId = GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const auto takePartial = [&](const std::wstring& of) {
        const std::wstring partial = GetTlvFileName(folder, of);
        if (partial.empty()) {
            LogError(L"no free partial name for " + AppendPath(folder, of) + L", the file is left out");
            return false;
        }
        record->SetTolvaneFileName(partial);
        return true;
    };

    switch (m_transferInfo->GetDuplicationFile()) {
    case DUPLICATION_FILE_OVERWRITE:
        if (!takePartial(name))
            return false;
        break;
    case DUPLICATION_FILE_NOSEND: {
        boost::system::error_code error;
        if (fs::exists(fs::status(WideToUtf8(record->GetDownloadFullPath()), error)) && !error)
            return false;
        break;
    }
    case DUPLICATION_FILE_RELAY: {
        std::string earlierTransferId;
        std::string earlierRowId;
        if (!record->IsTempFileSize() && m_transferInfo->UseDb() &&
            db->GetResumeDownloadFileInfo(m_transferInfo->GetDomain(), fileList, file, earlierTransferId,
                                          earlierRowId) &&
            db->LoadDownloadFileInfoByRowId(earlierTransferId, earlierRowId, file)) {
            if (db->LoadDownloadFileSliceByRowId(earlierTransferId, earlierRowId, file)) {
                // The earlier slices are this file's: go on from them.
                record->SetResumeTransferId(earlierTransferId);
                record->SetResumeRowId(earlierRowId);
                resume = true;
                break;
            }
            // Without the earlier slices the earlier bytes count for nothing.
            record->SetFirstSchedule(false);
            record->SetCreatedSliceSize(0);
            record->SetTransferBytes(0);
        }
        if (!takePartial(name))
            return false;
        break;
    }
    default: {
        // Numbering, and "confirm": nobody is asked here.
        std::wstring numbered;
        std::wstring partial;
        if (!CDownloadNameRegistry::Instance()->ReserveNumberedName(folder, name, numbered, partial)) {
            LogError(L"no free partial name for " + AppendPath(folder, name) + L", the file is left out");
            return false;
        }
        KeepPartialName(AppendPath(folder, partial));
        record->SetNewFileName(numbered);
        record->SetTolvaneFileName(partial);
        break;
    }
    }
    db->InsertDownloadResumeFileInfo(transferId, m_transferInfo->GetDomain(), file);
    return true;
}

// ---- files announced while the download runs ----

bool CDownloadThread::AddDownloadFilesNotice(const std::wstring& fileListJson)
{
    WDocument notice;
    if (!ParseJson(notice, fileListJson) || !notice.IsObject()) {
        LogError(L"an added-files notice that is not a JSON object, refused");
        return false;
    }
    if (notice.FindMember(L"fileInfoList") == notice.MemberEnd()) {
        LogError(L"an added-files notice without its file list, refused");
        return false;
    }
    std::shared_ptr<CTransferManagerBaseThread> engine;
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        engine = m_transferManagerThread;
        if (!engine) {
            // Kept for the engine, which takes it when it starts.
            m_keptNotices.push_back(fileListJson);
            return true;
        }
    }
    HandNoticeToEngine(notice[L"fileInfoList"], JsonValueToBool(JsonMember(notice, L"isFinish"), false), engine);
    return true;
}

void CDownloadThread::HandKeptNotices(const std::shared_ptr<CTransferManagerBaseThread>& engine)
{
    std::vector<std::wstring> kept;
    {
        std::lock_guard<std::mutex> lock(m_engineMutex);
        kept.swap(m_keptNotices);
    }
    for (const std::wstring& text : kept) {
        WDocument notice;
        if (ParseJson(notice, text) && notice.IsObject() && notice.FindMember(L"fileInfoList") != notice.MemberEnd())
            HandNoticeToEngine(notice[L"fileInfoList"], JsonValueToBool(JsonMember(notice, L"isFinish"), false),
                               engine);
    }
}

void CDownloadThread::HandNoticeToEngine(const WValue& files, bool finish,
                                         const std::shared_ptr<CTransferManagerBaseThread>& engine)
{
    const std::string transferId = GetTransferId();
    if (files.IsArray()) {
        for (const WValue& element : files.GetArray()) {
            if (!element.IsObject()) {
                LogError(L"an added file that is not an object, left out");
                continue;
            }
            if (JsonValueToBool(JsonMember(element, L"isVirtualFile"), false)) {
                // Recorded, not downloaded.
                const std::wstring name = JsonValueToWideString(JsonMember(element, L"printFileName"), L"");
                CTransferInfoDBManager::Instance()->InsertVirutalFileInfo(
                    transferId, CreateUUIDString(), "", JsonValueToString(JsonMember(element, L"boxId"), ""),
                    AppendPath(m_transferInfo->GetRootPath(), name), name,
                    JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0),
                    JsonValueToBool(JsonMember(element, L"isFolder"), false), L"");
                continue;
            }
            // The engine takes one file object (an array would be skipped).
            engine->AddTransferFileInfo(element);
        }
    }
    if (finish) {
        engine->IsFinishAdditionFile(true);
        CTransferInfoDBManager::Instance()->IsFinishAddDownloadFile(transferId, true);
    }
}
