#include "engine/job/TransferManagerBaseThread.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>

#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/MFTTransferInfo.h"

namespace {

void MergeSlices(const std::shared_ptr<CFileInfo>& file)
{
    if (auto transferFile = std::dynamic_pointer_cast<CTransferFileInfo>(file))
        transferFile->MergeSlice();
}

// After one slice's row: only that slice's neighbours can merge anew.
void MergeAround(const std::shared_ptr<CFileInfo>& file, const std::shared_ptr<CFileSlice>& slice)
{
    if (auto transferFile = std::dynamic_pointer_cast<CTransferFileInfo>(file))
        transferFile->MergeSliceAround(slice);
}

} // namespace

ITransferJobOwner& NoJobOwner()
{
    // Stateless: every method is the interface's default.
    static ITransferJobOwner none;
    return none;
}

bool CTransferManagerBaseThread::StoreUsable() const
{
    // The owner's rows are skipped when the transfer keeps no state in the
    // database.
    return !(propertyData && propertyData->IsDisableDB());
}

bool CTransferManagerBaseThread::CallbackTransferStart()
{
    return m_owner.TransferStart();
}

void CTransferManagerBaseThread::CallbackTransferCompleted()
{
    m_owner.TransferCompleted();
}

void CTransferManagerBaseThread::CallbackFileTransferCompleted(const std::shared_ptr<CFileInfo>& file)
{
    m_owner.FileTransferCompleted(file);
}

void CTransferManagerBaseThread::CallbackFilesTransferCompleted(
    const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    if (files.empty())
        return;
    m_owner.FilesTransferCompleted(files);
}

void CTransferManagerBaseThread::CallbackFileSliceCompleted(const std::shared_ptr<CFileInfo>& file,
                                                            const std::shared_ptr<CFileSlice>& slice)
{
    m_owner.FileSliceCompleted(file, slice);
}

void CTransferManagerBaseThread::CallTransferStatus()
{
    m_owner.TransferStatus(&transferStatus);
}

void CTransferManagerBaseThread::CallbackTransferCancel()
{
    m_owner.TransferCancel();
}

void CTransferManagerBaseThread::CallbackTransferError()
{
    m_owner.TransferError();
}

void CTransferManagerBaseThread::CallbackTransferPause()
{
    m_owner.TransferPause();
}

void CTransferManagerBaseThread::SetRetryTransfer(bool retry)
{
    m_retryAnswers.Answer(retry);
}

bool CTransferManagerBaseThread::IsRetryTransfer() const
{
    return m_retryAnswers.Retry();
}

void CTransferManagerBaseThread::LogFailedFile(const CTransferFileInfo& file, const CTransferError& error)
{
    const std::wstring path = file.GetFilePath();
    LogFailure(path.empty() ? file.GetFileName() : path, error);
}

bool CTransferManagerBaseThread::PauseUnlessStopped(std::chrono::milliseconds pause)
{
    return m_retryAnswers.PauseUnlessStopped(pause);
}

void CTransferManagerBaseThread::WaitRetryTurn(std::chrono::steady_clock::time_point until)
{
    for (auto now = std::chrono::steady_clock::now(); now < until && !IsTerminate() && !IsTransferError();
         now = std::chrono::steady_clock::now()) {
        const auto step =
            std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100));
        if (!PauseUnlessStopped(std::chrono::ceil<std::chrono::milliseconds>(step)))
            break;
    }
}

bool CTransferManagerBaseThread::CallbackTransferErrorConfirm(CTransferError& error)
{
    if (!m_owner.Takes(JobOwnerSlot::TransferErrorConfirm)) {
        GaveUp(error);
        return false;
    }
    if (!m_retryAnswers.WaitPacing(error))
        return false; // stopped while waiting: no retry
    const std::uint64_t seen = m_retryAnswers.Count();
    if (!m_owner.TransferErrorConfirm(error) && !m_retryAnswers.WaitAnswer(seen))
        return false; // stopped before an answer: no retry
    if (!IsRetryTransfer()) {
        // A step of the whole job failed for good (server information, a
        // connection): no file names it, the job's line does.
        LogFailure(error.GetFilePath().empty() ? error.GetFileName() : error.GetFilePath(), error);
        GaveUp(error);
        return false;
    }
    m_retryAnswers.PaceNext(error);
    return true;
}

