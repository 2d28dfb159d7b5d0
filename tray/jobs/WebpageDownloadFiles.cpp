// The files of a page download: the list made from the page's entries (and
// the listings of its virtual entries), the stored rows, what happens to a
// finished file (unpacked, its folder shown, run), and the names of files
// whose target exists, asked of the desktop user when the page wants that.

#include "tray/jobs/WebpageDownloadThread.h"

#include "common/json/JsonParse.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ExecuteFile.h"
#include "common/text/StringTable.h"
#include "common/util/InstallSlot.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/DownloadLeftovers.h"
#include "engine/downloadjob/UnpackDownloadedArchive.h"
#include "engine/filemodel/AdditionFileInfoQueue.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/job/EngineThread.h"
#include "engine/pagejob/PageDownloadEntries.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/RequestJson.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/commands/FolderOpener.h"
#include "tray/commands/LaunchableFile.h"
#include "tray/transfer/TransferManager.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

namespace fs = boost::filesystem;

namespace {

InstallSlot<DuplicateAsker>& AskerSlot()
{
    static InstallSlot<DuplicateAsker> slot("page downloads' duplicate question");
    return slot;
}

std::shared_ptr<CDownloadFileInfo> AsDownload(const std::shared_ptr<CFileInfo>& file)
{
    return std::dynamic_pointer_cast<CDownloadFileInfo>(file);
}

// true: something is there; false: nothing; error set when it cannot be told.
bool Exists(const std::wstring& path, boost::system::error_code& error)
{
    const fs::file_status status = fs::symlink_status(WideToUtf8(path), error);
    if (error == boost::system::errc::no_such_file_or_directory)
        error.clear();
    return !error && fs::exists(status);
}

void ShowFolder(const std::wstring& folder)
{
    boost::system::error_code error;
    if (fs::is_directory(WideToUtf8(folder), error))
        StartDesktopOpener(WideToUtf8(folder));
}

} // namespace

void SetDuplicateAsker(DuplicateAsker asker)
{
    AskerSlot().Install(asker ? std::make_shared<DuplicateAsker>(std::move(asker)) : nullptr);
}

// ---- the list ----

std::wstring CWebpageDownloadThread::RecieveDownloadFileInfo(const std::wstring& url)
{
    return FetchDownloadListing(*m_propertyData, url);
}

bool CWebpageDownloadThread::MakeFileList()
{
    return ListPageDownloadEntries(
        PageDownloadTarget{*m_webpageInfo, m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
                           [this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); },
                           [this] { return IsTerminate(); },
                           [this](const std::wstring& text) {
                               LogPageJobError(L"CWebpageDownloadThread", GetTransferId(), text);
                           }});
}

// ---- stored rows ----

bool CWebpageDownloadThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    return UseRows() ? CDownloadThread::InsertFileInfoDB(file) : true;
}

bool CWebpageDownloadThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    return UseRows() ? CDownloadThread::InsertFileSlicesDB(file) : true;
}

bool CWebpageDownloadThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file,
                                               std::shared_ptr<CFileSlice> slice)
{
    return UseRows() ? CDownloadThread::InsertFileSliceDB(file, slice) : true;
}

