/*
 * Runs a download job from start to end and connects its workers. Entry starts the producer of
 * file records, waits for a first file where one is expected, starts the sessions, the reporters,
 * the writer and the decrypt threads, and then counts completion notices until the total is
 * reached. The workers reach each other through the Push methods here, which pass commands to the
 * writer, the decrypt threads or the reporters. One shared count of unwritten bytes holds the
 * sessions back while the disk is slower than the network. Children are told to stop before they
 * are joined, and files are closed only after that.
 */
#include "engine/download/DownloadManagerThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/thread/exceptions.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/system/ProcessMemory.h"
#include "common/util/Utility.h"
#include "engine/download/CreateDownloadFileInfoThread.h"
#include "engine/download/DecryptThread.h"
#include "engine/download/DownloadActionThread.h"
#include "engine/download/DownloadScheduleThread.h"
#include "engine/download/DownloadSliceScheduleThread.h"
#include "engine/download/DownloadTransferThread.h"
#include "engine/download/FileWriteThread.h"
#include "engine/download/GetDownloadSliceInfoThread.h"
#include "engine/download/ServerFileRecords.h"
#include "engine/filemodel/DecryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"

CDownloadManagerThread::CDownloadManagerThread(ITransferJobOwner& owner,
                                               std::shared_ptr<CPropertyDataBase> settings,
                                               std::shared_ptr<CFileInfoList> fileInfoList,
                                               const CSpeedCheckData& speedCheckData,
                                               std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList), speedCheckData, false,
                                 std::move(stringTable))
{
}

CDownloadManagerThread::CDownloadManagerThread(ITransferJobOwner& owner,
                                               std::shared_ptr<CPropertyDataBase> settings,
                                               std::shared_ptr<CFileInfoList> fileInfoList,
                                               std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                                               const CSpeedCheckData& speedCheckData,
                                               std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList),
                                 std::move(additionFileInfoQueue), speedCheckData, false,
                                 std::move(stringTable))
{
}

// The NAS forms only keep the address and the login; Entry connects with them once the server
// information has been fetched, and only in NAS mode.
CDownloadManagerThread::CDownloadManagerThread(ITransferJobOwner& owner,
                                               std::shared_ptr<CPropertyDataBase> settings,
                                               std::shared_ptr<CFileInfoList> fileInfoList,
                                               const std::wstring& nasAddress, const std::wstring& nasUserId,
                                               const std::wstring& nasPassword,
                                               const CSpeedCheckData& speedCheckData,
                                               std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList), speedCheckData, false,
                                 std::move(stringTable)),
      m_nasAddress(nasAddress), m_nasUserId(nasUserId), m_nasPassword(nasPassword)
{
}

CDownloadManagerThread::CDownloadManagerThread(ITransferJobOwner& owner,
                                               std::shared_ptr<CPropertyDataBase> settings,
                                               std::shared_ptr<CFileInfoList> fileInfoList,
                                               std::shared_ptr<CAdditionFileInfoQueue> additionFileInfoQueue,
                                               const std::wstring& nasAddress, const std::wstring& nasUserId,
                                               const std::wstring& nasPassword,
                                               const CSpeedCheckData& speedCheckData,
                                               std::shared_ptr<CStringTable> stringTable)
    : CTransferManagerBaseThread(owner, std::move(settings), std::move(fileInfoList),
                                 std::move(additionFileInfoQueue), speedCheckData, false,
                                 std::move(stringTable)),
      m_nasAddress(nasAddress), m_nasUserId(nasUserId), m_nasPassword(nasPassword)
{
}

CDownloadManagerThread::~CDownloadManagerThread() = default;

bool CDownloadManagerThread::IsSliceInfoMode() const
{
    // Both are needed: with the URL but no relay transfer id, the ordinary producer and scheduler
    // are used.
    return !propertyData->GetDownloadSliceInfoUrl().empty() && !propertyData->GetRelayTransferId().empty();
}

// ---- workers ----

bool CDownloadManagerThread::CreateFileInfoThread()
{
    // A second call is refused, not treated as done: false makes Entry end the job as a failed
    // start.
    if (createFileInfoThread)
        return false;
    // Files of a new-relay job arrive through AddTransferFileInfo only.
    if (propertyData->IsNewRelayTransfer() && !IsNasMode())
        return true;
    // The check above may return true without making a producer, so createFileInfoThread can stay
    // null for the whole job; its users test it first.
    if (IsSliceInfoMode() && !IsNasMode())
        createFileInfoThread = std::make_shared<CGetDownloadSliceInfoThread>(this, propertyData);
    else
        createFileInfoThread = std::make_shared<CCreateDownloadFileInfoThread>(this, propertyData);
    return createFileInfoThread->Run();
}