bool CTransferManagerBaseThread::ConfirmRetryInRun(CTransferError& error)
{
    if (!CallbackTransferErrorConfirm(error))
        return false;
    // The owner's answer paces the question of the next failure; the retry
    // itself would come at once.
    WaitRetryTurn(CTolvClock::SteadyNow() +
                  std::chrono::seconds(std::max<std::int32_t>(error.GetRetryDelay(), 0)));
    return !IsTerminate() && !IsTransferError();
}

bool CTransferManagerBaseThread::CallbackTransferErrorConfirm(const std::shared_ptr<CTransferFileInfo>& file,
                                                              CTransferError& error)
{
    file->SetTransferError(true);
    file->SetErrorCode(error.GetStatusCodeString());
    file->SetErrorMessage(error.GetErrorMessage());
    file->SetErrorTitle(error.GetTitle());
    if (!m_owner.Takes(JobOwnerSlot::TransferErrorConfirm)) {
        LogFailedFile(*file, error);
        GaveUp(error);
        CallbackInsertFileInfoDB(file);
        return false;
    }

    // Only the first thread failing on the file asks; a later one takes the
    // answer to that question: the first answer after the asker's count.
    std::uint64_t seen = 0;
    const bool asking = m_retryAnswers.BeginFileQuestion(*file, seen);
    bool answered = true;
    if (asking && !m_retryAnswers.WaitPacing(error))
        answered = false; // stopped while waiting: no retry
    else if (!(asking && m_owner.TransferErrorConfirm(error)))
        answered = m_retryAnswers.WaitAnswer(seen);
    if (asking && answered && IsRetryTransfer())
        m_retryAnswers.PaceNext(error);
    m_retryAnswers.EndFileQuestion(*file, asking);

    // A stop before the answer counts as "no retry".
    if (answered && IsRetryTransfer()) {
        if (!error.IsSkip())
            file->SetTransferError(false);
        return true;
    }
    if (asking)
        LogFailedFile(*file, error);
    if (answered)
        GaveUp(error);
    CallbackInsertFileInfoDB(file);
    return false;
}

bool CTransferManagerBaseThread::CallbackTransferSkip(const std::shared_ptr<CFileInfo>& file)
{
    return m_owner.TransferSkip(file);
}

bool CTransferManagerBaseThread::CallbackInsertFileInfoDB(const std::shared_ptr<CFileInfo>& file)
{
    if (file && !HasFileRow(*file))
        return true;
    if (!StoreUsable())
        return false;
    return m_owner.InsertFileInfoDB(file);
}

bool CTransferManagerBaseThread::CallbackInsertFileRowBatchDB(
    const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    if (!StoresFileRowBatches()) {
        bool stored = true;
        for (const std::shared_ptr<CFileInfo>& file : files)
            stored = CallbackInsertFileInfoDB(file) && stored;
        return stored;
    }
    std::vector<std::shared_ptr<CFileInfo>> rows;
    rows.reserve(files.size());
    std::copy_if(files.begin(), files.end(), std::back_inserter(rows),
                 [this](const std::shared_ptr<CFileInfo>& file) { return file && HasFileRow(*file); });
    return rows.empty() || m_owner.InsertFileRowBatchDB(rows);
}

void CTransferManagerBaseThread::CallbackStoreCompletedFileDB(const std::shared_ptr<CFileInfo>& file,
                                                              StoredStep then)
{
    if (file && !HasFileRow(*file)) {
        then(true);
        return;
    }
    if (!StoreUsable()) {
        then(CallbackInsertFileInfoDB(file));
        return;
    }
    m_owner.StoreCompletedFileDB(file, std::move(then));
}

