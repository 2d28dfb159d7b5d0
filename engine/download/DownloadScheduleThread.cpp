#include "engine/download/DownloadScheduleThread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/file/TolvaneFile.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/DownloadRequests.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/DownloadFolder.h"
#include "engine/filemodel/DownloadPathCheck.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/NamedMutexManager.h"
#include "engine/job/ScheduleItem.h"
#include "engine/job/TransferServerRequest.h"

namespace fs = boost::filesystem;

namespace {

// How long a worker waits before an item that found nothing to do comes round
// again: no spinning, and a stop is not held up long.
constexpr auto kLookAgainWait = std::chrono::milliseconds(100);

// A start offset lies beyond a file of known, non-zero size.
bool IsBeyondFile(const CDownloadFileInfo& file, std::uint64_t start)
{
    const std::uint64_t size = file.GetFileSize();
    return size != 0 && !file.IsFolder() && !file.IsTempFileSize() && size <= start;
}

std::uint64_t ClampEnd(const CDownloadFileInfo& file, std::uint64_t end)
{
    const std::uint64_t size = file.GetFileSize();
    if (!file.IsTempFileSize() && size != 0 && !file.IsFolder() && end >= size - 1)
        return size - 1;
    return end;
}

// Creates the file when it does not exist and closes it at once: the name is
// then taken. A link at the name or on the way to it is refused.
bool ReserveName(const CDownloadFolder& folder, const std::wstring& path)
{
    CTolvaneFile file;
    if (!folder.OpenFile(path, O_RDONLY | O_CREAT, file))
        return false;
    file.Close();
    return true;
}

// What holds a final name: the empty file made here, or a file found there.
struct HeldName {
    bool made = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// ReserveName of a final name, telling whether the empty file is this
// reservation's own (the job's placeholder file, linked under the name).
bool ReserveFinalName(CPlaceholderFile& placeholder, const CDownloadFolder& folder, const std::wstring& path,
                      HeldName& held)
{
    held = HeldName{};
    struct stat status {};
    if (placeholder.Hold(folder, path, status)) {
        if (status.st_ino != 0)
            held = HeldName{true, static_cast<std::uint64_t>(status.st_dev),
                            static_cast<std::uint64_t>(status.st_ino)};
        return true;
    }
    return errno == EEXIST && ReserveName(folder, path);
}

} // namespace

CNamedMutexRegistry CDownloadScheduleThread::m_checkDuplicateFileMutexList;
std::mutex CDownloadScheduleThread::m_oneDuplicationFileMutex;

CDownloadScheduleThread::CDownloadScheduleThread(CDownloadManagerThread* manager,
                                                 std::shared_ptr<CPropertyDataBase> settings,
                                                 std::shared_ptr<CFileInfoList> fileInfoList,
                                                 CTransferQueue* transferQueue)
    : CScheduleBaseThread(std::move(settings), std::move(fileInfoList), transferQueue), m_manager(manager)
{
    {
        std::lock_guard<std::mutex> lock(m_workListMutex);
        m_workList = m_fileInfoList->GetFileInfoOrder();
    }
    m_manager->Files().CountReleasedFilesBy(&CDownloadScheduleThread::CountedFile);
    CDownloadScheduleThread::RemoveTransferCompletedFileInfo();
}

CDownloadScheduleThread::~CDownloadScheduleThread() = default;

void CDownloadScheduleThread::SetTransferCancel(bool cancel)
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    m_cancel = cancel;
}

bool CDownloadScheduleThread::GetTransferCancel() const
{
    std::lock_guard<std::mutex> lock(m_cancelMutex);
    return m_cancel;
}

bool CDownloadScheduleThread::LoadResumeFile(const std::shared_ptr<CTransferFileInfo>&, const std::wstring&)
{
    return true;
}

bool CDownloadScheduleThread::MoreFilesMayCome() const
{
    return !m_fileInfoList->IsFinishAdditionFile() || m_manager->GetAdditionFileInfoQueueCount() > 0;
}

void CDownloadScheduleThread::TopUp()
{
    if (!m_sessionCount)
        return;
    const int missing =
        2 * *m_sessionCount - m_scheduleQueue.GetCreateFileSliceCount() - m_manager->GetTransferItemCount();
    for (int i = 0; i < missing; ++i)
        PushCreateFileSlice(std::string());
}

