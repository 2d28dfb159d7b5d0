// The upload job's file list: the request's entries listed directly (a
// folder with content announced to the engine's file-info producer, which
// walks it while the transfer runs), or packed into one archive that becomes
// the transfer's only file; and the schedule filter every file passes.

#include "engine/commandjob/UploadJobCore.h"

#include "common/crypto/AesSizes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/EntryRejections.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadNames.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/PathChecks.h"
#include "engine/filemodel/RefusedFiles.h"
#include "engine/records/TransferInfo.h"
#include "engine/uploadjob/UploadFileFilter.h"
#include "engine/uploadjob/UploadPacking.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

namespace fs = boost::filesystem;

namespace {

// The parent folder as text: the path up to its last "/".
std::wstring FolderPartOf(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

template <std::size_t Size> std::array<unsigned char, Size> CopyBytes(const unsigned char* bytes)
{
    std::array<unsigned char, Size> copy{};
    std::copy(bytes, bytes + Size, copy.begin());
    return copy;
}

// A folder is the base itself when there is none yet; any entry offers its
// parent when that is shorter (it need not be an ancestor of the others).
void OfferBaseFolder(std::wstring& base, const std::wstring& path, bool isFolder)
{
    if (base.empty())
        base = isFolder ? path : FolderPartOf(path);
    else if (FolderPartOf(path).size() < base.size())
        base = FolderPartOf(path);
}

} // namespace

ExcludeFileCallback CUploadJobCore::BindExcludeFile()
{
    return [this](const std::wstring& url, const std::wstring& path, const std::wstring& name,
                  const std::wstring& subFolder, std::uint64_t size, std::int64_t modified, bool folder,
                  std::wstring& integrity) {
        return ExcludeFile(url, path, name, subFolder, size, modified, folder, integrity);
    };
}

bool CUploadJobCore::ExcludeFile(const std::wstring&, const std::wstring& path, const std::wstring& name,
                                 const std::wstring&, std::uint64_t size, std::int64_t, bool, std::wstring&)
{
    return ExcludeUploadFile(*m_request, *m_services.schedules, path, name, size);
}

bool CUploadJobCore::MakeFileList(const WValue& files, bool lastFiles)
{
    const std::wstring transferServer = m_request->GetTransferServer();
    if (transferServer.empty()) {
        LogErrorLine(JobName() + "\tno transfer server in request " + m_request->GetTransferId());
        return false;
    }
    if (m_fileInfoList && m_additionFileInfoQueue) {
        // A later run of this job: the list and the announced folders stay,
        // the queue open again. The earlier run's stop stopped it, and a
        // stopped queue gives nothing: the folders still in it would never
        // be walked, and the run would wait for them for ever.
        if (m_requestListed || !m_uploadRules.relistStoppedListing) {
            m_additionFileInfoQueue->Terminate(false);
            return true;
        }
        // The earlier run's listing was stopped part-way, before any engine
        // ran: its list lacks files and its queue the end of the announced
        // ones. This run lists the request afresh.
        m_fileInfoList.reset();
        m_additionFileInfoQueue.reset();
    }
    if (!m_additionFileInfoQueue)
        m_additionFileInfoQueue = std::make_shared<CAdditionFileInfoQueue>();
    if (!m_fileInfoList) {
        m_fileInfoList = std::make_shared<CFileInfoList>();
        m_fileInfoList->UseDb(m_request->UseDb());
        m_fileInfoList->SetExcludeFileCallback(BindExcludeFile());
        m_fileInfoList->SetLoadFromFileCallback(
            [this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); });
    }
    m_fileInfoList->SetMaxFileCount(m_propertyData->GetMaxFileCount());
    m_fileInfoList->SetMaxTotalFileSize(m_propertyData->GetMaxTotalFileSize());