bool CDownloadManagerThread::CreateScheduleThread()
{
    // The stop lock is held across the check and the creation, so a stop comes either before, and
    // no scheduler is made, or after, and finds it. The order stop lock, schedule hold, session
    // lock is the same in IncRunThread and must stay so to avoid a deadlock.
    const auto stopLock = LockTerminateShared();
    CJobFileRegistry::ScheduleHold schedule = Files().HoldSchedule();
    if (IsTerminateLocked())
        return false;
    // An existing scheduler counts as success, so a repeated call makes no second one.
    if (schedule)
        return true;
    // Slices that the server defines come as one create item each.
    if (!IsNasMode() && (propertyData->IsNewRelayTransfer() || IsSliceInfoMode()))
        schedule.Set(std::make_shared<CDownloadSliceScheduleThread>(this, propertyData, Files().List(),
                                                                    &transferQueue));
    else
        schedule.Set(
            std::make_shared<CDownloadScheduleThread>(this, propertyData, Files().List(), &transferQueue));
    return true;
}

std::shared_ptr<CDownloadFileInfo> CDownloadManagerThread::InsertDownloadFileInfo(
    eTransferMode mode, const std::wstring& url, const std::wstring& viaUrl, const std::wstring& fileName,
    std::uint64_t fileSize, const std::string& uniqueId, bool tempFileSize, const std::wstring& downloadPath,
    const std::wstring& folderName, bool folder, const WValue& yelInfo, const std::string& rowId,
    const std::string& controlId, bool compress, bool sliceTransfer, const unsigned char* key,
    const unsigned char* iv, bool execute, bool retryTransfer)
{
    // The list makes the id when none is given: it must be known to find the record.
    const std::string id = uniqueId.empty() ? CreateUUIDString() : uniqueId;
    // A refused insert ends here with null, and nothing is scheduled.
    if (!Files().InsertCounted([&] {
            return Files().List()->InsertDownloadFileInfo(
                mode, url, viaUrl, fileName, fileSize, id, tempFileSize, downloadPath, folderName, folder,
                yelInfo, rowId, controlId, compress, sliceTransfer, key, iv, execute, std::wstring(),
                std::wstring(), std::wstring(), std::wstring(), std::wstring(), retryTransfer);
        }))
        return nullptr;
    // The record is fetched by its id after the insert and only then handed to the scheduler, so
    // what is scheduled is the record the list holds. The result is null if it is not a download
    // file.
    const std::shared_ptr<CFileInfo> record = Files().GetFileInfo(id);
    Files().ScheduleListedFile(record);
    return std::dynamic_pointer_cast<CDownloadFileInfo>(record);
}

bool CDownloadManagerThread::AddTransferFileInfo(const WValue& file)
{
    return server_file_record::Read(*this, file, server_file_record::Reader::Command, false);
}

bool CDownloadManagerThread::CreateTransferThread(int count)
{
    // Held until the last session is in the list, so that a stop cannot fall between the check and
    // the additions and miss a new session.
    const auto stopLock = LockTerminateShared();
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    if (IsTerminateLocked())
        return false;
    for (int index = 0; index < count; ++index) {
        // A session that cannot start is logged and the loop goes on: with 3 of 4 started the
        // count is 3 and the call succeeds. Only an empty list is a failure.
        try {
            transferThreads.push_back(std::make_shared<CDownloadTransferThread>(
                index, this, propertyData, Files().List(), &transferQueue));
        } catch (const boost::thread_resource_error&) {
            LogErrorLine(L"CreateTransferThread\tdownload session " + std::to_wstring(index) +
                         L" did not start");
        }
    }
    transferThreadCount = static_cast<std::int32_t>(transferThreads.size());
    return !transferThreads.empty();
}

