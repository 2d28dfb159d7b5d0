/*
 * Gives each slice that the listed files already hold its own create item, and turns one such item
 * at a time into one transfer item for that byte range. The constructor queues the items;
 * CreateFileSlice then takes one, finds its file, marks the file as busy, prepares it through the
 * base class and cuts the slice. An item whose file is busy, or may not be opened yet, goes back
 * on the queue after a short wait. The creation lock covers only the choice, not the preparation,
 * so workers can prepare different files side by side.
 */
#include "engine/download/DownloadSliceScheduleThread.h"

#include <chrono>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/download/DownloadRequests.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/ScheduleItem.h"
#include "engine/job/TransferItem.h"

namespace {

// Compared with "greater than": at 50 open files one more may still be opened, at 51 an unopened
// file has to wait.
constexpr std::int32_t kMaxOpenFilesForSlices = 50;
constexpr auto kPutBackWait = std::chrono::milliseconds(20);

} // namespace

CDownloadSliceScheduleThread::CDownloadSliceScheduleThread(CDownloadManagerThread* manager,
                                                           std::shared_ptr<CPropertyDataBase> settings,
                                                           std::shared_ptr<CFileInfoList> fileInfoList,
                                                           CTransferQueue* transferQueue)
    : CDownloadScheduleThread(manager, std::move(settings), std::move(fileInfoList), transferQueue)
{
    m_itemsNameSlices = true;
    // The base listed the files already; their slices become items.
    const std::int32_t count = m_fileInfoList->FileInfoListCount();
    for (std::int32_t position = 0; position < count; ++position) {
        const auto file = std::dynamic_pointer_cast<CTransferFileInfo>(m_fileInfoList->GetFileInfo(position));
        if (!file)
            continue;
        // No slice count is asked for: the first index without a slice ends the loop.
        for (std::int32_t index = 0;; ++index) {
            const std::shared_ptr<CFileSlice> slice = file->GetFileSliceFromIndex(index);
            if (!slice)
                break;
            PushCreateFileSlice(file->GetUniqueId(), slice->GetTransferStartOffset(),
                                slice->GetTransferEndOffset());
        }
    }
}

CDownloadSliceScheduleThread::~CDownloadSliceScheduleThread() = default;

bool CDownloadSliceScheduleThread::InsertWorkingFileInfo(std::shared_ptr<CFileInfo> file)
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    m_workList.push_back(file->GetUniqueId());
    return true;
}

// Called for its sweep alone, as the result is null on every path. Ids of completed, cancelled or
// passed files leave the work list; an id that finds no file stays.
std::shared_ptr<CFileInfo> CDownloadSliceScheduleThread::GetNextFileInfo()
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    for (auto it = m_workList.begin(); it != m_workList.end();) {
        const auto file = std::dynamic_pointer_cast<CTransferFileInfo>(m_fileInfoList->GetFileInfo(*it));
        if (file && (file->IsTransferCompleted() || file->IsTransferCancel() || file->IsTransferPass())) {
            it = m_workList.erase(it);
            m_manager->Files().EraseFileInfo(file);
            continue;
        }
        ++it;
    }
    return nullptr;
}

void CDownloadSliceScheduleThread::SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file)
{
    if (!file || file->GetSliceSize() > 0)
        return;
    // A file smaller than the configured slice gets one slice of its own size. For an encrypted
    // file the size is rounded up to a multiple of 16: 100 leaves a remainder of 4, so 12 is added
    // and the slice is 112, which may run past the file's end.
    std::uint64_t size =
        std::min<std::uint64_t>(file->GetFileSize(), static_cast<std::uint64_t>(m_sliceSize));
    if (file->IsCrypt() && size % 16 != 0)
        size += 16 - size % 16;
    file->SetSliceSize(static_cast<std::int64_t>(size));
}

// Waits at most 20 ms for a file to be let go, then queues the item whatever ended the wait. Call
// it without the creation lock, or every other worker stands still meanwhile.
void CDownloadSliceScheduleThread::PutBack(const std::shared_ptr<CScheduleItem>& item, std::uint64_t ticket)
{
    m_scheduleQueue.WaitForFile(kPutBackWait, ticket);
    m_scheduleQueue.Push(item);
}

// The same item serves again because it names its slice by start offset.
void CDownloadSliceScheduleThread::PushRetryItem(const std::shared_ptr<CScheduleItem>& item)
{
    if (item)
        m_scheduleQueue.Push(item);
}

