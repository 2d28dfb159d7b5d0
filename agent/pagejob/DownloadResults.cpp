// The per-file results of a page download: the end events' texts, the
// transferring listing of the state reply and the completed-file list the
// engine sends with its final request.

#include "agent/pagejob/PageResultJson.h"
#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

void CWebpageDownloadTransferThread::WalkFiles(
    const std::function<void(const std::shared_ptr<CFileInfo>&)>& visit)
{
    if (m_download->IsMassFileTransfer() || !m_fileList)
        return;
    const std::string transferId = m_download->GetTransferId();
    const std::int32_t stored =
        m_download->UseDb()
            ? CTransferInfoDBManager::Instance()->GetDownloadFileInfoCount(transferId, m_insertId)
            : 0;
    WalkTransferFiles(
        stored,
        [&](std::int32_t position, std::int32_t size) {
            return CTransferInfoDBManager::Instance()->LoadDownloadFileInfo(transferId, m_insertId, position,
                                                                            size);
        },
        *m_fileList, visit);
}

PageResult CWebpageDownloadTransferThread::BuildResult(bool pause, bool clearFirstCompleted,
                                                       bool storeCleared, const RunEnd& end)
{
    return PageDownloadEndResult([this](const PageFileVisitor& visit) { WalkFiles(visit); }, m_fileList,
                                 *m_settings, m_download->GetTransferId(), pause, clearFirstCompleted,
                                 storeCleared && m_download->UseDb(), end);
}

void CWebpageDownloadTransferThread::RecordUnfinished()
{
    if (!m_download->UseDb())
        return;
    // Without "files" the row keeps an empty list: nothing to offer again.
    RecordDomain(L"[]");
}

PageResult CWebpageDownloadTransferThread::CompletedResult()
{
    // A document server's files are stored under ids of their own.
    if (m_download->UseDb() && !m_download->IsMassFileTransfer() && !m_download->IsKeldaECM()) {
        const std::int32_t stored = CTransferInfoDBManager::Instance()->GetDownloadFileInfoCount(
            m_download->GetTransferId(), m_insertId);
        if (std::optional<PageResult> kept =
                m_keptEntries.TakeResult(static_cast<std::size_t>(std::max(stored, 0))))
            return std::move(*kept);
    }
    return BuildResult(false, true, false);
}

void CWebpageDownloadTransferThread::TransferCompleted()
{
    if (m_download->UseDb())
        CTransferInfoDBManager::Instance()->RemoveDuplicationInfo(m_download->GetTransferId());
    EndRunStatus(WEBPAGE_TRANSFER_COMPLETE);
    PublishResult(WEBPAGE_TRANSFER_COMPLETE, CompletedResult());
}

void CWebpageDownloadTransferThread::ClearLeftovers()
{
    std::vector<std::shared_ptr<CDownloadFileInfo>> files;
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        if (auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file))
            files.push_back(download);
    });
    const std::string domain = m_download->GetDomain();
    const bool stored = m_download->UseDb();
    // Cancelled or failed alike, a partial file stays only with received
    // bytes that a stored resume record offers to a later download.
    m_leftovers.Clear(
        files,
        [&](const std::shared_ptr<CDownloadFileInfo>& file) {
            return stored && ResumeRecordNames(domain, file, file->GetTolvaneFilePath());
        },
        [this](const std::shared_ptr<CDownloadFileInfo>& file) { return FailedOnFullDisk(m_fileList, file); },
        m_settings->GetFileUser());
    // The run has ended (its writer is gone) before its end is told: a new
    // attempt the page sends once it reads that end takes up the partial
    // file left for it, even while this job still finishes its end.
    m_partialNames.ReleaseAll();
}

void CWebpageDownloadTransferThread::CancelWhilePaused()
{
    // No engine runs to end the download: its leftovers go here, as a
    // running download's cancel clears them.
    ClearLeftovers();
}

void CWebpageDownloadTransferThread::TransferCancel()
{
    const RunEnd end = EndRunStatus(WEBPAGE_TRANSFER_CANCEL);
    ClearLeftovers();
    RecordUnfinished();
    PublishResult(WEBPAGE_TRANSFER_CANCEL, BuildResult(false, true, true, end));
}

void CWebpageDownloadTransferThread::TransferPause()
{
    EndRunStatus(WEBPAGE_TRANSFER_PAUSE);
    RecordUnfinished();
    PublishResult(WEBPAGE_TRANSFER_PAUSE, BuildResult(true, false, false));
}

void CWebpageDownloadTransferThread::TransferError()
{
    const RunEnd end = EndRunStatus(WEBPAGE_TRANSFER_ERROR);
    ClearLeftovers();
    RecordUnfinished();
    // The transfer log's upload needs the log sender, which this agent does
    // not run yet.
    PublishResult(WEBPAGE_TRANSFER_ERROR, BuildResult(false, true, true, end));
}

bool CWebpageDownloadTransferThread::AddTransferringFiles(WValue& files, WAllocator& allocator)
{
    if (!m_download->IsShowTransferFileStatus() || m_download->IsMassFileTransfer())
        return false;
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        files.PushBack(PageDownloadResultEntry(file, m_fileList, *m_settings, PageResultKind::Transferring,
                                               false, allocator),
                       allocator);
    });
    return true;
}

std::wstring CWebpageDownloadTransferThread::GetTransferCompletedFileInfo()
{
    WDocument document;
    document.SetArray();
    WAllocator& allocator = document.GetAllocator();
    WalkFiles([&](const std::shared_ptr<CFileInfo>& file) {
        document.PushBack(PageDownloadCompletedEntry(file, m_fileList, *m_settings, allocator), allocator);
    });
    return WriteJson(document);
}