ReleasedFiles CDownloadScheduleThread::CountedFile(const CFileInfoList& list, const CTransferFileInfo& file)
{
    // A listed total holds every file's size already. A completed file
    // counts whole: one restored from its row after a restart has no byte
    // count of its own, as the row's refresh leaves its bytes out.
    return ReleasedFiles{1, list.GetTotalFileSize() == 0 ? file.GetFileSize() : 0,
                         file.IsTransferCompleted() ? file.GetFileSize() : file.GetTransferBytes()};
}

void CDownloadScheduleThread::CountFileLocked(const CDownloadFileInfo& file)
{
    CountLocked(CountedFile(*m_fileInfoList, file));
}

void CDownloadScheduleThread::CountLocked(const ReleasedFiles& counted)
{
    m_manager->IncTotalBytes(counted.totalBytes);
    m_manager->IncExcludeTransferBytes(counted.creditedBytes);
    m_manager->IncTransferTotalBytes(counted.creditedBytes);
}

bool CDownloadScheduleThread::InsertWorkingFileInfo(std::shared_ptr<CFileInfo> fileInfo)
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    if (!m_fileInfoList->InsertFileInfo(fileInfo))
        return false;
    if (const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(fileInfo)) {
        CountFileLocked(*file);
        if (file->IsTransferPass())
            m_manager->IncTransferCompletedCount();
        if (file->IsTransferCompleted())
            m_manager->CountEarlierCompletedFiles(1);
    }
    m_workList.push_back(fileInfo->GetUniqueId());
    TopUp();
    return true;
}

void CDownloadScheduleThread::RemoveTransferCompletedFileInfo()
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    for (auto it = m_workList.begin(); it != m_workList.end();) {
        const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(*it));
        if (!file) {
            it = m_workList.erase(it);
            continue;
        }
        // Decryption works in place: where a crash cut it, the bytes may be
        // plaintext already and are fetched again rather than decrypted twice.
        if (const auto crypt = std::dynamic_pointer_cast<CDecryptFileInfo>(file);
            crypt && !file->IsTransferCompleted())
            file->DecTransferBytes(crypt->RefetchUndecryptedSlices());
        CountFileLocked(*file);
        if (file->IsTransferCompleted()) {
            it = m_workList.erase(it);
            m_manager->CountEarlierCompletedFiles(1);
            continue;
        }
        file->PrepareRetryTransfer();
        file->InitFileSliceCreationCompleted();
        ++it;
    }
    // An earlier run of the job wrote these whole and let go of their records.
    const ReleasedFiles released = m_fileInfoList->GetReleasedFiles();
    if (released.count > 0) {
        CountLocked(released);
        m_manager->CountEarlierCompletedFiles(released.count);
    }
}

std::shared_ptr<CFileInfo> CDownloadScheduleThread::GetNextFileInfo()
{
    // At the open-file limit only a file that is open already may be cut:
    // a walk that found none is not repeated before a file is let go of
    // (or a pause's time has passed, so a change nobody announced is seen
    // too), as it reads every file not yet sliced.
    const std::uint64_t ticket = m_scheduleQueue.FileTicket();
    const bool mayOpen = m_manager->GetOpenFileCount() <= CDownloadManagerThread::kOpenFilesToSchedule;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(m_workListMutex);
    if (!mayOpen && m_fruitlessWalk && m_fruitlessWalk->ticket == ticket && now < m_fruitlessWalk->until)
        return nullptr;
    m_fruitlessWalk.reset();
    for (auto it = m_workList.begin(); it != m_workList.end();) {
        const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(*it));
        if (!file) {
            // Let go of by the list once it was written.
            it = m_workList.erase(it);
            continue;
        }
        bool finished = file->IsTransferCompleted() || file->IsTransferCancel() || file->IsTransferPass();
        if (!finished && file->GetRefusedStatus() != 0) {
            PassRefusedFile(file);
            finished = true;
        }
        if (file->IsCreationSliceCompleted() || finished) {
            it = m_workList.erase(it);
            if (finished)
                m_manager->Files().EraseFileInfo(file);
            continue;
        }
        if (file->IsCreatingFileSlice()) {
            ++it;
            continue;
        }
        if (mayOpen || file->IsOpenFile())
            return file;
        ++it;
    }
    if (!mayOpen)
        m_fruitlessWalk = FruitlessWalk{ticket, now + kLookAgainWait};
    return nullptr;
}