void CDownloadSliceScheduleThread::CreateFileSlice(const std::shared_ptr<CScheduleItem>& item)
{
    if (GetTransferCancel())
        return;
    // Held from the look at the busy flag until the flag is set, so two workers can't both claim
    // one file.
    std::unique_lock<std::mutex> creationLock(m_sliceCreationMutex);
    // Taken before the look: a file let go of after it ends a put-back's
    // wait.
    const std::uint64_t ticket = m_scheduleQueue.FileTicket();
    GetNextFileInfo();
    const std::string uniqueId = item->GetUniqueId();
    const auto file =
        uniqueId.empty()
            ? nullptr
            : std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(uniqueId));
    if (!file)
        return;
    if (file->IsCreatingFileSlice()) {
        creationLock.unlock();
        PutBack(item, ticket);
        return;
    }
    if (file->IsTransferCompleted() || file->IsTransferPass() || file->IsTransferCancel()) {
        EraseWorkFileInfo(uniqueId);
        m_manager->Files().EraseFileInfo(file);
        return;
    }
    if (file->IsCreationSliceCompleted())
        return;
    // A file that is already open passes at any count, so its remaining slices aren't held up by
    // the limit.
    if (m_manager->GetOpenFileCount() > kMaxOpenFilesForSlices && !file->IsOpenFile()) {
        creationLock.unlock();
        PutBack(item, ticket);
        return;
    }
    const auto sliceItem = std::dynamic_pointer_cast<CSliceScheduleItem>(item);
    if (!sliceItem)
        return; // only pushed for files that just ended, handled above
    file->SetCreatingFileSlice(true);
    creationLock.unlock();
    // Let go of: a worker that put back an item of this file may try again.
    struct CreatingFlag {
        CDownloadFileInfo& file;
        CScheduleQueue& queue;
        // Runs on every way out, a failed preparation included. The flag is cleared before the
        // wake; the other way round, a woken worker could still find the file busy and put its
        // item back again.
        ~CreatingFlag()
        {
            file.SetCreatingFileSlice(false);
            queue.WakeForFile();
        }
    } creating{*file, m_scheduleQueue};

    if (!PrepareFile(file, item))
        return;
    MakeSliceTransferItem(file, sliceItem->GetStartOffset(), item);
}

void CDownloadSliceScheduleThread::MakeSliceTransferItem(const std::shared_ptr<CDownloadFileInfo>& file,
                                                         std::uint64_t start,
                                                         const std::shared_ptr<CScheduleItem>& item)
{
    std::shared_ptr<CFileSlice> slice = file->GetFileSliceFromStartOffset(start);
    if (!slice) {
        CTransferError error(m_propertyData->GetRetryTransferCount(),
                             m_propertyData->GetRetryTransferDelay());
        error.SetAgentFailure(AgentFailure::FileSlice);
        error.SetTitle(error.GetErrorMessage());
        error.SetFilename(file->GetFileName());
        error.SetUniqueId(file->GetUniqueId());
        error.SetFilePath(file->GetDownloadFullPath());
        error.SetErrorFunction(L"create_fileslice");
        FileErrorOutcome(file, error, item);
        return;
    }
    start = slice->GetTransferStartOffset();
    std::uint64_t end = slice->GetTransferEndOffset();
    const std::uint64_t size = file->GetFileSize();
    // End offsets are inclusive: in a file of 1000 bytes, a slice from 900 to 1023 is cut to end
    // at 999. Size 0 is left out because size - 1 would wrap to the largest unsigned value.
    if (size != 0 && !file->IsFolder() && end >= size - 1)
        end = size - 1;
    const std::wstring place = file->GetURL(0) + L"\tstartOffset: " + UnsignedText(start) + L"\tendOffset: " +
                               UnsignedText(end) + L"\t" + file->GetNewFileName() + L"\r\n";
    if (!file->IsNewTransfer()) {
        m_manager->WriteLog(LOG_LEVEL_BASIC, L"CreateSlice NewTransfer\t" + place, LOG_FLAG_TIME);
        if (const std::shared_ptr<CFileSlice> stored = m_manager->CallbackLoadFileSliceDB(file, start)) {
            file->InsertFileSlices(stored);
            // Looked up again so that the checks below see the stored progress, not the slice
            // object fetched before the load.
            slice = file->GetFileSliceFromStartOffset(start);
        }
    }
    ForgetOverlongProgress(*slice, start);
    if (HandToDecrypt(file, slice))
        return;
    // Must be read before the slice is marked as created below, or it would be false for every
    // slice and nothing would be transferred.
    const bool handOut = !slice->IsTransferCompleted() && !slice->IsCreationComplete();
    if (!handOut)
        m_manager->WriteLog(LOG_LEVEL_BASIC, L"CreateSlice Completed\t" + place, LOG_FLAG_TIME);
    slice->SetCreationComplete(true);
    file->SetCreationSliceCompleted(file->CheckCreateSliceComplete());
    // Stored before the transfer item is queued, and also for a slice that needs no transfer.
    m_manager->CallbackInsertFileSliceDB(file, slice);
    if (!handOut) {
        // The file's last slice to cut was written already: no write
        // finishes the file.
        if (file->IsTransferCompletedAllFileSlice())
            m_manager->PushFinishFoundFile(file->GetUniqueId());
        return;
    }
    auto transfer = std::make_shared<CTransferItem>(TRANSFER_ITEM_TYPE_TRANSFER);
    transfer->SetUniqueId(file->GetUniqueId());
    transfer->SetTransferStartOffset(start);
    transfer->SetTransferEndOffset(end);
    m_transferQueue->Push(transfer);
    m_manager->IncTransferItemCount();
}

// Starts a file over. The stored rows go along with the record in memory, since
// MakeSliceTransferItem could otherwise load old progress back from them. A file no longer in the
// list is left alone.
void CDownloadSliceScheduleThread::RecreateFileSlice(const std::shared_ptr<CScheduleItem>& item)
{
    const std::string uniqueId = item->GetUniqueId();
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"RecreateFileSlice - " + Utf8ToWide(uniqueId));
    const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(uniqueId));
    if (!file)
        return;
    download_request::ClearRecord(*file);
    m_manager->CallbackDeleteFileSliceDB(uniqueId);
    PushFrontWorkFileInfo(uniqueId);
    m_manager->InsertRetryFileId(uniqueId);
}
