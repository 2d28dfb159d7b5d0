// The file list of a page download: the page's entries become records of
// the list now, or items of the addition queue that the engine's producer
// expands while it runs; records resume from their stored rows.

#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/pagejob/PageDownloadEntries.h"
#include "engine/pagejob/PageJobSupport.h"

#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ProcessMemory.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/AdditionFileInfo.h"
#include "engine/filemodel/DownloadFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

#include "common/system/ScopedFileUser.h"

#include <boost/filesystem/operations.hpp>

namespace {

// Looked at with the rights of the user the download is for.
bool PathExists(const std::wstring& path, const std::optional<LocalUser>& user)
{
    CScopedFileUser asUser(user);
    if (!asUser.Ok())
        return false;
    // The link itself is looked at, not its target, so a dangling link counts as existing. An
    // error, like rights that could not be taken above, answers false.
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::symlink_status(WideToUtf8(path), error);
    return !error && boost::filesystem::exists(status);
}

} // namespace

std::wstring CWebpageDownloadTransferThread::RecieveDownloadFileInfo(const std::wstring& url)
{
    return FetchDownloadListing(*m_settings, url);
}

std::uint64_t CWebpageDownloadTransferThread::GetFileSizeFromUrl(const std::wstring& url)
{
    return AnnouncedFileSize(m_settings, url);
}

// The stored row at position 0 wins. The list in memory is asked only when the download keeps no
// rows or the store returns none, and without either the URL is empty.
std::wstring CWebpageDownloadTransferThread::FirstFileUrl()
{
    std::shared_ptr<CFileInfo> first;
    if (m_download->UseDb())
        first = CTransferInfoDBManager::Instance()->LoadDownloadFileInfo(m_download->GetTransferId(),
                                                                         m_insertId, 0);
    if (!first && m_fileList)
        first = m_fileList->GetFileInfo(0);
    return first ? first->GetURL(0) : std::wstring();
}

namespace {

// The entries listed before the engine runs, and in each later batch.
constexpr std::size_t kEntriesPerBatch = 256;

} // namespace

bool CWebpageDownloadTransferThread::ListsAsItGoes() const
{
    // Exactly 256 entries are still listed in one go; from 257 on the first 256 are listed before
    // the run and the others by ListNextEntries.
    return !m_download->IsKeldaECM() && !m_download->IsMassFileTransfer() &&
           PageDownloadEntryCount(*m_download) > kEntriesPerBatch;
}

void CWebpageDownloadTransferThread::RecordDomain(const wchar_t* noFiles)
{
    // ListNextEntries may drop m_entryTexts while the engine runs, so the test and the use of the
    // pointer need the same lock.
    std::lock_guard<std::mutex> lock(m_entriesMutex);
    if (m_entryTexts)
        RecordPageDomainText(*m_download, m_entryTexts->ListText());
    else
        RecordPageDomain(*m_download, m_download->GetFiles(), noFiles);
}