void CDownloadScheduleThread::PassRefusedFile(const std::shared_ptr<CDownloadFileInfo>& file)
{
    // The engine's start took the failed state back, as for any file of a
    // new run; the listing's texts stay.
    file->SetTransferError(true);
    if (file->IsTransferPass(true)) {
        CTransferError error;
        error.SetErrorType(ErrorType::FileAccess);
        error.SetStatusCode(file->GetRefusedStatus());
        error.SetErrorMessage(file->GetErrorMessage());
        error.SetFilename(file->GetFileName());
        m_manager->LogFailedFile(*file, error);
        // The flag first: the job may end as soon as the file counts.
        m_manager->IsTransferErrorAndSkipFile(true);
        m_manager->PostTransferCompleted(true);
    }
    m_manager->CallbackInsertFileInfoDB(file);
}

void CDownloadScheduleThread::SetSliceSize(const std::shared_ptr<CTransferFileInfo>& fileInfo)
{
    const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(fileInfo);
    if (!file)
        return;
    if (file->IsTempFileSize()) {
        file->SetSliceSize(0);
        return;
    }
    if (file->GetSliceSize() > 0)
        return;
    std::uint64_t candidate = static_cast<std::uint64_t>(m_sliceSize);
    if (const std::shared_ptr<CFileSlice> first = file->GetFileSliceFromIndex(0))
        candidate = first->GetTransferEndOffset() - first->GetTransferStartOffset() + 1;
    std::uint64_t size = std::min<std::uint64_t>(file->GetFileSize(), candidate);
    if (file->IsCrypt() && size % 16 != 0)
        size += 16 - size % 16;
    file->SetSliceSize(static_cast<std::int64_t>(size));
}

void CDownloadScheduleThread::Entry()
{
    for (;;) {
        const std::shared_ptr<CScheduleItem> item = m_scheduleQueue.Pop();
        if (!item)
            continue;
        switch (item->GetScheduleType()) {
        case SCHEDULE_TYPE_TERMINATE:
            return;
        case SCHEDULE_TYPE_CREATE_FILE_SLICE:
            CreateFileSlice(item);
            break;
        case SCHEDULE_TYPE_RECREATE_FILE_SLICE:
            RecreateFileSlice(item);
            break;
        default:
            break;
        }
        NoteWorkListRoom();
    }
}

void CDownloadScheduleThread::RecreateFileSlice(const std::shared_ptr<CScheduleItem>& item)
{
    const auto file =
        std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(item->GetUniqueId()));
    if (!file)
        return;
    download_request::ClearRecord(*file);
    PushFrontWorkFileInfo(item->GetUniqueId());
    m_scheduleQueue.WakeForFile();
    TopUp();
}

// ---- one create item ----

void CDownloadScheduleThread::CreateFileSlice(const std::shared_ptr<CScheduleItem>& item)
{
    if (GetTransferCancel())
        return;
    if (GetWorkFileInfoCount() <= 0) {
        if (MoreFilesMayCome()) {
            // Files may still come: look again a little later.
            PushCreateFileSlice(std::string());
            m_scheduleQueue.WaitForUrgentItem(kLookAgainWait);
        }
        return;
    }
    std::shared_ptr<CDownloadFileInfo> file;
    {
        std::unique_lock<std::mutex> creationLock(m_sliceCreationMutex);
        // Taken before the look: a file let go of after it ends the pause
        // below.
        const std::uint64_t ticket = m_scheduleQueue.FileTicket();
        file = std::dynamic_pointer_cast<CDownloadFileInfo>(GetNextFileInfo());
        if (!file) {
            // Nothing ready (busy files, the open-file limit): wait until
            // another worker lets go of a file or the writer closes one
            // before the item comes round again. Nothing left: the item ends
            // here.
            if (GetWorkFileInfoCount() <= 0 && !MoreFilesMayCome())
                return;
            PushCreateFileSlice(std::string());
            creationLock.unlock();
            m_scheduleQueue.WaitForFile(kLookAgainWait, ticket);
            return;
        }
        file->SetCreatingFileSlice(true);
    }
    // A file with slices left to cut is free for the next one again: a
    // worker that found every file busy may cut it.
    struct CreatingFlag {
        CDownloadFileInfo& file;
        CScheduleQueue& queue;
        ~CreatingFlag()
        {
            file.SetCreatingFileSlice(false);
            if (!file.IsCreationSliceCompleted())
                queue.WakeForFile();
        }
    } creating{*file, m_scheduleQueue};
    if (PrepareFile(file, item))
        MakeTransferItem(file);
}