    const eTransferMode mode = m_request->GetIsCrypt() ? TRANSFER_MODE_ENCRYPT : TRANSFER_MODE_PLAIN;
    const bool createRootFolder = m_request->IsCreateRootFolder();
    if (m_request->IsCompress()) {
        bool stopped = false;
        if (!PackFiles(files, stopped))
            return false;
        if (stopped)
            return true;
        const auto key = CopyBytes<AES_KEY_LENGTH>(m_propertyData->GetCryptKey());
        const auto iv = CopyBytes<AES_IV_LENGTH>(m_propertyData->GetCryptIV());
        m_fileInfoList->InsertUploadFileInfo(
            mode, transferServer, m_request->GetViaUrl(), m_archive.GetPath(), L"", createRootFolder, true,
            m_request->IsSliceTransfer(), false, key.data(), iv.data(), L"", L"", "", "");
    } else {
        if (!files.IsArray()) {
            LogErrorLine(JobName() + "\tthe request's files are not a list");
            return false;
        }
        ListFiles(files, mode, createRootFolder);
    }
    if (IsTerminate() && m_uploadRules.relistStoppedListing)
        return true;
    m_requestListed = true;
    if (lastFiles) {
        auto end = std::make_shared<CAdditionUploadFileInfo>();
        end->IsTerminate(true);
        m_additionFileInfoQueue->Push(end);
    }
    return true;
}