bool CWebpageDownloadTransferThread::MakeFileList()
{
    const std::string transferId = m_download->GetTransferId();
    // A later run finds list and queue in place and does not list in batches. m_nextEntry and
    // m_entryCount then keep their earlier values, so QueueEntriesLeft goes on where the last run
    // stopped.
    const bool laterRun = m_fileList && m_additionQueue;
    PageDownloadTarget target{*m_download,
                              m_settings,
                              m_fileList,
                              m_additionQueue,
                              [this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); },
                              [this] { return IsTerminate(); },
                              [&transferId](const std::wstring& text) {
                                  LogPageJobError(L"CWebpageDownloadTransferThread", transferId, text);
                              }};
    target.listKnowsFolder = true;
    std::size_t listedUpTo = 0;
    const bool inBatches = !laterRun && ListsAsItGoes();
    if (inBatches) {
        target.firstEntries = kEntriesPerBatch;
        target.listedUpTo = &listedUpTo;
        std::lock_guard<std::mutex> lock(m_entriesMutex);
        // This callback copies transferId, unlike the one in target, because m_leftOut outlives
        // this call whenever later batches still need it.
        m_leftOut = std::make_unique<CEntryRejections>(
            L"file entries left out", [transferId](const std::wstring& text) {
                LogPageJobError(L"CWebpageDownloadTransferThread", transferId, text);
            });
        target.leftOut = m_leftOut.get();
    }
    // LoadFromFileInfo hands rows to m_listedRows while the entries are listed. Hold and Flush
    // enclose the whole listing, and the flush also runs when the listing fails.
    m_listedRows.Hold();
    const bool listed = ListPageDownloadEntries(target);
    m_listedRows.Flush(false);
    if (inBatches) {
        std::lock_guard<std::mutex> lock(m_entriesMutex);
        m_nextEntry = listedUpTo;
        // A failed listing sets the count to 0, so no position lies before it and nothing is left
        // to queue. With 600 entries and a first listing that ends at 256, 344 remain. The count
        // is read before the entry texts are taken from the download.
        m_entryCount = listed ? PageDownloadEntryCount(*m_download) : 0;
        if (m_nextEntry < m_entryCount) {
            m_entryTexts = CPageEntryTexts::TakeFrom(*m_download);
            ReturnFreeMemory();
        }
        if (m_nextEntry >= m_entryCount)
            m_leftOut.reset();
    }
    if (listed)
        QueueEntriesLeft();
    return listed;
}

void CWebpageDownloadTransferThread::QueueEntriesLeft()
{
    {
        // The lock ends with this block, before the queue is touched, since the queued item's
        // callback takes the same mutex in ListNextEntries.
        std::lock_guard<std::mutex> lock(m_entriesMutex);
        if (m_nextEntry >= m_entryCount)
            return;
    }
    // An earlier run's stop closed the queue; a stale item of that run
    // finds nothing left to list.
    m_additionQueue->Terminate(false);
    auto item = std::make_shared<CAdditionDownloadFileInfo>(L"", m_download->GetDownloadPath(), L"", 0,
                                                            TRANSFER_MODE_PLAIN, false, "", "");
    // The item carries no URL; its work is this callback, which returns true while entries remain.
    // It holds a bare this, so the item may run only while this object lives.
    item->SetListNext([this](CTransferManagerBaseThread& engine) { return ListNextEntries(engine); });
    m_additionQueue->PushFront(item);
}

bool CWebpageDownloadTransferThread::ListNextEntries(CTransferManagerBaseThread& engine)
{
    // Held through listing and hand-over, so two calls cannot list the same range. The mutex is
    // not recursive: LoadFromFileInfo runs under it here and must not lock it itself.
    std::lock_guard<std::mutex> lock(m_entriesMutex);
    if (m_nextEntry >= m_entryCount)
        return false;
    const std::string transferId = m_download->GetTransferId();
    // The records are gathered in a list of their own, set up with the same store setting, path
    // and load callback, and reach the engine's list only once the batch is complete.
    auto batch = std::make_shared<CFileInfoList>();
    batch->UseDb(m_download->UseDb());
    batch->SetDownloadPath(m_download->GetDownloadPath());
    const auto loadStored = [this](std::shared_ptr<CFileInfo> file) { return LoadFromFileInfo(file); };
    batch->SetLoadFromFileCallback(loadStored);
    PageDownloadTarget target{*m_download,
                              m_settings,
                              batch,
                              m_additionQueue,
                              loadStored,
                              [this] { return IsTerminate(); },
                              [&transferId](const std::wstring& text) {
                                  LogPageJobError(L"CWebpageDownloadTransferThread", transferId, text);
                              }};
    target.listKnowsFolder = true;
    target.leftOut = m_leftOut.get();
    WDocument batchEntries;
    const std::size_t first = m_nextEntry;
    if (m_entryTexts) {
        if (!m_entryTexts->Parse(first, kEntriesPerBatch, batchEntries)) {
            LogPageJobError(L"CWebpageDownloadTransferThread", transferId,
                            L"the request's file entries could not be read again, the rest not listed");
            // Moving the position to the end makes every later call, and QueueEntriesLeft, find
            // nothing left, so the unreadable texts are not tried again.
            m_nextEntry = m_entryCount;
            m_leftOut.reset();
            return false;
        }
        target.entries = &batchEntries;
    }
    m_listedRows.Hold();
    // Parsed entries count from 0 within the batch, so the returned position is added to first;
    // without texts it already counts from the start of the request. With first at 512 and 600
    // entries, the parsed batch ends at 88 and the next position is 600.
    m_nextEntry = m_entryTexts ? first + ListPageDownloadEntryRange(target, 0, kEntriesPerBatch)
                               : ListPageDownloadEntryRange(target, first, kEntriesPerBatch);
    m_listedRows.Flush(false);
    if (m_nextEntry >= m_entryCount) {
        m_leftOut.reset();
        // Without a domain no row ever shows the list again.
        if (m_download->GetDomain().empty())
            m_entryTexts.reset();
    }
    // Raised only after the batch's rows are flushed. While it is set LoadFromFileInfo returns at
    // once; otherwise inserting a file would note its id in m_keptEntries and look up its row a
    // second time.
    m_handingOver.store(true);
    for (const std::shared_ptr<CFileInfo>& file : batch->GetFileInfo(0, batch->FileInfoListCount()))
        if (file)
            engine.Files().InsertFileInfo(file);
    m_handingOver.store(false);
    return m_nextEntry < m_entryCount;
}