bool CDownloadManagerThread::IncRunThread(int count)
{
    // Locks in the order stop, schedule, sessions, as the other creators take them.
    const auto stopLock = LockTerminateShared();
    const CJobFileRegistry::ScheduleHold schedule = Files().HoldSchedule();
    std::lock_guard<std::mutex> lock(transferThreadMutex);
    if (IsTerminateLocked())
        return false;
    // Cut to the room left under the limit: with 6 sessions running and a limit of 8, a request
    // for 5 starts 2. At the limit nothing is started and the answer is false.
    count = std::min(count, kMostSessions - transferThreadCount);
    if (count <= 0)
        return false;
    for (int i = 0; i < count; ++i) {
        try {
            transferThreads.push_back(std::make_shared<CDownloadTransferThread>(
                transferThreadCount, this, propertyData, Files().List(), &transferQueue));
        } catch (const boost::thread_resource_error&) {
            // Unlike CreateTransferThread, the first failure ends the loop. The sessions added so
            // far stay, so the rate limit is divided anew among them before false is returned.
            LogErrorLine("IncRunThread\ta download session did not start");
            propertyData->LimitRateDivideSessionCount(std::max(transferThreadCount, 1));
            return false;
        }
        // Updated per session, since the next one takes the count as its index; the scheduler, if
        // there is one, is told of each new session as well.
        transferThreadCount = static_cast<std::int32_t>(transferThreads.size());
        if (schedule)
            schedule->IncScheduleThread();
    }
    // The limit is divided by the number of sessions, hence the floor of 1.
    propertyData->LimitRateDivideSessionCount(std::max(transferThreadCount, 1));
    return true;
}

bool CDownloadManagerThread::CreateFileWriteThread()
{
    const auto stopLock = LockTerminateShared();
    std::lock_guard<std::mutex> lock(m_childThreadMutex);
    if (IsTerminateLocked() || IsTransferError())
        return false;
    // A writer that is already there, also one given through SetFileWriteThread, is kept.
    if (m_fileWriteThread)
        return true;
    try {
        m_fileWriteThread = std::make_shared<CFileWriteThread>(this, propertyData, Files().List());
    } catch (const boost::thread_resource_error&) {
        LogErrorLine("CreateFileWriteThread\tthe writer did not start");
        return false;
    }
    return true;
}

bool CDownloadManagerThread::RunDecryptThread(int count)
{
    // The flags are read before the child lock is taken, in keeping with CreateFileWriteThread,
    // which takes the stop lock first.
    if (IsTerminate() || IsTransferError())
        return false;
    std::lock_guard<std::mutex> lock(m_childThreadMutex);
    if (m_decryptThread)
        return true;
    // Started with the first encrypted file: a plain download runs none.
    m_decryptThread = std::make_shared<CDecryptThread>(this);
    m_decryptThread->RunOnFirstFile(count);
    // No thread has been started yet, so only the requested number can be judged here.
    return count > 0;
}

bool CDownloadManagerThread::RunDownloadActionThread(int count)
{
    // A stopped job answers true, so that Entry does not record a start failure on top of the
    // stop. A job that needs no slice reports also answers true and has no reporter.
    if (IsTerminate())
        return true;
    if (IsTransferError())
        return false;
    if (!propertyData->IsDownloadFileSliceCompleted())
        return true;
    std::lock_guard<std::mutex> lock(m_childThreadMutex);
    if (m_downloadActionThread)
        return true;
    m_downloadActionThread = std::make_shared<CDownloadActionThread>(this, propertyData);
    m_downloadActionThread->Run(count);
    // One running reporter is enough; fewer than count only slows the reports down.
    return m_downloadActionThread->ThreadCount() > 0;
}

void CDownloadManagerThread::StoreOpenedFileRow(const std::shared_ptr<CDownloadFileInfo>& file)
{
    // Where rows are stored in batches the writer takes the row. Without a writer, or when it
    // declines, the row is stored directly, so it is not lost.
    if (StoresFileRowBatches())
        if (const std::shared_ptr<CFileWriteThread> writer = Writer();
            writer && writer->StoreOpenedFileRow(file))
            return;
    CallbackInsertFileInfoDB(file);
}

void CDownloadManagerThread::SetFileWriteThread(std::shared_ptr<CFileWriteThread> writer)
{
    std::lock_guard<std::mutex> lock(m_childThreadMutex);
    m_fileWriteThread = std::move(writer);
}

std::shared_ptr<CFileWriteThread> CDownloadManagerThread::Writer() const
{
    // The caller gets a shared pointer of its own: the writer stays alive while it is used, and
    // the lock is not held during the call into it.
    std::lock_guard<std::mutex> lock(m_childThreadMutex);
    return m_fileWriteThread;
}

