#include "engine/commandjob/DownloadJobCore.h"

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ScopedFileUser.h"
#include "common/text/EntryRejections.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/commandjob/CommandJobSettings.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"
#include "engine/filemodel/DownloadPathCheck.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/RefusedFiles.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/records/TransferDownloadInfo.h"

#include <boost/filesystem.hpp>

#include <algorithm>

namespace fs = boost::filesystem;

namespace {

constexpr std::int32_t kDownloadRowPage = 1000;

std::shared_ptr<CTransferInfoDBManager> DownloadStore()
{
    return CTransferInfoDBManager::Instance();
}

std::shared_ptr<CDownloadFileInfo> AsDownload(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(file);
}

} // namespace

CDownloadJobCore::CDownloadJobCore(std::shared_ptr<CTransferDownloadInfo> request, std::string insertId,
                                   CommandJobServices services, DownloadJobRules rules)
    : CTransferJobCore(request, std::make_unique<CDownloadJobRows>(request, std::move(insertId)),
                       std::move(services), rules.run),
      m_downloadRequest(std::move(request)), m_downloadRules(rules)
{
}

CDownloadJobCore::~CDownloadJobCore()
{
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine())
        if (Running())
            engine->Terminate(false);
    Rows().Close();
    // Partial names of downloads that never ended are free again when
    // m_partialNames goes.
}

CDownloadJobRows& CDownloadJobCore::Rows()
{
    return static_cast<CDownloadJobRows&>(*m_rows);
}

// ---- the run ----

void CDownloadJobCore::OpenStores()
{
    const std::string transferId = m_request->GetTransferId();
    DownloadStore()->CreateDownloadFileInfoTable(transferId);
    DownloadStore()->RecordStoreRequester(false, transferId, m_request->GetRequesterUid());
    DownloadStore()->CreateDownloadFileSliceTable(transferId);
    DownloadStore()->CreateVirtualFileInfoTable(transferId, false);
}

void CDownloadJobCore::ExecuteTransferThread()
{
    bool retry = false;
    if (!PrepareEngineRun(retry))
        return;
    PrepareEngineOwner(m_engineOwner);
    auto engine = std::make_shared<CDownloadManagerThread>(m_engineOwner, m_propertyData, m_fileInfoList,
                                                           m_propertyData->GetSpeedCheckData(),
                                                           std::make_shared<CStringTable>());
    if (m_downloadRules.storedAdditionsFinished)
        engine->IsFinishAdditionFile(DownloadStore()->IsFinishAddDownloadFile(m_request->GetTransferId()));
    RunEngine(engine, retry);
}

void CDownloadJobCore::PrepareEngineOwner(DownloadEngineOwner& owner)
{
    owner.heldNames.emplace(m_request->GetTransferId(), m_propertyData->GetFileUser());
}

// ---- file list ----

