// What a page upload tells the page: the result text of each end state,
// set before its state, and the state answer at every poll; and the
// completed-file list the engine sends with its final request.

#include "tray/jobs/WebpageUploadThread.h"

#include "common/json/JsonWriter.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TransferFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/pagejob/PageJobResults.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageTransferInfo.h"
#include "tray/transfer/TransferResultDelivery.h"

#include <boost/filesystem.hpp>

namespace {

// The page reads transfer times in milliseconds.
constexpr std::int64_t kMicrosecondsPerReported = 1000;

} // namespace

// ---- end states ----

PageResult CWebpageUploadThread::BuildResult(bool pause, bool clearFirstCompleted, bool storeCleared,
                                             const RunEnd& end)
{
    const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
    const bool listed = ownList && (!m_webpageInfo->IsMassFileTransfer() || m_webpageInfo->IsCompress());
    return PageUploadEndResult(
        [&](const PageFileVisitor& visit) {
            if (listed)
                WalkUploadRecords(ownList, visit);
        },
        ownList, m_propertyData->GetPostData(), m_webpageInfo->GetTransferId(), pause, clearFirstCompleted,
        storeCleared, kMicrosecondsPerReported, end);
}

void CWebpageUploadThread::RecordDomain()
{
    if (!UseRows())
        return;
    RecordPageDomain(*m_webpageInfo, m_webpageInfo->GetFiles(), L"null");
}

void CWebpageUploadThread::RemoveCompressFile()
{
    if (m_compressFilePath.empty())
        return;
    // Gone already, or not removable: nothing to report.
    boost::system::error_code error;
    boost::filesystem::remove(WideToUtf8(m_compressFilePath), error);
}

void CWebpageUploadThread::TransferCompleted(std::shared_ptr<CFileInfoList>)
{
    EndPageRun(m_page, WEBPAGE_TRANSFER_COMPLETE, GetEngine().get(), m_fileInfoList.get());
    PageResult result = BuildResult(false, true, false);
    // A page that reads Complete finds nothing the job made left.
    RemoveCompressFile();
    m_madeFiles.Remove();
    m_page.PublishResult(WEBPAGE_TRANSFER_COMPLETE, std::move(result));
}

void CWebpageUploadThread::TransferCancel(std::shared_ptr<CFileInfoList>)
{
    const RunEnd end = EndPageRun(m_page, WEBPAGE_TRANSFER_CANCEL, GetEngine().get(), m_fileInfoList.get());
    RecordDomain();
    const PageResult result = BuildResult(false, true, UseRows(), end);
    RemoveCompressFile();
    m_madeFiles.Remove();
    // A cancel of the watchdog keeps the state: the manager lets the job go
    // at the page's next poll.
    if (m_isNeedRetryTransfer.load())
        m_page.StoreResult(WEBPAGE_TRANSFER_CANCEL, result);
    else
        m_page.PublishResult(WEBPAGE_TRANSFER_CANCEL, result);
}

void CWebpageUploadThread::CancelWhilePaused()
{
    RemoveCompressFile();
    m_madeFiles.Remove();
}

void CWebpageUploadThread::TransferPause(std::shared_ptr<CFileInfoList>)
{
    EndPageRun(m_page, WEBPAGE_TRANSFER_PAUSE, GetEngine().get(), m_fileInfoList.get());
    RecordDomain();
    const PageResult result = BuildResult(true, false, false);
    if (m_isNeedRetryTransfer.load())
        m_page.StoreResult(WEBPAGE_TRANSFER_PAUSE, result);
    else
        m_page.PublishResult(WEBPAGE_TRANSFER_PAUSE, result);
}

void CWebpageUploadThread::TransferError(std::shared_ptr<CFileInfoList>)
{
    const RunEnd end = EndPageRun(m_page, WEBPAGE_TRANSFER_ERROR, GetEngine().get(), m_fileInfoList.get());
    RecordDomain();
    m_madeFiles.Remove();
    // A reader that sees Error does so after the agent was told.
    m_page.PublishResult(WEBPAGE_TRANSFER_ERROR, BuildResult(false, true, UseRows(), end), [this] {
        const std::string transferId = m_webpageInfo->GetTransferId();
        const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
        CSendLogTransferManager::Instance()->InsertLogInfo(transferId, m_webpageInfo->GetSendLogUrl(),
                                                           engine ? engine->GetLogPath() : std::wstring());
        CTransferResultDelivery().ErrorInfoDelivery(m_webpageInfo->GetTransferInfoType(), transferId, L"");
    });
}

std::wstring CWebpageUploadThread::GetTransferCompletedFileInfo()
{
    if (m_webpageInfo->IsMassFileTransfer())
        return L"[]";
    return CUploadThread::GetTransferCompletedFileInfo();
}

// ---- the state answer ----

eWebpageTransferState CWebpageUploadThread::GetWebpageTransferState(std::wstring& answer)
{
    m_watchdog.Forget();
    PageReplyProgress progress;
    if (const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        progress.totalBytes = engine->GetTotalBytes();
        progress.transferBytes = engine->GetTransferTotalBytes();
        progress.speed =
            m_webpageInfo->IsSpeedCheck()
                ? engine->GetTransferSpeed()
                : engine->GetTransferSpeed(progress.transferBytes, m_webpageInfo->IsVirtualTransfer(), 0);
        // A paused upload moves nothing: its graph drops at once.
        if (m_webpageInfo->UseSmoothGraph() && !engine->IsPause())
            progress.speed = SmoothGraphSpeed(m_lastTransferSpeed, progress.speed);
        m_lastTransferSpeed = progress.speed;
        progress.fileCount = engine->GetTotalFileCount();
        progress.completedCount = engine->GetTransferCompletedFileCount();
        if (progress.transferBytes > m_lastTransferBytes) {
            // Progress: the errors before it are forgiven.
            m_lastTransferBytes = progress.transferBytes;
            ResetRetryCount();
        }
    }
    PageReplyParts parts;
    parts.controlId = m_webpageInfo->GetControlID();
    parts.transferId = m_webpageInfo->GetTransferId();
    parts.transferringFiles = [this](WValue& files, WAllocator& allocator) {
        if (!m_webpageInfo->IsShowTransferFileStatus() || m_webpageInfo->IsMassFileTransfer())
            return false;
        const std::shared_ptr<CFileInfoList> ownList = m_fileInfoList;
        if (!ownList)
            return true;
        const std::map<std::wstring, std::wstring> settingsPostData = m_propertyData->GetPostData();
        WalkUploadRecords(ownList, [&](const std::shared_ptr<CFileInfo>& file) {
            files.PushBack(PageUploadFileEntry(file, ownList, settingsPostData,
                                               ePageUploadEntry::Transferring, false,
                                               kMicrosecondsPerReported, allocator),
                           allocator);
        });
        return true;
    };
    parts.listProgress = [this](WValue& reply, WAllocator& allocator, const std::wstring& resourceId) {
        CPageJobPage::AddListProgress(reply, allocator, resourceId, m_batches.ListedCount(),
                                      m_batches.RequestedCount());
    };
    const eWebpageTransferState state = m_page.StateReply(progress, parts, answer);
    m_watchdog.Polled(CTolvClock::SteadyNow(), CTolvClock::LocalNow());
    return state;
}