bool CDownloadScheduleThread::PrepareFile(const std::shared_ptr<CDownloadFileInfo>& file,
                                          const std::shared_ptr<CScheduleItem>& item)
{
    if (!file->IsSendDownloadStart()) {
        file->SetStartTransferTime(CTolvClock::SteadyNow());
        CTransferError error(m_propertyData->GetRetryTransferCount(),
                             m_propertyData->GetRetryTransferDelay());
        const bool sent = m_manager->SendStartDownloadFile(file, error);
        file->IsSendDownloadStart(sent);
        if (!sent) {
            FileErrorOutcome(file, error, item);
            return false;
        }
    }
    if (!file->GetFirstSchedule() && !PrepareFirstSchedule(file, item))
        return false;

    const bool via = m_propertyData->IsViaTransfer();
    if (!file->IsSendDownloadFileInfo() && (via || !file->GetViaUrl().empty())) {
        CTransferError error(m_propertyData->GetRetryTransferCount(),
                             m_propertyData->GetRetryTransferDelay());
        if (!SendDownloadFileInfo(file, error)) {
            m_manager->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\tSendDownloadFileInfo failed");
            if (!m_manager->IsTerminate()) {
                if (m_manager->CallbackTransferErrorConfirm(file, error))
                    PushRetryItem(item);
                else
                    m_manager->EndFailedStep(error, file);
                m_manager->CallbackInsertFileInfoDB(file);
            }
            return false;
        }
    }
    return m_propertyData->IsDisableClientIO() || file->IsOpenFile() || OpenTemporaryFile(file, item);
}