void CDownloadManagerThread::PushChildThreadsTerminate()
{
    // Only tells the workers to end; WaitDownloadThreads joins them. The last call wakes the
    // sessions held in WaitFullWriteBuffer, which would otherwise notice the stop only when their
    // timed sleep ends.
    std::lock_guard<std::mutex> lock(m_childThreadMutex);
    CTransferManagerBaseThread::PushChildThreadsTerminate();
    if (m_decryptThread)
        m_decryptThread->PushTerminate();
    if (m_fileWriteThread)
        m_fileWriteThread->PushTerminate();
    if (m_downloadActionThread)
        m_downloadActionThread->PushTerminate();
    AllNotifyWriteBuffer();
}

void CDownloadManagerThread::WaitDownloadThreads()
{
    // The pointers are copied and the joins run without the child lock: a worker on its way out
    // may still call Writer() or PushDecryptFileInfo(), which take it, and would deadlock with a
    // join under it. The decrypt threads are joined before the writer, since they push their
    // plaintext to it.
    WaitChildThreads();
    std::shared_ptr<CDecryptThread> decrypt;
    std::shared_ptr<CFileWriteThread> writer;
    std::shared_ptr<CDownloadActionThread> reporter;
    {
        std::lock_guard<std::mutex> lock(m_childThreadMutex);
        decrypt = m_decryptThread;
        writer = m_fileWriteThread;
        reporter = m_downloadActionThread;
    }
    if (decrypt)
        decrypt->join();
    if (writer)
        writer->join();
    if (reporter)
        reporter->join();
    // Must stay last: it drops buffers and closes files that the joined threads were using.
    CloseFileHandle();
}

void CDownloadManagerThread::CloseFileHandle()
{
    // Every producer and the writer are gone and the queued buffers are
    // dropped below: nothing is waiting to be written any more.
    {
        std::unique_lock<std::shared_mutex> lock(m_bufferSizeMutex);
        m_writeBufferSize = 0;
    }
    const CFileInfoList& list = *Files().List();
    const std::int32_t count = list.FileInfoListCount();
    for (std::int32_t position = 0; position < count; ++position) {
        const auto file = std::dynamic_pointer_cast<CDownloadFileInfo>(list.GetFileInfo(position));
        if (!file)
            continue;
        file->ClearDownloadBuffer();
        if (file->IsCrypt()) {
            if (const auto crypt = std::dynamic_pointer_cast<CDecryptFileInfo>(file))
                crypt->ClearDecryptBuffer();
        }
        // The count falls only for a file that was open and that CloseFile() reports closed, so
        // each opening is taken back at most once here.
        if (file->IsOpenFile() && file->CloseFile())
            DecOpenFileCount();
        // The rest is for unfinished files: their row and slices are stored as they stand now.
        if (file->IsTransferCompleted())
            continue;
        CallbackInsertFileInfoDB(file);
        CallbackInsertFileSlicesDB(file);
        // Only a file whose start was announced is ended at the server: as an error if the file
        // failed, otherwise as a cancel. The results are not used, since the job is ending anyway.
        if (file->IsSendDownloadStart()) {
            if (file->IsTransferError())
                SendErrorDownloadFile(file);
            else
                SendCancelDownloadFile(file);
        }
    }
    // The sessions and the writer are gone and the queued chunks dropped;
    // so is what their threads allocated, whose pages go back now.
    m_chunkPool->ReleaseIdle();
    {
        std::lock_guard<std::mutex> lock(m_childThreadMutex);
        if (m_decryptThread)
            m_decryptThread->ReleaseIdleChunks();
    }
    // Comes after both chunk pools were emptied, so that their memory is among what can be given
    // back.
    ReturnFreeMemory();
}

// ---- the hub ----