// Returns true when the file takes up its stored state, and false when it starts afresh with its
// row handed to m_listedRows, or when nothing was done.
bool CWebpageDownloadTransferThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    // Looked up and stored when its batch was listed; the answer does not
    // decide the insert.
    if (!m_settings || m_handingOver.load())
        return false;
    m_keptEntries.Listed(file->GetUniqueId());
    const std::string transferId = m_download->GetTransferId();
    auto download = std::dynamic_pointer_cast<CDownloadFileInfo>(file);
    const auto store = [&] {
        m_listedRows.Store(file);
        return false;
    };
    // Resuming needs a download record, the resume setting, a size that is not temporary, and
    // stored rows of a download that is no mass transfer. Failing one of these, the file is stored
    // as new without a lookup.
    if (!download || !m_settings->GetResume() || download->IsTempFileSize() || !m_download->UseDb() ||
        m_download->IsMassFileTransfer())
        return store();
    // Rows of earlier entries are read as written.
    m_listedRows.Flush(true);
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    // Adopt is tried only when the first lookup finds nothing, and the second lookup only when
    // Adopt succeeds. If both ways fail the file is new.
    if (!db->LoadDownloadFileInfoByTransferId(transferId, file) &&
        !(m_storedFiles.Adopt(*file) && db->LoadDownloadFileInfoByTransferId(transferId, file)))
        return store();
    m_keptEntries.ListedOutOfOrder();
    if (download->IsTransferCompleted())
        return true;
    // Read before the record changes: the resume record is removed by this path further down,
    // after the name in the record has been cleared.
    const std::wstring partial = download->GetTolvaneFilePath();
    const StoredPartial found = FindStoredPartial(*download, m_settings->GetFileUser());
    if (found == StoredPartial::InPlace) {
        // The run that died had put the file in place: it is complete.
        TakeFileInPlace(*download);
        m_listedRows.Store(file);
        db->RemoveDownloadResumeFileInfo(partial, std::string());
        return true;
    }
    if (found == StoredPartial::GoesOn ||
        (found == StoredPartial::NotRecorded && PathExists(partial, m_settings->GetFileUser()))) {
        // The engine takes the stored slices only of a file that goes on.
        download->SetNewTransfer(false);
        return true;
    }
    // The partial file is gone: the stored progress is void.
    download->SetNewFileName(L"");
    // The fields are cleared before store() so that the row is handed over without progress. A
    // file with 40 of 100 bytes stored goes back to 0, loses its slices and its resume record, and
    // the method returns false as for a new file.
    download->SetFirstSchedule(false);
    download->SetCreatedSliceSize(0);
    download->SetTransferBytes(0);
    download->SetTolvaneFileName(L"");
    db->RemoveDownloadFileSlice(transferId, file);
    db->RemoveDownloadResumeFileInfo(partial, std::string());
    return store();
}