bool CWebpageDownloadThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (!m_propertyData)
        return false;
    const auto record = AsDownload(file);
    if (!record || !m_propertyData->GetResume() || record->IsTempFileSize() || !UseRows()) {
        InsertFileInfoDB(file);
        return false;
    }
    const std::string transferId = GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    if (!db->LoadDownloadFileInfoByTransferId(transferId, file)) {
        InsertFileInfoDB(file);
        return false;
    }
    // This run's end tells of the file too.
    db->TakeDownloadFileIntoRun(transferId, m_insertId, file);
    if (record->IsTransferCompleted())
        return true;
    const std::wstring partial = record->GetTolvaneFilePath();
    const StoredPartial found = FindStoredPartial(*record, m_propertyData->GetFileUser());
    if (found == StoredPartial::InPlace) {
        // The run that ended before its last steps had put the file in place.
        TakeFileInPlace(*record);
        InsertFileInfoDB(file);
        db->RemoveDownloadResumeFileInfo(partial, std::string());
        return true;
    }
    if (found == StoredPartial::GoesOn)
        return true;
    boost::system::error_code error;
    if (found == StoredPartial::NotRecorded && Exists(partial, error))
        return true;
    if (found == StoredPartial::StartsOver || (found == StoredPartial::NotRecorded && !error)) {
        // The partial file is gone: the file starts over.
        record->SetNewFileName(L"");
        record->SetFirstSchedule(false);
        record->SetCreatedSliceSize(0);
        record->SetTransferBytes(0);
        record->SetTolvaneFileName(L"");
        db->RemoveDownloadFileSlice(transferId, file);
        db->RemoveDownloadResumeFileInfo(partial, std::string());
    }
    InsertFileInfoDB(file);
    return false;
}

// ---- finished files ----

void CWebpageDownloadThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    const auto record = AsDownload(file);
    if (!record)
        return;
    InsertFileInfoDB(file);
    const std::wstring partial = record->GetTolvaneFilePath();
    // A file passed over wrote no partial file, and what is at its name is
    // not this download's.
    if (record->IsTransferPass()) {
        ReleasePartialName(partial);
        return;
    }
    CTransferInfoDBManager::Instance()->RemoveDownloadResumeFileInfo(partial, std::string());
    ReleasePartialName(partial);
    const std::wstring finalPath = record->GetDownloadFullPath();
    if (record->IsCompress())
        UnpackDownloadedArchive(record);
    const std::wstring folder = Utf8ToWide(fs::path(WideToUtf8(finalPath)).parent_path().string());
    if (m_webpageInfo->IsOpenFolder())
        ShowFolder(folder);
    if (!record->IsExecute())
        return;
    // A program or a launcher is never run: its folder is shown instead.
    if (IsLaunchableFile(WideToUtf8(finalPath))) {
        ShowFolder(folder);
        return;
    }
    // The run waits on a thread of its own: other files, a cancel and the
    // tray's exit never wait for the program.
    std::shared_ptr<boost::thread> run = StartEngineThread("open-file", [finalPath, folder] {
        if (!ExecuteFile(finalPath, true))
            ShowFolder(folder);
    });
    if (run)
        run->detach();
    else
        ShowFolder(folder);
}

// ---- existing targets ----

void CWebpageDownloadThread::RecordResume(const std::shared_ptr<CFileInfo>& file)
{
    CTransferInfoDBManager::Instance()->InsertDownloadResumeFileInfo(GetTransferId(),
                                                                     m_webpageInfo->GetDomain(), file);
}

bool CWebpageDownloadThread::ResumeEarlier(const std::shared_ptr<CFileInfoList>&,
                                           const std::shared_ptr<CDownloadFileInfo>& record,
                                           const std::string& earlierTransferId,
                                           const std::string& earlierRowId, const std::wstring& folder,
                                           bool& resume)
{
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    const auto freshPartial = [&] {
        const std::wstring partial = GetTlvFileName(folder, record->GetFileName());
        if (partial.empty()) {
            record->IsWithoutPartialName(true);
            return false;
        }
        record->SetTolvaneFileName(partial);
        return true;
    };
    if (!db->LoadDownloadFileInfoByRowId(earlierTransferId, earlierRowId, record)) {
        if (!freshPartial())
            return false;
        RecordResume(record);
        return true;
    }
    if (db->LoadDownloadFileSliceByRowId(earlierTransferId, earlierRowId, record)) {
        record->SetResumeTransferId(earlierTransferId);
        record->SetResumeRowId(earlierRowId);
        resume = true;
    } else {
        // Without the earlier slices the earlier bytes count for nothing.
        record->SetFirstSchedule(false);
        record->SetCreatedSliceSize(0);
        record->SetTransferBytes(0);
        if (!freshPartial())
            return false;
    }
    RecordResume(record);
    return true;
}