bool CDownloadScheduleThread::PrepareFirstSchedule(const std::shared_ptr<CDownloadFileInfo>& file,
                                                   const std::shared_ptr<CScheduleItem>& item)
{
    SetSliceSize(file);
    if (file->GetNewFileName().empty())
        file->SetNewFileName(file->GetFileName());
    const std::wstring rememberedName = file->GetNewFileName();
    if (file->GetTolvaneFileName().empty())
        file->CreateTolvaneFileName(L".tlv0");
    const auto reportServer = [&] {
        m_manager->PushMFTServerInfo(file, m_propertyData->GetServerHost(), m_propertyData->GetServerId(),
                                     m_propertyData->GetServerGroupId(), std::wstring(), std::wstring(),
                                     false);
        file->SetFirstSchedule(true);
    };
    if (file->IsFolder()) {
        m_manager->CallbackInsertFileInfoDB(file);
        m_manager->CallbackInsertFileSlicesDB(file);
        reportServer();
        return true;
    }
    const std::wstring finalPath = file->GetDownloadFullPath();
    if (m_propertyData->IsDisableClientIO()) {
        reportServer();
        return true;
    }

    const bool oneLock = m_propertyData->UseOneDuplicationFileMutex();
    std::shared_ptr<CNamedMutexManager> entry;
    std::unique_lock<std::mutex> duplicateLock;
    if (oneLock) {
        duplicateLock = std::unique_lock<std::mutex>(m_oneDuplicationFileMutex);
    } else {
        entry = GetDuplicateFileMutex(finalPath);
        duplicateLock = std::unique_lock<std::mutex>(entry->GetMutex());
    }
    const auto release = [&] {
        if (duplicateLock.owns_lock())
            duplicateLock.unlock();
        if (!oneLock)
            RemoveDuplicateFileMutex(finalPath);
    };
    // A file the owner left out is passed over: it counts as finished, but
    // neither its size nor bytes an earlier run credited count any more.
    const auto endFile = [&](bool passed) {
        if (passed)
            file->IsTransferPass(true);
        else
            file->SetTransferCancel(true);
        file->SetFirstSchedule(true);
        file->SetCreationSliceCompleted(true);
        release();
        if (passed) {
            const std::uint64_t credited = file->GetTransferBytes();
            m_manager->DecExcludeTransferBytes(credited);
            m_manager->DecTransferTotalBytes(credited);
            m_manager->DecTotalBytes(file->GetFileSize());
            m_manager->PushTransferCompletedId(file->GetUniqueId());
            // The batch form tells of files whose rows are stored.
            if (m_manager->OwnerTakes(JobOwnerSlot::FilesTransferCompleted))
                m_manager->CallbackInsertFileInfoDB(file);
            m_manager->CallbackFilesTransferCompleted({file});
        }
        m_manager->PostTransferCompleted(passed);
    };

    if (!file->IsPassDuplicateFile()) {
        bool resume = false;
        bool cancel = false;
        file->IsWithoutPartialName(false);
        if (!m_manager->CallbackDuplicateFile(file, resume, cancel)) {
            // No name to write it under is no file the user chose to skip.
            if (file->IsWithoutPartialName()) {
                // The name the engine gave it is another's file: nothing of
                // this download's may be looked for or removed there.
                file->SetTolvaneFileName(L"");
                release();
                const std::wstring partials = file->GetDownloadFullPath() + L".tlv";
                FileAccessFailure(file, L"openFile\t" + partials + L"\tno free partial name\r\n",
                                  FileAccessCode::Open, partials, L"openFIle", item, EEXIST);
                return false;
            }
            endFile(true);
            PushCreateFileSlice(m_itemsNameSlices ? file->GetUniqueId() : std::string());
            return false;
        }
        file->IsPassDuplicateFile(true);
        if (resume) {
            file->SetNewTransfer(false);
            if (file->GetFileSliceFromIndex(0)) {
                m_manager->IncExcludeTransferBytes(file->GetTransferBytes());
                m_manager->IncTransferTotalBytes(file->GetTransferBytes());
            }
        } else if (cancel) {
            SetTransferCancel(true);
            if (m_itemsNameSlices) {
                // The file's slice items still circulate: they meet the
                // cancelled file and drop it.
                file->SetTransferCancel(true);
                file->SetFirstSchedule(true);
                release();
                PushCreateFileSlice(file->GetUniqueId());
            } else {
                endFile(false);
            }
            return false;
        }
    }
    if (file->GetNewFileName() != rememberedName || file->GetTolvaneFileName().empty())
        file->CreateTolvaneFileName(L".tlv0");
    const std::wstring namedPath = file->GetDownloadFullPath();
    file->SetFilePath(namedPath);
    const std::wstring tolvanePath = file->GetTolvaneFilePath();
    // The owner's answer may have renamed the file: both names must still
    // lie inside the download folder before anything is made.
    const std::wstring downloadPath = file->GetDownloadPath();
    const bool inside = IsSafeDownloadFileName(file->GetNewFileName()) &&
                        IsBelowDownloadFolder(downloadPath, namedPath) &&
                        IsBelowDownloadFolder(downloadPath, tolvanePath);
    if (!inside) {
        release();
        FileAccessFailure(file, L"openFile\t" + namedPath + L"\toutside the download folder\r\n",
                          FileAccessCode::Open, namedPath, L"openFIle", item);
        return false;
    }
    // The folders are made with the rights of the user the download is for;
    // names are taken beneath the download folder, never through a link.
    const CDownloadFolder folder(downloadPath, *m_propertyData, true);
    const bool folderMade = folder.MakeParentFolder(tolvanePath);
    // Each reason is read right after its own call: the calls after a
    // failure set errno of their own.
    int reason = folderMade ? 0 : errno;
    // The partial file is opened here, which takes its name as well: one
    // create in the download folder fewer per file (OpenTemporaryFile then
    // finds it open).
    HeldName held;
    bool reserved = ReserveFinalName(m_placeholder, folder, namedPath, held);
    if (!reserved && reason == 0)
        reason = errno;
    if (reserved)
        m_manager->CallbackFinalNameHeld(file, held.made, held.device, held.inode);
    bool openedHere = false;
    if (reserved && (file->IsOpenFile() || file->IsFolder())) {
        reserved = ReserveName(folder, tolvanePath);
    } else if (reserved) {
        reserved = openedHere = file->OpenFile(folder, tolvanePath);
    }
    if (!reserved && reason == 0)
        reason = errno;
    if (openedHere)
        m_manager->IncOpenFileCount();
    // Stored once the partial file is open, with its identity, which tells
    // a later run its file at either name. A new plain file fetched whole in
    // one slice not cut yet has no slice row before the writer's or a
    // session's (which bring the file's row first): its row goes with the
    // writer's next rows while it transfers.
    const bool oneNewSlice = file->IsNewTransfer() && file->GetFileSliceCount() == 0 && !file->IsCrypt() &&
                             !file->IsTempFileSize() &&
                             file->GetSliceSize() >= static_cast<std::int64_t>(file->GetFileSize());
    if (oneNewSlice) {
        m_manager->CallbackInsertFileSlicesDB(file);
        m_manager->StoreOpenedFileRow(file);
    } else {
        m_manager->CallbackInsertFileInfoDB(file);
        m_manager->CallbackInsertFileSlicesDB(file);
    }
    release();
    if (!reserved) {
        if (!folderMade) {
            FileAccessFailure(file, L"create_directories\t" + tolvanePath + L"error\r\n",
                              FileAccessCode::MakeFolder, tolvanePath, L"create_directories", item, reason);
            return false;
        }
        FileAccessFailure(file, L"openFile\t" + tolvanePath + L"\terror\r\n", FileAccessCode::Open,
                          tolvanePath, L"openFIle", item, reason);
        return false;
    }
    reportServer();
    return true;
}