void CDownloadManagerThread::PushFileWriteCommand(const std::string& uniqueId, std::int64_t length)
{
    // Without a writer the command is dropped and its bytes are not counted, as nobody would take
    // them off again.
    const std::shared_ptr<CFileWriteThread> writer = Writer();
    if (!writer)
        return;
    // Counted before the command is queued. The other way round, a fast writer could subtract
    // first; DecWriteBufferSize stops at 0, and the later addition would stay in the count for
    // good. A negative length counts as 0, since the cast would turn it into a huge number.
    IncWriteBufferSize(static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
    writer->PushFileCommand(CFileCommandItem(FILE_COMMAND_ITEM_TYPE_WRITE, uniqueId));
}

void CDownloadManagerThread::PushWriteDecryptCommand(const std::string& uniqueId, std::int64_t length)
{
    const std::shared_ptr<CFileWriteThread> writer = Writer();
    if (!writer)
        return;
    // The same order as for a plain write: count first, then queue.
    IncWriteBufferSize(static_cast<std::uint64_t>(std::max<std::int64_t>(length, 0)));
    writer->PushFileCommand(CFileCommandItem(FILE_COMMAND_ITEM_TYPE_WRITE_DECRYPT, uniqueId));
}

void CDownloadManagerThread::PushFinishFoundFile(const std::string& uniqueId)
{
    // A finish command carries no data, so the buffer count is left alone.
    if (const std::shared_ptr<CFileWriteThread> writer = Writer())
        writer->PushFileCommand(CFileCommandItem(FILE_COMMAND_ITEM_TYPE_FINISH, uniqueId));
}

void CDownloadManagerThread::PushDecryptFileInfo(const std::shared_ptr<CDecryptFileInfo>& file)
{
    // The push happens outside the child lock because the first encrypted file makes the decrypt
    // thread object start its threads.
    std::shared_ptr<CDecryptThread> decrypt;
    {
        std::lock_guard<std::mutex> lock(m_childThreadMutex);
        decrypt = m_decryptThread;
    }
    if (decrypt && file)
        decrypt->PushDecryptFileInfo(file);
}

void CDownloadManagerThread::PushDownloadFileSliceCompleted(const std::shared_ptr<CDownloadFileInfo>& file,
                                                            SliceOffsets offsets)
{
    std::shared_ptr<CDownloadActionThread> reporter;
    {
        std::lock_guard<std::mutex> lock(m_childThreadMutex);
        reporter = m_downloadActionThread;
    }
    // Null when the transfer asks for no slice reports; the call then does nothing.
    if (reporter)
        reporter->PushDownloadFileSliceCompleted(file, offsets);
}

void CDownloadManagerThread::PushRecreateFileSlice(const std::string& uniqueId)
{
    Files().PushRecreateFileSlice(uniqueId);
}

void CDownloadManagerThread::InsertRetryFileId(const std::string& uniqueId)
{
    if (!createFileInfoThread)
        return;
    // The id is registered before the producer's state is read. A producer that has already ended
    // is run once more to handle it; a working one is left alone.
    createFileInfoThread->InsertRetryFileId(uniqueId);
    if (!createFileInfoThread->IsCreatingFileInfo() && createFileInfoThread->IsTerminate())
        createFileInfoThread->Run();
}

void CDownloadManagerThread::EndFailedStep(const CTransferError& error,
                                           const std::shared_ptr<CTransferFileInfo>& file)
{
    // A cancel ends the job as a stop, not as an error, and is not repeated when the job is
    // already stopping. Other failures are recorded with the file they belong to.
    if (error.IsCancel()) {
        if (!IsTerminate())
            Terminate(false);
        return;
    }
    SetTransferError(true, error, file);
}

void CDownloadManagerThread::QueueAgain(const CFileRetryGates::Items& items)
{
    for (const std::shared_ptr<CTransferItem>& item : items)
        transferQueue.PushFront(item);
}

std::wstring CDownloadManagerThread::GetDownloadPath() const
{
    return Files().List()->GetDownloadPath();
}

// ---- write-buffer back-pressure ----

void CDownloadManagerThread::IncWriteBufferSize(std::uint64_t n)
{
    std::unique_lock<std::shared_mutex> lock(m_bufferSizeMutex);
    m_writeBufferSize += n;
}

void CDownloadManagerThread::DecWriteBufferSize(std::uint64_t n)
{
    bool wake = false;
    {
        std::unique_lock<std::shared_mutex> lock(m_bufferSizeMutex);
        // Stops at 0 instead of wrapping round. A wake-up is due only when someone waits and the
        // size is below the limit: with a limit of 100, going from 130 to 110 wakes nobody, going
        // on to 90 wakes all waiters.
        m_writeBufferSize = m_writeBufferSize > n ? m_writeBufferSize - n : 0;
        wake = IsWaitWriteBuffer() && m_writeBufferSize < propertyData->GetLimiteWriteBufferSize();
    }
    // Woken outside the size lock: a waiter reads the size while it holds
    // the wait lock. Taking the wait lock cannot miss a waiter between its
    // look at the size and its sleep.
    if (wake) {
        std::lock_guard<std::mutex> waitLock(m_writeBufferWaitMutex);
        // Lowered before the wake-up; a waiter that still finds the buffer full raises it again on
        // its next round.
        IsWaitWriteBuffer(false);
        m_writeBufferCondition.notify_all();
    }
}

std::uint64_t CDownloadManagerThread::GetWriteBufferSize() const
{
    std::shared_lock<std::shared_mutex> lock(m_bufferSizeMutex);
    return m_writeBufferSize;
}

void CDownloadManagerThread::WaitFullWriteBuffer()
{
    // Every caller waits until the writer made room: were only one of them
    // held back, the others would fill memory beyond any limit while the
    // disk is slower than the network.
    const std::uint64_t limit = propertyData->GetLimiteWriteBufferSize();
    // Returns on a stop or an error too, with the buffer possibly still full, so a caller cannot
    // take the return as a promise of room.
    for (;;) {
        // The stop flags are read without the wait lock, which a stop takes
        // under its own lock to wake the waiters.
        if (GetWriteBufferSize() <= limit || IsTerminate() || IsTransferError())
            return;
        std::unique_lock<std::mutex> lock(m_writeBufferWaitMutex);
        // The flag stays up when the second look finds room. The next DecWriteBufferSize that ends
        // below the limit lowers it, at the cost of one needless wake-up.
        IsWaitWriteBuffer(true);
        // Read again after the flag is up: a writer that drained the buffer
        // in between saw no flag and woke nobody.
        if (GetWriteBufferSize() <= limit)
            return;
        // Bounded, so that a stop that woke nobody between the look at the
        // flags and this sleep is seen soon.
        m_writeBufferCondition.wait_for(lock, std::chrono::milliseconds(200));
    }
}

bool CDownloadManagerThread::IsWaitWriteBuffer() const
{
    std::shared_lock<std::shared_mutex> lock(m_waitFlagMutex);
    return m_waitWriteBuffer;
}

void CDownloadManagerThread::IsWaitWriteBuffer(bool value)
{
    // The flag has a lock of its own because DecWriteBufferSize reads it under the size lock while
    // the waiters set it under the wait lock.
    std::unique_lock<std::shared_mutex> lock(m_waitFlagMutex);
    m_waitWriteBuffer = value;
}

void CDownloadManagerThread::AllNotifyWriteBuffer()
{
    // Neither the size nor the flag is changed: woken waiters look at the stop flags and the size
    // again and decide for themselves.
    std::lock_guard<std::mutex> lock(m_writeBufferWaitMutex);
    m_writeBufferCondition.notify_all();
}

// ---- open files ----

void CDownloadManagerThread::IncOpenFileCount()
{
    std::unique_lock<std::shared_mutex> lock(m_openFileMutex);
    ++m_openFileCount;
}

void CDownloadManagerThread::DecOpenFileCount()
{
    std::int32_t open = 0;
    {
        std::unique_lock<std::shared_mutex> lock(m_openFileMutex);
        // The new value is taken under the lock and used after it, so the scheduler is not woken
        // with the count locked.
        open = --m_openFileCount;
    }
    // The scheduler is woken only when few files are left open: with a threshold of 10, a close
    // that leaves 11 open wakes nobody and one that leaves 10 does.
    if (open > kOpenFilesToSchedule)
        return;
    if (const std::shared_ptr<CScheduleBaseThread> schedule = GetScheduleThread())
        schedule->WakeForFile();
}

std::int32_t CDownloadManagerThread::GetOpenFileCount() const
{
    std::shared_lock<std::shared_mutex> lock(m_openFileMutex);
    return m_openFileCount;
}

// ---- the job ----

bool CDownloadManagerThread::WaitTransferCompleted()
{
    // The end is tested before each wait, so a job whose files are all counted already returns
    // without needing another notice.
    for (;;) {
        // The finish flag first: files are counted before it is raised, so
        // counts read after it include every file. Read the other way round,
        // files added in between would be missing from a total that still
        // matched the completed count.
        const bool finished = Files().List()->IsFinishAdditionFile();
        const int total = GetTotalFileCount();
        const int completed = GetTransferCompletedCount();
        wchar_t line[128];
        std::swprintf(line, sizeof line / sizeof line[0], L"WaitTransferCompleted\t %d - %d -%d", completed,
                      total, finished ? 1 : 0);
        WriteLogLine(LOG_LEVEL_BASIC, std::wstring(line));
        if (finished && completed == total) {
            const bool creating = createFileInfoThread && createFileInfoThread->IsCreatingFileInfo();
            // A new-relay job has no producer to ask, so the finish flag and equal counts are
            // enough.
            if (propertyData->IsNewRelayTransfer() && !IsNasMode())
                return true;
            // With a queue of additional files, equal counts are not yet the end: an entry still
            // queued, or a producer still at work, can raise the total.
            if (propertyData->GetDownloadSliceInfoUrl().empty()) {
                if (!additionFileInfoQueue)
                    return true;
                if (additionFileInfoQueue->Count() == 0 && !creating)
                    return true;
            } else if (!creating && createFileInfoThread && createFileInfoThread->IsTerminate()) {
                // The slice information ended with "finish": before that, no
                // file yet may only mean that none was announced so far.
                return true;
            }
        }
        // Blocks until something is pushed. The stop and error flags are read right after it, so a
        // notice that arrives with a stop is not counted. A null notice, or one that reports no
        // completion, only leads to another look at the counts.
        const std::shared_ptr<CTransferCompletedItem> notice = transferCompletedQueue.Pop();
        if (IsTerminate() || IsTransferError())
            return false;
        if (notice && notice->IsTransferCompleted())
            IncTransferCompletedCount();
    }
}

void CDownloadManagerThread::Entry(bool repeatRun, bool waitMonitoring)
{
    // Held during the start-up and released before the long wait for the files, because a stop is
    // carried out only once this mutex is free.
    std::unique_lock<std::mutex> runLock(runMutex);
    CTransferError error(propertyData->GetRetryTransferCount(), propertyData->GetRetryTransferDelay());
    if (!BeginJob(L"Download"))
        return;

    CJobFileRegistry& files = Files();
    const CFileInfoList& list = *files.List();
    // Taken before the producer starts: a file announced between that start and the wait below has
    // already changed the count, so the wait does not sleep through it.
    std::uint64_t seen = files.GetFirstFileInfoNoticeCount();
    if (!CreateFileInfoThread()) {
        ThreadStartFailure(error, L"Download Error - CreateFileInfoThread Failed\r\n",
                           AgentFailure::FileInfoThread, L"CreateFileInfoThread");
        // Nothing but the producer was tried so far, so no stop is pushed; the wait still closes
        // files and stores unfinished ones.
        CallbackTransferError();
        WaitDownloadThreads();
        WriteLogLine(LOG_LEVEL_BASIC, L"Download End");
        return;
    }
    // Files of these jobs are announced by the server as it goes, so the start-up does not wait
    // for a first one.
    const bool relayed = !propertyData->GetDownloadSliceInfoUrl().empty() ||
                         (propertyData->IsNewRelayTransfer() && !IsNasMode());
    // True while nothing is listed and something may still come. A raised finish flag does not end
    // the wait as long as the queue of additional files holds entries: finished with 2 queued
    // waits on, finished with none queued goes on to the empty-job case.
    const auto waitingForFirstFile = [this, &list, relayed] {
        return !relayed && list.JobFileCount() < 1 && list.JobOrderSize() < 1 &&
               (!list.IsFinishAdditionFile() || GetAdditionFileInfoQueueCount() > 0);
    };
    while (waitingForFirstFile() && !IsStopRequested()) {
        files.WaitFirstFileInfo(seen);
        seen = files.GetFirstFileInfoNoticeCount();
    }

    // The start-up's early ends after the producer exists: the producer must
    // not outlive the job, so it is stopped and joined with the rest.
    const auto earlyExit = [&] {
        runLock.unlock();
        PushChildThreadsTerminate();
        WaitDownloadThreads();
        WriteLogLine(LOG_LEVEL_BASIC, L"Download End");
    };

    bool completed = false;
    bool startedUp = false;
    // The condition is tested again because a file may have arrived together with the stop; the
    // job then takes one of the other branches.
    if (IsStopRequested() && waitingForFirstFile()) {
        // The stop ended the wait; it is carried out once runMutex is free.
        runLock.unlock();
        WaitStopCarriedOut();
        PushChildThreadsTerminate();
        WaitDownloadThreads();
    } else if (IsTransferError()) {
        // The error was recorded while the files were being gathered; only the workers are left to
        // end here, and EndJob follows below.
        runLock.unlock();
        PushChildThreadsTerminate();
        WaitDownloadThreads();
    } else if (!relayed && list.IsFinishAdditionFile() &&
               (list.JobFileCount() < 1 || list.JobOrderSize() < 1)) {
        runLock.unlock();
        // An empty job has two forms. Without any file record it is reported as a failure to open
        // files, with a retry ruled out. With records but nothing in the job's order, no error is
        // raised here.
        if (list.JobFileCount() < 1) {
            error.SetErrorType(ErrorType::FileAccess);
            error.SetTitle(FILE_ACCESS_ERROR_MESSAGE);
            error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
            error.SetStatusCode(StatusCode(FileAccessCode::Open));
            error.IsStopRetryTransfer(true);
            error.SetErrorFunction(L"open_files");
            SetTransferError(true, error);
            CallbackTransferErrorConfirm(error);
        }
        PushChildThreadsTerminate();
        WaitDownloadThreads();
    } else {
        const std::int32_t sessions =
            ChooseSessions(propertyData->GetDownloadSessionCount(), propertyData->GetDownloadSliceSize());
        // Comes before the transfer is announced by PushMFTStartTransfer, so this failure, unlike
        // that of the NAS below, has no transfer state to push.
        if (!SendGetServerInfo(error, IsNasMode())) {
            WriteLogLine(LOG_LEVEL_BASIC, L"Download Error - GetServerInfo Failed");
            error.SetConfirm(false);
            CallbackTransferErrorConfirm(error);
            CallbackTransferError();
            earlyExit();
            return;
        }
        PushMFTStartTransfer(false, repeatRun);
        if (IsNasMode() && !SendConnectNas(m_nasAddress, m_nasUserId, m_nasPassword, error)) {
            WriteLogLine(LOG_LEVEL_BASIC, L"Download Error - ConnectNas Failed");
            error.SetConfirm(false);
            error.IsStopRetryTransfer(true);
            CallbackTransferErrorConfirm(error);
            CallbackTransferError();
            // The start was already announced, so the error state has to be announced too, and the
            // caller may ask to wait until that has gone through.
            PushMFTTransferStatus(TRANSFER_STATE_ERROR);
            if (waitMonitoring)
                CallbackWaitMftCompleted();
            WriteLogLine(LOG_LEVEL_BASIC, L"Download Error");
            earlyExit();
            return;
        }

        // A worker that fails to start does not end the start-up here: the failure is recorded and
        // the remaining workers are still tried. WaitTransferCompleted answers false once the
        // error flag is set.
        if (!CreateTransferThread(sessions))
            ThreadStartFailure(error, L"CreateTransferThread Failed\r\n", AgentFailure::TransferThread,
                               L"CreateTransferThread");
        if (!RunDownloadActionThread(sessions))
            ThreadStartFailure(error, L"RunDownloadActionThread Failed\r\n",
                               AgentFailure::DownloadActionThread, L"RunDownloadActionThread");
        if (!CreateFileWriteThread())
            ThreadStartFailure(error, L"CreateFileWriteThread Failed\r\n", AgentFailure::FileWriteThread,
                               L"CreateFileWriteThread");
        if (!RunDecryptThread(sessions))
            ThreadStartFailure(error, L"RunDecryptThread Failed\r\n", AgentFailure::DecryptThread,
                               L"RunDecryptThread");
        StartCommonWorkers(error);
        // Released before the wait, which lasts as long as the transfer.
        runLock.unlock();
        startedUp = true;
    }

    if (startedUp) {
        completed = WaitTransferCompleted();
        if (completed) {
            WriteLogLine(LOG_LEVEL_BASIC, L"Download Transfer Completed");
        } else {
            // After a stop or an error the workers are ended at once. After a completed transfer
            // they still run, and EndJob ends them.
            PushChildThreadsTerminate();
            WaitDownloadThreads();
        }
    }

    // The file that held the final names is closed before the end is told:
    // the workers, which keep it open, stop only after that.
    if (const auto schedule = std::dynamic_pointer_cast<CDownloadScheduleThread>(GetScheduleThread()))
        schedule->ReleaseHeldNames();
    // The function passed in stops and joins the workers, so EndJob decides at which point of the
    // ending this happens. The NAS address is passed on only in NAS mode and is empty otherwise.
    EndJob(
        L"Download", completed, error, waitMonitoring, nullptr,
        [this] {
            PushChildThreadsTerminate();
            WaitDownloadThreads();
        },
        IsNasMode() ? m_nasAddress : std::wstring());
}