bool CWebpageDownloadThread::DuplicateFile(std::shared_ptr<CFileInfoList> fileList,
                                           std::shared_ptr<CFileInfo> file, bool& resume,
                                           bool& cancelTransfer)
{
    if (m_duplicateType.load() == PAGE_ANSWER_CANCEL) {
        cancelTransfer = true;
        return true;
    }
    const auto record = AsDownload(file);
    if (!record)
        return false;
    // Never the partial file of a download that still runs.
    const CEarlierPartialClaim earlier(m_webpageInfo->UseDb(), m_webpageInfo->GetDomain(), fileList, record,
                                       PartialNames());
    return DecideNames(fileList, record, earlier.Earlier(), resume, cancelTransfer);
}

bool CWebpageDownloadThread::DecideNames(const std::shared_ptr<CFileInfoList>& fileList,
                                         const std::shared_ptr<CDownloadFileInfo>& record,
                                         const EarlierPartial& earlier, bool& resume, bool& cancelTransfer)
{
    const std::shared_ptr<CFileInfo> file = record;
    const std::string transferId = GetTransferId();
    const std::string& earlierTransferId = earlier.transferId;
    const std::string& earlierRowId = earlier.rowId;
    const bool resumable = !record->IsTempFileSize() && !earlierRowId.empty();
    std::wstring folder = record->GetDownloadPath();
    if (!record->GetFolderName().empty())
        folder = AppendPath(folder, record->GetFolderName());
    const std::wstring name = record->GetFileName();
    const std::wstring partial = GetTlvFileName(folder, name);
    if (partial.empty()) {
        LogPageJobError(L"CWebpageDownloadThread", GetTransferId(),
                        L"no free partial name for " + AppendPath(folder, name) + L", the file fails");
        record->IsWithoutPartialName(true);
        return false;
    }
    if (resumable)
        RemoveDiedRunPlaceholder(record, earlier);
    boost::system::error_code error;
    const bool exists = Exists(record->GetDownloadFullPath(), error);
    if (exists)
        NoteUsersFile(*record);
    if (error) {
        record->SetTolvaneFileName(partial);
        return true;
    }
    if (!exists && !resumable) {
        record->SetTolvaneFileName(partial);
        RecordResume(file);
        return true;
    }
    std::lock_guard<std::mutex> lock(m_duplicateMutex);
    const int remembered = m_duplicateType.load();
    if (remembered == PAGE_ANSWER_CANCEL) {
        cancelTransfer = true;
        return true;
    }
    const auto autoName = [&] {
        const std::wstring numbered = GetAutoFileName(folder, name);
        const std::wstring numberedPartial = GetTlvFileName(folder, numbered);
        if (numberedPartial.empty()) {
            record->IsWithoutPartialName(true);
            return false;
        }
        record->SetNewFileName(numbered);
        record->SetTolvaneFileName(numberedPartial);
        RecordResume(file);
        return true;
    };
    switch (PageDuplicateRule(m_webpageInfo->GetDuplicationFile(), m_isDuplicateApplyAll, remembered)) {
    case PAGE_ANSWER_RESUME:
        record->SetTolvaneFileName(partial);
        if (record->IsTempFileSize() || !m_webpageInfo->UseDb())
            return true;
        return ResumeEarlier(fileList, record, earlierTransferId, earlierRowId, folder, resume);
    case PAGE_ANSWER_OVERWRITE:
        record->SetTolvaneFileName(partial);
        RecordResume(file);
        return true;
    case PAGE_ANSWER_SKIP:
        return false;
    case PAGE_ANSWER_NUMBERED:
        return autoName();
    default:
        break;
    }
    // Ask the desktop user.
    DuplicateQuestion question;
    question.transferId = Utf8ToWide(transferId);
    question.filePath = record->GetOriginalFilePath();
    question.autoFileName = GetAutoFileName(folder, name);
    question.fileSize = record->GetFileSize();
    question.resumable = resumable;
    if (m_stringTable) {
        question.language = m_stringTable->GetLanguage();
        question.resource = m_stringTable->GetStringTable();
    }
    const std::shared_ptr<DuplicateAsker> asker = AskerSlot().Get();
    const std::wstring answer = asker ? (*asker)(question, [this] { return IsTerminate(); }) : std::wstring();
    return ApplyDuplicateAnswer(answer, fileList, record, folder, partial, earlierTransferId, earlierRowId,
                                resume, cancelTransfer);
}