bool CDownloadScheduleThread::OpenTemporaryFile(const std::shared_ptr<CDownloadFileInfo>& file,
                                                const std::shared_ptr<CScheduleItem>& item)
{
    const std::wstring tolvanePath = file->GetTolvaneFilePath();
    if (!IsBelowDownloadFolder(file->GetDownloadPath(), tolvanePath)) {
        FileAccessFailure(file, L"openFile\t" + tolvanePath + L"\terror\r\n", FileAccessCode::Open,
                          tolvanePath, L"openFIle", item);
        return false;
    }
    const CDownloadFolder folder(file->GetDownloadPath(), *m_propertyData, true);
    if (!folder.MakeParentFolder(tolvanePath)) {
        const int reason = errno;
        FileAccessFailure(file, L"create_directories\t" + tolvanePath + L"error\r\n",
                          FileAccessCode::MakeFolder, tolvanePath, L"create_directories", item, reason);
        return false;
    }
    if (file->IsFolder())
        return true;
    if (!file->OpenFile(folder, tolvanePath)) {
        const int reason = errno;
        FileAccessFailure(file, L"openFile\t" + tolvanePath + L"\terror\r\n", FileAccessCode::Open,
                          tolvanePath, L"openFIle", item, reason);
        return false;
    }
    m_manager->IncOpenFileCount();
    return true;
}

void CDownloadScheduleThread::QueueItem(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start,
                                        std::uint64_t end, const std::shared_ptr<CFileSlice>& slice,
                                        bool fresh)
{
    auto item = std::make_shared<CTransferItem>(TRANSFER_ITEM_TYPE_TRANSFER);
    item->SetUniqueId(file->GetUniqueId());
    item->SetTransferStartOffset(start);
    item->SetTransferEndOffset(end);
    slice->SetCreationComplete(true);
    file->SetCreationSliceCompleted(file->CheckCreateSliceComplete());
    // A slice just cut that is the whole of a plain file of known size has
    // nothing to record yet: its row would say only where it lies, and a
    // resumed run that finds no row cuts the file again from its start. The
    // writer stores it once written, the session when its fetch fails or
    // ends short. A slice of a larger file is stored, so a resumed run finds
    // every slice cut before as it was cut, whatever its slice size: its row
    // is held until a slice-row write of its file at or past it, which
    // stores the held rows below its own slices first, or drops it for the
    // slice's written row in the same write. An encrypted slice is stored
    // at once, with its chaining state, and so is a slice of a
    // provisional-size file: they complete on other paths.
    const bool wholeFile = !file->IsFolder() && start == 0 && end + 1 >= file->GetFileSize();
    if (file->IsCrypt() || file->IsTempFileSize())
        m_manager->CallbackInsertFileSliceDB(file, slice);
    else if (!fresh || !wholeFile)
        m_manager->HoldCutSliceRow(file, slice);
    m_transferQueue->Push(item);
    m_manager->IncTransferItemCount();
}