void CUploadJobCore::ListFiles(const WValue& files, eTransferMode mode, bool createRootFolder)
{
    const std::wstring transferServer = m_request->GetTransferServer();
    const std::wstring viaUrl = m_request->GetViaUrl();
    const auto key = CopyBytes<AES_KEY_LENGTH>(m_propertyData->GetCryptKey());
    const auto iv = CopyBytes<AES_IV_LENGTH>(m_propertyData->GetCryptIV());
    // The files go to the list in runs, which it examines on a few threads;
    // a run is listed before anything else this loop does (a log line, a
    // folder announced), so that all of it happens in the request's order.
    UploadListShared shared;
    shared.mode = mode;
    shared.url = transferServer;
    shared.viaUrl = viaUrl;
    shared.parentAsRoot = createRootFolder;
    shared.key = key.data();
    shared.iv = iv.data();
    std::vector<UploadListEntry> run;
    const auto listRun = [&] {
        if (run.empty())
            return;
        m_fileInfoList->InsertUploadFileInfos(shared, run, [this] { return IsTerminate(); });
        run.clear();
    };
    // The elements left out are told in one line, however many there are.
    CEntryRejections leftOut(L"files elements passed over", [this](const std::wstring& line) {
        LogErrorLine(Utf8ToWide(JobName()) + L"\t" + line);
    });
    const auto log = [&listRun, &leftOut](const std::wstring& text) {
        listRun();
        leftOut.Add(text);
    };
    static const WValue kNull;
    // Most entries are single files, one record each.
    m_fileInfoList->ReserveFileInfos(files.GetArray().Size());
    run.reserve(files.GetArray().Size());

    // The elements' states first, on a few threads: a status query changes
    // nothing the loop below could see. A failure is thrown again where its
    // element comes in turn.
    const auto elements = files.GetArray();
    const std::size_t count = elements.Size();
    std::vector<std::wstring> paths(count);
    std::vector<bool> examined(count, false);
    std::vector<std::exception_ptr> failures(count);
    for (std::size_t i = 0; i < count; ++i) {
        const WValue& element = elements[static_cast<rapidjson::SizeType>(i)];
        const bool isObject = element.IsObject();
        if (!isObject && !element.IsString() && !m_uploadRules.listUnreadableElements)
            continue;
        try {
            paths[i] = isObject ? JsonValueToWideString(JsonMember(element, L"filePath"), L"")
                                : JsonValueToWideString(element, L"");
            examined[i] = true;
        } catch (...) {
            failures[i] = std::current_exception();
        }
    }
    std::vector<fs::file_status> statuses(count);
    std::vector<boost::system::error_code> errors(count);
    RunPathChecks(count, [&](std::size_t i) {
        if (!examined[i])
            return;
        try {
            statuses[i] = fs::status(fs::path(WideToUtf8(paths[i])), errors[i]);
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });

    for (std::size_t i = 0; i < count; ++i) {
        const WValue& element = elements[static_cast<rapidjson::SizeType>(i)];
        if (IsTerminate())
            return listRun();
        const bool isObject = element.IsObject();
        const bool isText = element.IsString();
        if (!isObject && !isText) {
            if (!m_uploadRules.listUnreadableElements) {
                log(L"a files element that is neither a path nor an object, left out");
                continue;
            }
            log(L"a files element that is neither a path nor an object, listed without a path");
        }
        if (failures[i]) {
            listRun();
            std::rethrow_exception(failures[i]);
        }
        const std::wstring& path = paths[i];
        const std::string rowId = isObject ? JsonValueToString(JsonMember(element, L"rowID"), "") : "";
        const std::string boxId = isObject ? JsonValueToString(JsonMember(element, L"boxId"), "") : "";
        const std::wstring basePath =
            isObject ? JsonValueToWideString(JsonMember(element, L"basePath"), L"") : L"";
        const WValue& postData = isObject ? JsonMember(element, L"postData") : kNull;
        const WValue& yelInfo = isObject ? JsonMember(element, L"yelInfo") : kNull;
        const bool sliceTransfer = (isObject || isText) && m_request->IsSliceTransfer();

        boost::system::error_code error = errors[i];
        const fs::file_status status = statuses[i];
        if (error && error != boost::system::errc::no_such_file_or_directory) {
            log(L"cannot read the state of " + LogExcerpt(path) + L", left out");
            continue;
        }
        const bool isFolder = !error && fs::is_directory(status);
        bool hasContent = false;
        if (isFolder) {
            hasContent = !fs::is_empty(fs::path(WideToUtf8(path)), error);
            if (error) {
                log(L"cannot read the folder " + LogExcerpt(path) + L", left out");
                continue;
            }
        }
        OfferBaseFolder(m_baseFolderPath, path, isFolder);
        if (hasContent) {
            listRun();
            if (!m_request->GetScheduleId().empty() && m_request->IsRealTimeSchedule())
                m_services.schedules->InsertFileData(m_request->GetScheduleId(), path,
                                                     LastPathComponent(path), 0, L"");
            auto folder = std::make_shared<CAdditionUploadFileInfo>(
                transferServer, path, mode, createRootFolder, sliceTransfer, rowId, boxId);
            folder->SetBasePath(basePath);
            folder->SetEncryptKey(key.data());
            folder->SetEncryptIV(iv.data());
            folder->IsCheckAnotherProcess(m_propertyData->IsCheckAnotherProcess());
            if (isObject) {
                folder->SetPostData(postData);
                folder->SetYelInfo(yelInfo);
            }
            folder->SetExcludeFileCallback(BindExcludeFile());
            m_additionFileInfoQueue->Push(folder);
            continue;
        }
        if (!isFolder && !error && CDownloadNameRegistry::Instance()->IsBeingWritten(path)) {
            log(path + L": a download still writes it, not sent");
            ListRefusedUploadSource(*m_fileInfoList, transferServer, path, FileAccessRefusal(), rowId, boxId);
            continue;
        }
        UploadListEntry entry;
        entry.localPath = path;
        entry.sliceTransfer = sliceTransfer;
        if (isObject) {
            entry.readFileSize = element.FindMember(L"fileSize") == element.MemberEnd();
            entry.fileSize =
                entry.readFileSize ? 0 : JsonValueToUIntmax_t(JsonMember(element, L"fileSize"), 0);
            entry.newFileName = JsonValueToWideString(JsonMember(element, L"uniqueFileName"), L"");
            entry.postData = &postData;
            entry.yelInfo = &yelInfo;
            entry.rootPath = basePath;
            entry.rowId = rowId;
            entry.controlId = boxId;
        }
        run.push_back(std::move(entry));
    }
    listRun();
}

bool CUploadJobCore::PackFiles(const WValue& files, bool& stopped)
{
    stopped = false;
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateVirtualFileInfoTable(transferId, true);
    const std::wstring monitoringUrl = m_request->GetLastFolderMonitoringUrl();
    UploadPackingHooks hooks;
    hooks.isTerminate = [this] { return IsTerminate(); };
    hooks.sourceUser = m_propertyData->GetFileUser();
    hooks.recordEntry = [&](const PackedUploadEntry& entry) {
        db->InsertVirutalFileInfo(transferId, entry.fileId, entry.rowId, entry.boxId, entry.sourcePath,
                                  entry.entryName, entry.size, entry.isFolder, entry.yelInfo);
        db->InsertLastFolderInfo(transferId, entry.sourcePath, entry.entryName, entry.size,
                                 entry.monitoringPath, monitoringUrl);
        db->InsertSendRelayFileSlice(transferId, entry.fileId, entry.entryName, entry.size, entry.isFolder,
                                     true);
    };
    switch (PackUploadFiles(files, m_propertyData->GetResumeInfoPath(), m_archive, hooks)) {
    case eUploadPackResult::Stopped:
        stopped = true;
        return true;
    case eUploadPackResult::Failed:
        return false;
    case eUploadPackResult::Packed:
        break;
    }
    m_compressFilePath = m_archive.GetPath();
    return true;
}