bool CWebpageDownloadThread::ApplyDuplicateAnswer(
    const std::wstring& answer, const std::shared_ptr<CFileInfoList>& fileList,
    const std::shared_ptr<CDownloadFileInfo>& record, const std::wstring& folder, const std::wstring& partial,
    const std::string& earlierTransferId, const std::string& earlierRowId, bool& resume, bool& cancelTransfer)
{
    const auto autoName = [&] {
        const std::wstring numbered = GetAutoFileName(folder, record->GetFileName());
        const std::wstring numberedPartial = GetTlvFileName(folder, numbered);
        if (numberedPartial.empty()) {
            record->IsWithoutPartialName(true);
            return false;
        }
        record->SetNewFileName(numbered);
        record->SetTolvaneFileName(numberedPartial);
        RecordResume(record);
        return true;
    };
    WDocument document;
    if (answer.empty() || !ParseJson(document, answer) || !document.IsObject()) {
        // No usable answer never replaces the existing file.
        if (!answer.empty())
            LogPageJobError(L"CWebpageDownloadThread", GetTransferId(),
                            L"an answer to the existing-file question that is not a JSON object");
        return autoName();
    }
    m_isDuplicateApplyAll = JsonValueToBool(JsonMember(document, L"isCheckAll"), false);
    const int type = static_cast<int>(JsonValueToUIntmax_t(JsonMember(document, L"type"), 0));
    m_duplicateType = type;
    if (m_isDuplicateApplyAll && m_webpageInfo->UseDb())
        CTransferInfoDBManager::Instance()->InsertDuplicationInfo(GetTransferId(), true, type);
    switch (type) {
    case PAGE_ANSWER_OVERWRITE:
        record->SetTolvaneFileName(partial);
        RecordResume(record);
        return true;
    case PAGE_ANSWER_RESUME:
        record->SetTolvaneFileName(partial);
        if (!m_webpageInfo->UseDb()) {
            RecordResume(record);
            return true;
        }
        return ResumeEarlier(fileList, record, earlierTransferId, earlierRowId, folder, resume);
    case PAGE_ANSWER_SAVE_AS: {
        const std::wstring path = JsonValueToWideString(JsonMember(document, L"filePath"), L"");
        const std::wstring newName = JsonValueToWideString(JsonMember(document, L"newFileName"), L"");
        const std::wstring chosenPartial = GetTlvFileName(path, newName);
        if (path.empty() || newName.empty() || chosenPartial.empty())
            return autoName();
        record->SetNewFileName(newName);
        record->SetDownloadPath(path);
        record->SetTolvaneFileName(chosenPartial);
        record->SetFolderName(L"");
        RecordResume(record);
        return true;
    }
    case PAGE_ANSWER_NUMBERED:
        return autoName();
    case PAGE_ANSWER_SKIP:
        return false;
    case PAGE_ANSWER_CANCEL:
        cancelTransfer = true;
        if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
            manager->CancelTransfer(m_webpageInfo->GetTransferInfoType(), GetTransferId(), false, false);
        RecordResume(record);
        return true;
    default:
        // An unknown answer never replaces the existing file either.
        return autoName();
    }
}