void CDownloadScheduleThread::MakeTransferItem(const std::shared_ptr<CDownloadFileInfo>& file)
{
    const auto beyond = [&] {
        PushCreateFileSlice(std::string());
        file->SetCreationSliceCompleted(true);
        // Nothing was left to fetch, or the last fetch was written before
        // its file's slices were all cut: no write finishes the file then.
        if (file->IsTransferCompletedAllFileSlice())
            m_manager->PushFinishFoundFile(file->GetUniqueId());
    };
    if (const std::shared_ptr<CFileSlice> slice = file->GetNextTransferFileSlice(false)) {
        const std::uint64_t start = slice->GetTransferStartOffset();
        if (IsBeyondFile(*file, start)) {
            beyond();
            return;
        }
        const std::uint64_t end = ClampEnd(*file, slice->GetTransferEndOffset());
        ForgetOverlongProgress(*slice, start);
        if (HandToDecrypt(file, slice)) {
            PushCreateFileSlice(std::string());
            return;
        }
        QueueItem(file, start, end, slice, false);
        return;
    }
    const std::int64_t sliceSize = file->GetSliceSize();
    for (;;) {
        const std::uint64_t start = file->GetNextTransferStartOffset();
        if (IsBeyondFile(*file, start)) {
            beyond();
            return;
        }
        std::uint64_t end =
            ClampEnd(*file, sliceSize > 0 ? start + static_cast<std::uint64_t>(sliceSize) - 1 : 0);
        std::shared_ptr<CFileSlice> slice;
        bool stored = false;
        if (!file->IsNewTransfer())
            slice = m_manager->CallbackLoadFileSliceDB(file, start);
        if (slice) {
            stored = true;
            end = slice->GetTransferEndOffset();
            if (start == 0 && file->GetSliceSize() == 0)
                file->SetSliceSize(static_cast<std::int64_t>(end + 1));
            const auto transferred =
                static_cast<std::uint64_t>(std::max<std::int64_t>(slice->GetTransferBytes(), 0));
            m_manager->IncExcludeTransferBytes(transferred);
            m_manager->IncTransferTotalBytes(transferred);
        } else if (file->IsCrypt()) {
            auto crypt = std::make_shared<CDecryptFileSlice>();
            if (start == 0) {
                if (const auto cryptFile = std::dynamic_pointer_cast<CDecryptFileInfo>(file))
                    crypt->SetDecryptIV(cryptFile->GetDecryptIV().data());
            }
            slice = crypt;
        } else {
            slice = std::make_shared<CDownloadFileSlice>();
        }
        if (!stored) {
            slice->SetTransferStartOffset(start);
            slice->SetTransferEndOffset(end);
        }
        file->InsertFileSlices(slice);
        if (slice->IsTransferCompleted())
            continue;
        QueueItem(file, start, ClampEnd(*file, slice->GetTransferEndOffset()), slice, !stored);
        return;
    }
}

void CDownloadScheduleThread::ForgetOverlongProgress(CFileSlice& slice, std::uint64_t start)
{
    // More bytes recorded than the slice holds: the record cannot be trusted.
    const std::int64_t recorded = slice.GetTotalTransferBytes();
    if (recorded > 0 && slice.GetTransferEndOffset() < start + static_cast<std::uint64_t>(recorded)) {
        slice.DecTransferBytes(slice.GetTransferBytes());
        slice.SetTotalTransferBytes(0);
        slice.SetTransferBytes(0);
        m_manager->DecTransferTotalBytes(static_cast<std::uint64_t>(recorded));
    }
}

bool CDownloadScheduleThread::HandToDecrypt(const std::shared_ptr<CDownloadFileInfo>& file,
                                            const std::shared_ptr<CFileSlice>& slice)
{
    const auto crypt = std::dynamic_pointer_cast<CDecryptFileSlice>(slice);
    if (!file->IsCrypt() || !crypt || !crypt->IsReadyDecrypt())
        return false;
    if (const auto cryptFile = std::dynamic_pointer_cast<CDecryptFileInfo>(file))
        m_manager->PushDecryptFileInfo(cryptFile);
    return true;
}