bool CTransferManagerBaseThread::CallbackInsertFileSlicesDB(const std::shared_ptr<CFileInfo>& file)
{
    if (!SlotUsable(JobOwnerSlot::InsertFileSlicesDB))
        return false;
    // The file's rows are written from its slice map, which holds every
    // slice of it still cut.
    const std::unique_lock<std::mutex> order = m_cutSliceRows.OrderWholeFileWrite(file->GetUniqueId());
    const bool stored = m_owner.InsertFileSlicesDB(file);
    MergeSlices(file);
    return stored;
}

std::shared_ptr<CFileSlice>
CTransferManagerBaseThread::CallbackLoadFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                    std::uint64_t offset)
{
    if (!StoreUsable())
        return nullptr;
    return m_owner.LoadFileSliceDB(file, offset);
}

bool CTransferManagerBaseThread::CallbackInsertFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                           const std::shared_ptr<CFileSlice>& slice)
{
    if (!SlotUsable(JobOwnerSlot::InsertFileSliceDB))
        return false;
    if (m_cutSliceRows.Holding())
        return WriteWithCutSliceRows({{file, slice}}, true);
    return WriteSliceRow(file, slice);
}

bool CTransferManagerBaseThread::WriteSliceRow(const std::shared_ptr<CFileInfo>& file,
                                               const std::shared_ptr<CFileSlice>& slice)
{
    const bool stored = m_owner.InsertFileSliceDB(file, slice);
    MergeAround(file, slice);
    return stored;
}

void CTransferManagerBaseThread::HoldCutSliceRow(const std::shared_ptr<CFileInfo>& file,
                                                 const std::shared_ptr<CFileSlice>& slice)
{
    if (!SlotUsable(JobOwnerSlot::InsertFileSliceDB) || !slice)
        return;
    // The row as the slice is cut, not as it is when the row goes out: the
    // writer's progress reaches the store only with the slice's own rows.
    auto cut = std::make_shared<CFileSlice>();
    cut->SetTransferStartOffset(slice->GetTransferStartOffset());
    cut->SetTransferEndOffset(slice->GetTransferEndOffset());
    cut->SetTotalTransferBytes(slice->GetTotalTransferBytes());
    cut->SetTransferBytes(slice->GetTransferBytes());
    m_cutSliceRows.Hold(file, std::move(cut));
}

bool CTransferManagerBaseThread::StoreCutSliceRows()
{
    if (!m_cutSliceRows.Holding())
        return true;
    return WriteWithCutSliceRows({}, false);
}

bool CTransferManagerBaseThread::WriteWithCutSliceRows(const SliceRowBatch& batch, bool oneRow)
{
    const std::unique_lock<std::mutex> order = m_cutSliceRows.OrderWrites();
    // A write of slices takes only the held rows it must store first; the
    // rows of slices cut further on wait for their written rows.
    SliceRowBatch rows = batch.empty() ? m_cutSliceRows.Take() : m_cutSliceRows.TakeThrough(batch);
    if (rows.empty()) {
        if (oneRow)
            return WriteSliceRow(batch[0].first, batch[0].second);
        return WriteSliceRowBatch(batch);
    }
    // A slice both held and in the batch is written once, as the batch has it.
    std::set<std::pair<const CFileInfo*, std::uint64_t>> inBatch;
    for (const auto& entry : batch)
        inBatch.emplace(entry.first.get(), entry.second->GetTransferStartOffset());
    rows.erase(
        std::remove_if(rows.begin(), rows.end(),
                       [&](const SliceRowBatch::value_type& row) {
                           return inBatch.count({row.first.get(), row.second->GetTransferStartOffset()}) != 0;
                       }),
        rows.end());
    // As any batch: each file's row before the slices' rows, so no stored
    // slice claims bytes beyond the size its file's row says was made.
    rows.insert(rows.end(), batch.begin(), batch.end());
    return WriteSliceRowBatch(rows);
}