bool CDownloadJobCore::MakeFileList()
{
    if (m_fileInfoList)
        return true;
    CTransferDownloadInfo& request = *m_downloadRequest;
    const auto log = [this](const std::wstring& text) { LogErrorLine(Utf8ToWide(JobName()) + L"\t" + text); };
    m_fileInfoList = std::make_shared<CFileInfoList>();
    m_fileInfoList->UseDb(request.UseDb());
    m_fileInfoList->SetExcludeFileCallback([this](const std::wstring& url, const std::wstring& path,
                                                  const std::wstring& name, const std::wstring& folder,
                                                  std::uint64_t size, std::int64_t time, bool isFolder,
                                                  std::wstring& integrity) {
        return ExcludeFile(url, path, name, folder, size, time, isFolder, integrity);
    });
    m_fileInfoList->SetLoadFromFileCallback(
        [this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    const eTransferMode mode = request.GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    std::wstring root = request.GetRootPath();
    const std::wstring subDir = TakeDataSubFolder(request);
    if (!subDir.empty()) {
        // The job's own folder is made and reached beneath the named one.
        if (m_propertyData)
            m_propertyData->SetNamedDownloadFolder(root);
        root = AppendPath(root, subDir);
    }

    if (!request.GetDownloadSliceInfoUrl().empty() || request.IsNewRelayTransfer()) {
        // The engine fills the list from the server; a retried new relay
        // transfer may first take back what it stored.
        if (m_downloadRules.relayRetryReloadsRows && request.IsNewRelayTransfer() && IsRetryTransfer()) {
            const std::int32_t count = GetDownloadFileInfoCount();
            for (std::int32_t start = 0; start < count;) {
                const auto page = LoadFileInfoByIndex(start, std::min(kDownloadRowPage, count - start));
                if (page.empty())
                    break;
                for (const auto& file : page)
                    if (file)
                        m_fileInfoList->InsertFileInfo(file);
                start += static_cast<std::int32_t>(page.size());
            }
        }
        m_fileInfoList->SetDownloadPath(root);
        return true;
    }

    // Before this run stores a row: the rows a file may take back are the
    // earlier runs'.
    Rows().ReadEarlierRuns();
    const WValue* files = request.GetFiles();
    if (!files || !files->IsArray()) {
        log(L"the request's files are not a list");
        return false;
    }
    // The elements left out are told in one line, however many there are.
    CEntryRejections leftOut(L"files elements left out", log);
    for (const WValue& element : files->GetArray()) {
        if (IsTerminate())
            return true;
        if (!element.IsObject()) {
            leftOut.Add(L"a files element that is not an object, left out");
            continue;
        }
        const std::wstring url = JsonValueToWideString(JsonMember(element, L"downloadUrl"), L"");
        const bool hasSize = element.FindMember(L"fileSize") != element.MemberEnd();
        const std::uint64_t size =
            hasSize ? JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0) : GetFileSizeFromUrl(url);
        std::wstring subFolder = JsonValueToWideString(JsonMember(element, L"subFolder"), L"");
        if (m_downloadRules.backslashSubFolders)
            std::replace(subFolder.begin(), subFolder.end(), L'\\', L'/');
        // The list refuses names that would leave the download folder (such
        // a file is listed as refused) and a second record of one unique id.
        const std::wstring name = JsonValueToWideString(JsonMember(element, L"printFileName"), L"");
        const bool listed = m_fileInfoList->InsertDownloadFileInfo(
            mode, url, request.GetViaUrl(), name, size, JsonValueToString(JsonMember(element, L"fileId"), ""),
            JsonValueToBool(JsonMember(element, L"isTempFileSize"), false), root, subFolder,
            JsonValueToBool(JsonMember(element, L"isFolder"), false), JsonMember(element, L"yelInfo"),
            JsonValueToString(JsonMember(element, L"rowID"), ""),
            JsonValueToString(JsonMember(element, L"boxId"), ""), false, request.IsSliceTransfer(),
            m_propertyData->GetCryptKey(), m_propertyData->GetCryptIV(), false,
            JsonValueToWideString(JsonMember(element, L"serverHost"), L""),
            JsonValueToWideString(JsonMember(element, L"serverID"), L""),
            JsonValueToWideString(JsonMember(element, L"serverGroupID"), L""),
            JsonValueToWideString(JsonMember(element, L"serverLatitude"), L""),
            JsonValueToWideString(JsonMember(element, L"serverLongitude"), L""), false);
        if (!listed && (!IsSafeDownloadFileName(name) || !IsSafeDownloadFolderName(subFolder))) {
            log(L"\"" + name + L"\" in \"" + subFolder +
                L"\": not a file in the download folder, not downloaded");
            ListRefusedDownloadEntry(*m_fileInfoList, url, name, UnsafeNameRefusal(),
                                     JsonValueToString(JsonMember(element, L"rowID"), ""),
                                     JsonValueToString(JsonMember(element, L"boxId"), ""));
        }
    }
    return true;
}

std::uint64_t CDownloadJobCore::GetFileSizeFromUrl(const std::wstring& url)
{
    return AnnouncedFileSize(m_propertyData, url);
}

void CDownloadJobCore::HandFilesToEngine(const WValue& files, bool finish,
                                         const std::shared_ptr<CTransferManagerBaseThread>& engine)
{
    const std::string transferId = m_request->GetTransferId();
    if (files.IsArray()) {
        CEntryRejections leftOut(L"added files left out", [this](const std::wstring& line) {
            LogErrorLine(Utf8ToWide(JobName()) + L"\t" + line);
        });
        for (const WValue& element : files.GetArray()) {
            if (!element.IsObject()) {
                leftOut.Add(L"an added file that is not an object, left out");
                continue;
            }
            if (JsonValueToBool(JsonMember(element, L"isVirtualFile"), false)) {
                // Recorded, not downloaded.
                const std::wstring name = JsonValueToWideString(JsonMember(element, L"printFileName"), L"");
                DownloadStore()->InsertVirutalFileInfo(
                    transferId, CreateUUIDString(), "", JsonValueToString(JsonMember(element, L"boxId"), ""),
                    AppendPath(m_request->GetRootPath(), name), name,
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
        DownloadStore()->IsFinishAddDownloadFile(transferId, true);
    }
}

// ---- local names ----

std::wstring CDownloadJobCore::GetAutoFileName(const std::wstring& folder, const std::wstring& name)
{
    return CDownloadNameRegistry::Instance()->FreeNumberedName(folder, name, m_propertyData->GetFileUser());
}

std::wstring CDownloadJobCore::GetTlvFileName(const std::wstring& folder, const std::wstring& name)
{
    return m_partialNames.Reserve(folder, name, m_propertyData->GetFileUser());
}

bool CDownloadJobCore::DuplicateFile(std::shared_ptr<CFileInfoList> fileList, std::shared_ptr<CFileInfo> file,
                                     bool& resume, bool&)
{
    const std::shared_ptr<CDownloadFileInfo> record = AsDownload(file);
    if (!record)
        return false;
    std::wstring folder = record->GetDownloadPath();
    if (!record->GetFolderName().empty())
        folder = AppendPath(folder, record->GetFolderName());
    const std::wstring name = record->GetFileName();
    const std::string transferId = m_request->GetTransferId();
    const auto noPartial = [&](const std::wstring& of) {
        LogErrorLine(Utf8ToWide(JobName()) + L"\tno free partial name for " + AppendPath(folder, of) +
                     L", the file fails");
        record->IsWithoutPartialName(true);
        return false;
    };
    const auto takePartial = [&](const std::wstring& of) {
        const std::wstring partial = GetTlvFileName(folder, of);
        if (partial.empty())
            return noPartial(of);
        record->SetTolvaneFileName(partial);
        return true;
    };

    switch (m_request->GetDuplicationFile()) {
    case DUPLICATION_FILE_OVERWRITE:
        if (!takePartial(name))
            return false;
        break;
    case DUPLICATION_FILE_NOSEND: {
        CScopedFileUser asUser(m_propertyData->GetFileUser());
        boost::system::error_code error;
        if (!asUser.Ok() ||
            (fs::exists(fs::status(WideToUtf8(record->GetDownloadFullPath()), error)) && !error))
            return false;
        break;
    }
    case DUPLICATION_FILE_RELAY: {
        const CEarlierPartialClaim claim(!record->IsTempFileSize() && m_request->UseDb(),
                                         m_request->GetDomain(), fileList, record, m_partialNames);
        const EarlierPartial& earlier = claim.Earlier();
        const std::string& earlierTransferId = earlier.transferId;
        const std::string& earlierRowId = earlier.rowId;
        // The empty file that held the final name for a run that died beside
        // its partial file is that run's, not the user's.
        if (earlier.Found())
            RemoveDiedRunPlaceholder(record, earlier);
        if (earlier.Found() &&
            DownloadStore()->LoadDownloadFileInfoByRowId(earlierTransferId, earlierRowId, file)) {
            if (!m_downloadRules.resumeNeedsEarlierSlices ||
                DownloadStore()->LoadDownloadFileSliceByRowId(earlierTransferId, earlierRowId, file)) {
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
        if (!CDownloadNameRegistry::Instance()->ReserveNumberedName(folder, name, numbered, partial,
                                                                    m_propertyData->GetFileUser()))
            return noPartial(name);
        m_partialNames.Keep(AppendPath(folder, partial));
        record->SetNewFileName(numbered);
        record->SetTolvaneFileName(partial);
        break;
    }
    }
    NoteUsersFile(*record);
    DownloadStore()->InsertDownloadResumeFileInfo(transferId, m_request->GetDomain(), file);
    return true;
}

// ---- what an ended download leaves ----

void CDownloadJobCore::RemoveDiedRunPlaceholder(const std::shared_ptr<CDownloadFileInfo>& record,
                                                const EarlierPartial& earlier)
{
    if (RemoveLeftPlaceholder(record->GetDownloadPath(), record->GetDownloadFullPath(), earlier.partialPath,
                              m_propertyData->GetFileUser()) == LeftPlaceholder::Removed)
        ForgetHeldFinalNames({earlier.partialPath});
}

void CDownloadJobCore::NoteUsersFile(const CDownloadFileInfo& record)
{
    const CDownloadFolder target(record.GetDownloadPath(), *m_propertyData, false);
    if (target.IsOpen() && target.Exists(record.GetDownloadFullPath()))
        m_leftovers.NoteUserFile(record.GetDownloadFullPath());
}

void CDownloadJobCore::ClearLeftovers(const std::shared_ptr<CFileInfoList>& fileList, bool cancelled)
{
    std::vector<std::shared_ptr<CDownloadFileInfo>> files;
    WalkDownloadJobFiles(StoredRows(), fileList ? fileList : m_fileInfoList,
                         [&](const std::shared_ptr<CFileInfo>& file) {
                             if (const std::shared_ptr<CDownloadFileInfo> download = AsDownload(file))
                                 files.push_back(download);
                         });
    const std::string domain = m_request->GetDomain();
    const bool stored = m_request->UseDb();
    const std::shared_ptr<CFileInfoList> live = fileList ? fileList : m_fileInfoList;
    // A failed or stopped download's partial file waits for its retry; a
    // cancelled one's for a later transfer a resume record offers it to.
    m_leftovers.Clear(
        files,
        [&](const std::shared_ptr<CDownloadFileInfo>& file) {
            return !cancelled || (stored && ResumeRecordNames(domain, file, file->GetTolvaneFilePath()));
        },
        [&](const std::shared_ptr<CDownloadFileInfo>& file) { return FailedOnFullDisk(live, file); },
        m_propertyData->GetFileUser());
}

// ---- stored rows ----

bool CDownloadJobCore::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    return Rows().LoadOrInsert(
        file, IsRetryTransfer(), m_downloadRules.resume, m_propertyData->GetFileUser(),
        [this](const std::shared_ptr<CFileInfo>& row) { return InsertFileInfoDB(row); });
}

bool CDownloadJobCore::DeleteFileSlice(const std::string& sliceKey)
{
    return Rows().DeleteSlice(sliceKey);
}

void CDownloadJobCore::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    InsertFileInfoDB(file);
    if (const std::shared_ptr<CDownloadFileInfo> download = AsDownload(file)) {
        ForgetHeldFinalName(*download);
        ReleasePartialName(Rows().ForgetPartial(file));
    }
}

void CDownloadJobCore::RemoveTransferInfoDB()
{
    Rows().RemoveAll();
}

std::int32_t CDownloadJobCore::GetDownloadFileInfoCount()
{
    return Rows().Count();
}

std::vector<std::shared_ptr<CFileInfo>> CDownloadJobCore::LoadFileInfoByIndex(std::int32_t start,
                                                                              std::int32_t count)
{
    return Rows().Load(start, count);
}

// ---- reports ----

std::wstring CDownloadJobCore::GetCallbackUrl()
{
    return JoinCallbackUrl(m_request->GetCallbackUrl(),
                           CTolvagentConfig::Instance()->GetDestinationCallbackUrl());
}

std::wstring CDownloadJobCore::MakeTransferResultQuery(const std::wstring& action,
                                                       std::shared_ptr<CFileInfoList> fileList,
                                                       bool withFiles)
{
    return DownloadResultQuery(*m_downloadRequest, action, StoredRows(), fileList, withFiles,
                               ReportedRunEnd(action));
}

std::wstring CDownloadJobCore::GetTransferCompletedFileInfo()
{
    return CompletedDownloadFilesList(StoredRows(), m_fileInfoList, m_propertyData->GetPostData());
}

StoredFileRows CDownloadJobCore::StoredRows()
{
    return StoredFileRows{
        [this] { return GetDownloadFileInfoCount(); },
        [this](std::int32_t start, std::int32_t count) { return LoadFileInfoByIndex(start, count); }};
}

bool CDownloadJobCore::TransferStart()
{
    SendStartReport();
    return true;
}

void CDownloadJobCore::TransferCompleted(std::shared_ptr<CFileInfoList> fileList)
{
    SendResultReport(L"transferCompleted", L"Callback TransferCompleted\t", fileList, true);
    RemoveTransferInfoDB();
    SendTermainteEvent();
}

void CDownloadJobCore::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    // Only the owner's cancel ends the download; a stopping agent goes on
    // from the partial files later.
    ClearLeftovers(fileList, IsTerminateByCommand());
    SendCancelReport(fileList);
    SendTermainteEvent();
    if (IsTerminateByCommand())
        RemoveTransferInfoDB();
}

void CDownloadJobCore::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    ClearLeftovers(fileList, false);
    SendResultReport(L"transferError", L"Callback TransferError\t", fileList, true);
    EndFailedRun();
}