// ---- failures ----

void CDownloadScheduleThread::PushRetryItem(const std::shared_ptr<CScheduleItem>&)
{
    PushCreateFileSlice(std::string());
}

void CDownloadScheduleThread::FileErrorOutcome(const std::shared_ptr<CDownloadFileInfo>& file,
                                               CTransferError& error,
                                               const std::shared_ptr<CScheduleItem>& item)
{
    if (m_manager->CallbackTransferErrorConfirm(file, error)) {
        if (file->IsTransferPass(error.IsSkip())) {
            m_manager->IsTransferErrorAndSkipFile(true);
            m_manager->PostTransferCompleted(true);
        }
        PushRetryItem(item);
    } else {
        m_manager->EndFailedStep(error, file);
    }
    m_manager->CallbackInsertFileInfoDB(file);
}

void CDownloadScheduleThread::FileAccessFailure(const std::shared_ptr<CDownloadFileInfo>& file,
                                                const std::wstring& line, FileAccessCode code,
                                                const std::wstring& path, const std::wstring& function,
                                                const std::shared_ptr<CScheduleItem>& item, int systemError)
{
    m_manager->WriteLog(LOG_LEVEL_BASIC, line, LOG_FLAG_TIME);
    CTransferError error = download_request::FileAccessError(*m_propertyData, *file, code, path, function);
    if (systemError != 0)
        error.SetSystemError(Utf8ToWide(std::strerror(systemError)));
    FileErrorOutcome(file, error, item);
}

// ---- duplicate locks ----

std::shared_ptr<CNamedMutexManager> CDownloadScheduleThread::GetDuplicateFileMutex(const std::wstring& path)
{
    return m_checkDuplicateFileMutexList.Get(path);
}

void CDownloadScheduleThread::RemoveDuplicateFileMutex(const std::wstring& path)
{
    m_checkDuplicateFileMutexList.Remove(path);
}

// ---- relay notice ----

bool CDownloadScheduleThread::SendDownloadFileInfo(const std::shared_ptr<CDownloadFileInfo>& file,
                                                   CTransferError& error)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring viaUrl = file->GetViaUrl();
    const std::wstring transferId = Utf8ToWide(settings.GetTransferId());
    TransferServerVerb verb = download_request::DownloadVerb(
        settings, viaUrl.empty() ? file->GetURL(0) : viaUrl, L"SendDownloadFileInfo");
    verb.action = L"downloadFileInfo";
    verb.fields = {{L"_fileName", file->GetFileName()},
                   {L"_fileSize", std::to_wstring(file->GetFileSize())},
                   {L"_filePath", file->GetFilePath()},
                   {L"_transferId", transferId},
                   {L"_isFolder", file->IsFolder() ? L"1" : L"0"}};
    if (!viaUrl.empty())
        verb.fields.emplace_back(L"_destination", file->GetURL(0));
    else
        verb.fields.emplace_back(L"_resumeInfo", file->GetResumeDownloadFileInfo(transferId));
    verb.sendsPagePostData = true;
    const auto postData = file->GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(file->GetFileSize());
    verb.fillsError = true;
    verb.errorType = ErrorTypeName(ErrorType::DownloadFileInfo);
    verb.httpFailureTitleId = L"ID_ERRTITLE_FILE_DOWNLOAD_FAIL";
    verb.errorFunction = L"sendDownloadFileInfo";
    verb.preSendLine = L"SendDownloadFileInfo\t" + verb.url + L"\t" + file->GetFilePath() + L"\t" +
                       std::to_wstring(file->GetFileSize()) + L"\r\n";
    verb.httpLogHead = L"SendDownloadFileInfo\r\n\r\n";
    verb.transportTail = L"\tSendDownloadFileInfo Failed\r\n";
    verb.lines.httpFailure = download_request::HttpFailureLine(L"SendDownloadFileInfo", file->GetFilePath());
    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, error);
    error.SetFilename(file->GetFileName());
    error.SetUniqueId(file->GetUniqueId());
    error.SetFilePath(file->GetFilePath());
    error.SetErrorFunction(verb.errorFunction);
    error.SetUrl(reply.url);
    if (!reply.success)
        return false;
    file->IsSendDownloadFileInfo(true);
    return true;
}