bool CTransferManagerBaseThread::CallbackInsertSliceRowBatchDB(const SliceRowBatch& batch)
{
    if (m_cutSliceRows.Holding() && SlotUsable(JobOwnerSlot::InsertFileSliceDB))
        return WriteWithCutSliceRows(batch, false);
    return WriteSliceRowBatch(batch);
}

void CTransferManagerBaseThread::CallbackStoreNewFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                             const std::shared_ptr<CFileSlice>& slice,
                                                             StoredStep then)
{
    // Held cut rows go out ahead of any slice-row write, in its batch.
    if (!SlotUsable(JobOwnerSlot::StoreNewFileSliceDB) || m_cutSliceRows.Holding()) {
        then(CallbackInsertSliceRowBatchDB({{file, slice}}));
        return;
    }
    m_owner.StoreNewFileSliceDB(file, slice, [file, slice, then = std::move(then)](bool stored) {
        MergeAround(file, slice);
        then(stored);
    });
}

bool CTransferManagerBaseThread::WriteSliceRowBatch(const SliceRowBatch& batch)
{
    if (batch.empty())
        return true;
    bool stored = true;
    if (SlotUsable(JobOwnerSlot::InsertSliceRowBatchDB)) {
        stored = m_owner.InsertSliceRowBatchDB(batch);
        for (const auto& entry : batch)
            MergeAround(entry.first, entry.second);
        return stored;
    }
    std::set<const CFileInfo*> filesStored;
    for (const auto& entry : batch) {
        if (filesStored.insert(entry.first.get()).second && !CallbackInsertFileInfoDB(entry.first))
            stored = false;
        if (!SlotUsable(JobOwnerSlot::InsertFileSliceDB) || !WriteSliceRow(entry.first, entry.second))
            stored = false;
    }
    return stored;
}

bool CTransferManagerBaseThread::CallbackInsertCompletedFileSliceDB(const std::shared_ptr<CFileInfo>& file,
                                                                    const std::shared_ptr<CFileSlice>& slice)
{
    if (!StoreUsable())
        return false;
    return m_owner.InsertCompletedFileSliceDB(file, slice);
}

bool CTransferManagerBaseThread::CallbackDeleteFileSliceDB(const std::string& uniqueId)
{
    if (!SlotUsable(JobOwnerSlot::DeleteFileSliceDB))
        return false;
    const std::unique_lock<std::mutex> order = m_cutSliceRows.OrderWholeFileWrite(uniqueId);
    return m_owner.DeleteFileSliceDB(uniqueId);
}

void CTransferManagerBaseThread::CallbackTransferStatusId(eTRANSFER_STATUS_ID id)
{
    m_owner.TransferStatusId(id);
}

bool CTransferManagerBaseThread::CallbackDuplicateFile(const std::shared_ptr<CFileInfo>& file, bool& first,
                                                       bool& second)
{
    return m_owner.DuplicateFile(m_files.List(), file, first, second);
}

void CTransferManagerBaseThread::CallbackFinalNameHeld(const std::shared_ptr<CFileInfo>& file, bool made,
                                                       std::uint64_t device, std::uint64_t inode)
{
    m_owner.FinalNameHeld(file, made, device, inode);
}

bool CTransferManagerBaseThread::CallbackPushMftInfo(const std::shared_ptr<CMFTTransferInfo>& record)
{
    return m_owner.PushMftInfo(record);
}

void CTransferManagerBaseThread::CallbackWaitMftCompleted()
{
    m_owner.WaitMftCompleted();
}

void CTransferManagerBaseThread::CallbackStartRelayDownload()
{
    m_owner.StartRelayDownload();
}

std::wstring CTransferManagerBaseThread::CallbackTransferCompletedFileInfoCallback()
{
    return m_owner.TransferCompletedFileInfo();
}

CTransferManagerBaseThread::ProxyUrlListCallback CTransferManagerBaseThread::GetProxyUrlListCallback() const
{
    if (!m_owner.Takes(JobOwnerSlot::ProxyUrlList))
        return {};
    return [&owner = m_owner](const std::wstring& url) { return owner.ProxyUrlList(url); };
}
