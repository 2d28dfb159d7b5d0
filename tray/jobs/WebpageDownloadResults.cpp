// What a page download tells the page: its state at every poll, the result
// text of each end state, and the completed-files list the engine sends with
// its final request; and the retry decisions of the engine's errors.

#include "tray/jobs/WebpageDownloadThread.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/downloadjob/PageDownloadResults.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/CommandJobDocuments.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/date_time/posix_time/posix_time.hpp>

bool CWebpageDownloadThread::UseRows() const
{
    return m_webpageInfo->UseDb() && !m_webpageInfo->IsMassFileTransfer();
}

void CWebpageDownloadThread::WalkPageFiles(const FileVisitor& visit)
{
    if (m_webpageInfo->IsMassFileTransfer())
        return;
    WalkDownloadJobFiles(StoredRows(), m_fileInfoList, visit);
}

PageResult CWebpageDownloadThread::BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                                               const RunEnd& end)
{
    return PageDownloadEndResult([this](const PageFileVisitor& visit) { WalkPageFiles(visit); },
                                 m_fileInfoList, *m_propertyData, GetTransferId(), pause, clearFirstCompleted,
                                 storeCleared && m_webpageInfo->UseDb(), end);
}

void CWebpageDownloadThread::RecordDomain()
{
    if (!m_webpageInfo->UseDb())
        return;
    RecordPageDomain(*m_webpageInfo, m_webpageInfo->GetFiles(), L"[]");
}

// ---- the engine's start and end ----

bool CWebpageDownloadThread::TransferStart()
{
    m_page.SetState(WEBPAGE_TRANSFER_TRANSFERRING, [this] { RecordDomain(); });
    return true;
}

void CWebpageDownloadThread::TransferCompleted(std::shared_ptr<CFileInfoList>)
{
    if (m_webpageInfo->UseDb())
        CTransferInfoDBManager::Instance()->RemoveDuplicationInfo(GetTransferId());
    EndPageRun(m_page, WEBPAGE_TRANSFER_COMPLETE, GetEngine().get(), m_fileInfoList.get());
    m_page.PublishResult(WEBPAGE_TRANSFER_COMPLETE, BuildResult(false, true, false));
}

void CWebpageDownloadThread::TransferCancel(std::shared_ptr<CFileInfoList> fileList)
{
    const RunEnd end = EndPageRun(m_page, WEBPAGE_TRANSFER_CANCEL, GetEngine().get(), m_fileInfoList.get());
    // The watchdog's cancel sends the download again: its partial files stay.
    ClearLeftovers(fileList, !m_isNeedRetryTransfer.load());
    RecordDomain();
    const PageResult result = BuildResult(false, true, true, end);
    // A cancel of the watchdog keeps the state: the manager finishes the
    // hand-shake at the page's next poll.
    if (m_isNeedRetryTransfer.load())
        m_page.StoreResult(WEBPAGE_TRANSFER_CANCEL, result);
    else
        m_page.PublishResult(WEBPAGE_TRANSFER_CANCEL, result);
}

void CWebpageDownloadThread::CancelWhilePaused()
{
    // The user's cancel: a partial file stays only for a resume record.
    ClearLeftovers(nullptr, true);
}

void CWebpageDownloadThread::TransferPause(std::shared_ptr<CFileInfoList>)
{
    EndPageRun(m_page, WEBPAGE_TRANSFER_PAUSE, GetEngine().get(), m_fileInfoList.get());
    RecordDomain();
    m_page.PublishResult(WEBPAGE_TRANSFER_PAUSE, BuildResult(true, false, false));
}

void CWebpageDownloadThread::TransferError(std::shared_ptr<CFileInfoList> fileList)
{
    const RunEnd end = EndPageRun(m_page, WEBPAGE_TRANSFER_ERROR, GetEngine().get(), m_fileInfoList.get());
    ClearLeftovers(fileList, false);
    RecordDomain();
    // The agent hears of the error before the page can read the state.
    m_page.PublishResult(WEBPAGE_TRANSFER_ERROR, BuildResult(false, true, true, end), [this] {
        const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
        CSendLogTransferManager::Instance()->InsertLogInfo(GetTransferId(), m_webpageInfo->GetSendLogUrl(),
                                                           engine ? engine->GetLogPath() : std::wstring());
        CTransferResultDelivery().ErrorInfoDelivery(m_webpageInfo->GetTransferInfoType(), GetTransferId(),
                                                    L"");
    });
}

bool CWebpageDownloadThread::TransferErrorConfirm(CTransferError& error)
{
    // A thread that finds another deciding has the engine wait for that
    // answer rather than read a stale one.
    PageRetryRules rules;
    rules.answerWhileOtherDecides = false;
    return ConfirmPageError(error, GetEngine().get(), m_webpageInfo->IsSkipErrorFile(), m_page, *this, rules);
}

// ---- what the page reads ----

eWebpageTransferState CWebpageDownloadThread::GetWebpageTransferState(std::wstring& answer)
{
    m_watchdog.Forget();
    PageReplyProgress progress;
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        progress.totalBytes = engine->GetTotalBytes();
        progress.transferBytes = engine->GetTransferTotalBytes();
        progress.speed =
            engine->GetTransferSpeed(progress.transferBytes, m_webpageInfo->IsVirtualTransfer(), 0);
        if (m_webpageInfo->IsSpeedCheck())
            progress.speed = engine->GetTransferSpeed();
        progress.fileCount = engine->GetTotalFileCount();
        progress.completedCount = engine->GetTransferCompletedFileCount();
        if (progress.transferBytes > m_maxTransferBytes) {
            // Progress: the errors before it are forgiven.
            m_maxTransferBytes = progress.transferBytes;
            ResetRetryCount();
        }
    }
    PageReplyParts parts;
    parts.controlId = m_webpageInfo->GetControlID();
    parts.transferId = GetTransferId();
    parts.transferringFiles = [this](WValue& files, WAllocator& allocator) {
        if (!m_webpageInfo->IsShowTransferFileStatus())
            return false;
        WalkPageFiles([&](const std::shared_ptr<CFileInfo>& file) {
            files.PushBack(PageDownloadResultEntry(file, m_fileInfoList, *m_propertyData,
                                                   PageResultKind::Transferring, false, allocator),
                           allocator);
        });
        return true;
    };
    const eWebpageTransferState state = m_page.StateReply(progress, parts, answer);
    m_watchdog.Polled(CTolvClock::SteadyNow(), CTolvClock::LocalNow());
    return state;
}

std::wstring CWebpageDownloadThread::GetTransferCompletedFileInfo()
{
    WDocument list;
    list.SetArray();
    if (m_webpageInfo->IsMassFileTransfer())
        return L"[]";
    WAllocator& allocator = list.GetAllocator();
    WalkPageFiles([&](const std::shared_ptr<CFileInfo>& file) {
        list.PushBack(PageDownloadCompletedEntry(file, m_fileInfoList, *m_propertyData, allocator),
                      allocator);
    });
    return WriteJson(list);
}
