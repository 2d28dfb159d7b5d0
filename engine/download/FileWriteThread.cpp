/*
 * One thread takes a download's commands from a queue, writes fetched or decrypted chunks into the
 * file's partial file and leads a file whose last slice is written through its closing steps. A
 * command names only the file: the chunk comes from that file's own slice queue, and the slice's
 * counters say where it goes. Plain files then pass the checks, the rename and the server's
 * notice; an encrypted slice goes to the decrypting side first and comes back as separate write
 * commands. Database rows and reports are collected in m_unstored and handed in batches to the
 * rows lane, which calls StoreRows. The failure paths therefore store what is collected before
 * they ask the owner whether to retry, skip or stop.
 */
#include "engine/download/FileWriteThread.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <shared_mutex>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>

#include "common/constants/ErrorTypes.h"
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
#include "engine/http/TolvIntegrity.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/NamedMutexManager.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferServerRequest.h"

using namespace download_request;

namespace {

// Tries of one rename made back to back, without a wait, under the target's lock. When all fail,
// PutInPlace counts them as a single failure of the file and asks the owner.
constexpr int kRenameAttempts = 5;
constexpr std::int32_t kDigestReadSize = 20480;
// Written slices and finished files handed to the rows lane at once at most
// (a lane that falls behind joins what it was handed into one store).
constexpr std::size_t kSliceRowBatch = 32;
// The least a partial file grows by ahead of its writes. One resize per
// slice cost small slices a seek and a truncate each (4,096 of both for a
// 1 GiB file in 256 KiB slices); a resumed run goes by the stored slice
// rows, never by the partial file's size, so bytes made ahead of the writes
// (and never past the file's size) are only zeros until written.
constexpr std::uint64_t kPreSizeStep = 8 * 1024 * 1024;

// The digest of a byte range of a file below the download folder, read
// beneath the folder with its user's rights; empty when it cannot be made.
std::wstring DigestBeneath(const CDownloadFolder& folder, const std::wstring& path, const std::wstring& type,
                           std::uint64_t start, std::uint64_t length)
{
    std::string name;
    if (!folder.NameOf(path, name))
        return std::wstring();
    const CTolvIntegrity integrity(folder.Handle(), name);
    // The type must match in lower case exactly. Any other type ends in the empty digest, which
    // CheckSlice takes as a failed comparison, not as a slice without a check.
    if (type == L"md5")
        return integrity.GetMD5(start, length, kDigestReadSize);
    if (type == L"sha1")
        return integrity.GetSHA1(start, length, kDigestReadSize);
    return std::wstring();
}

// The path without its last extension, which is the final name of a decrypted file. "/d/a.txt.enc"
// gives "/d/a.txt"; "/d.x/a" comes back unchanged, because its last dot (position 2) lies before
// its last slash (position 4) and so belongs to a folder.
std::wstring WithoutLastExtension(const std::wstring& path)
{
    const std::wstring::size_type dot = path.find_last_of(L'.');
    const std::wstring::size_type slash = path.find_last_of(L'/');
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// The parts of a failure's report that depend on the place it happened at: the end of the log
// line, the access code and the function name. FileAccessReport fills one for the given Site.
struct SiteText {
    const wchar_t* logTail;
    FileAccessCode code;
    const wchar_t* function;
};

} // namespace

// Static, so the writers of different jobs in this process lock the same entry when they work on
// the same path.
CNamedMutexRegistry CFileWriteThread::m_fileMutexList;

CFileWriteThread::CFileWriteThread(CTransferManagerBaseThread* manager,
                                   std::shared_ptr<CPropertyDataBase> settings,
                                   std::shared_ptr<CFileInfoList> fileInfoList)
    : m_propertyData(std::move(settings)), m_fileInfoList(std::move(fileInfoList)), m_manager(manager),
      m_rows(std::make_unique<CWrittenRowsLane>([this](const WrittenRows& rows) { StoreRows(rows); }))
{
    // The thread starts in the body, after the initializer list, because Entry uses the queue, the
    // settings and the rows lane from its first pass on. The manager is kept as a plain pointer
    // and has to outlive the thread.
    m_thread = StartEngineThread("dl-write", [this] { Entry(); });
    if (!m_thread)
        throw boost::thread_resource_error();
}

CFileWriteThread::~CFileWriteThread()
{
    m_queue.Clear();
    JoinAtOwnersEnd(m_thread, "a download's file writer");
}

bool CFileWriteThread::join()
{
    return JoinEngineThread(m_thread);
}

CDownloadManagerThread& CFileWriteThread::Manager() const
{
    // An unchecked cast: the constructor takes the base type, but the manager handed to it must be
    // a CDownloadManagerThread.
    return static_cast<CDownloadManagerThread&>(*m_manager);
}

std::shared_ptr<CNamedMutexManager> CFileWriteThread::GetFileMutex(const std::wstring& path)
{
    // Callers hold the returned entry by shared pointer while they lock its mutex and call
    // RemoveFileMutex with the same path after the lock is released, so the mutex outlives its own
    // lock scope.
    return m_fileMutexList.Get(path);
}

void CFileWriteThread::RemoveFileMutex(const std::wstring& path)
{
    m_fileMutexList.Remove(path);
}

// The loop runs until a TERMINATE command. While rows wait in m_unstored the queue is only polled,
// and an empty queue is the moment to hand them on; the thread blocks in Pop only after that, so
// collected rows never wait for the next command to arrive.
void CFileWriteThread::Entry()
{
    for (;;) {
        // Written slices go to the rows lane once nothing waits to be
        // written: a writer that falls behind hands many over at once.
        CFileCommandItem command;
        // With nothing collected the first test is already true, TryPop is not called and the
        // blocking Pop below fetches the command.
        if (m_unstored.Empty() || !m_queue.TryPop(command)) {
            PassWrittenSlices();
            command = m_queue.Pop();
        }
        switch (command.GetFileCommandItemType()) {
        case FILE_COMMAND_ITEM_TYPE_TERMINATE:
            // What is collected is handed over and drained before the lane is finished, and the
            // rows of cut slices follow. Commands still queued behind TERMINATE are dropped
            // without being carried out.
            StoreWrittenSlices();
            m_rows->Finish();
            Manager().StoreCutSliceRows();
            m_queue.Clear();
            return;
        case FILE_COMMAND_ITEM_TYPE_WRITE:
            WriteDownloaded(command);
            break;
        case FILE_COMMAND_ITEM_TYPE_WRITE_DECRYPT:
            WriteDecrypted(command);
            break;
        case FILE_COMMAND_ITEM_TYPE_FINISH:
            FinishFoundFile(command);
            break;
        default:
            break;
        }
    }
}

// ---- errors and outcomes ----

CTransferError CFileWriteThread::RetryOnlyError() const
{
    // An error holding just the job's retry count and delay, for steps such as a failed comparison
    // that have no file access error to report.
    return CTransferError(m_propertyData->GetRetryTransferCount(), m_propertyData->GetRetryTransferDelay());
}

// Asks the owner what becomes of a failed file. A refusal means Stop; otherwise the file's pass
// mark, asked with the error's skip flag, decides between Skip and Retry. Callers act on the
// outcome themselves, since nothing is reset or queued here.
CFileWriteThread::Outcome CFileWriteThread::Confirm(const std::shared_ptr<CDownloadFileInfo>& file,
                                                    CTransferError& error)
{
    if (!Manager().CallbackTransferErrorConfirm(file, error))
        return Outcome::Stop;
    return file->IsTransferPass(error.IsSkip()) ? Outcome::Skip : Outcome::Retry;
}

void CFileWriteThread::SkipNotice()
{
    // The flag first: the notice may end the job at once.
    Manager().IsTransferErrorAndSkipFile(true);
    Manager().PostTransferCompleted(true);
}

void CFileWriteThread::SubtractFileBytes(const CDownloadFileInfo& file)
{
    // This goes by the file's own count, so callers run it before ClearRecord; afterwards the
    // amount to take off the job's total could no longer be read from the file.
    Manager().DecTransferTotalBytes(file.GetTransferBytes());
}

// Sends the whole file back to be cut into slices and fetched again. The job's total is not
// touched here: a caller whose file has counted bytes calls SubtractFileBytes first.
void CFileWriteThread::ReDownload(const std::shared_ptr<CDownloadFileInfo>& file)
{
    ClearRecord(*file);
    Manager().PushRecreateFileSlice(file->GetUniqueId());
}

// Puts one slice back to its start so that it can be fetched again while the file's other slices
// keep their bytes. A slice that had counted 262144 bytes lowers both the file's count and the
// job's total by 262144.
void CFileWriteThread::SliceReset(const std::shared_ptr<CDownloadFileInfo>& file,
                                  const std::shared_ptr<CDownloadFileSlice>& slice)
{
    // Read before the counters are zeroed, as the amount is needed for the two subtractions at the
    // end.
    const std::int64_t bytes = slice->GetTotalTransferBytes();
    slice->InitExistSliceErrorCount();
    slice->SetTotalTransferBytes(0);
    slice->SetTransferBytes(0);
    slice->IsPushComplete(false);
    if (bytes > 0) {
        file->DecTransferBytes(static_cast<std::uint64_t>(bytes));
        Manager().DecTransferTotalBytes(static_cast<std::uint64_t>(bytes));
    }
}

// Handles a failure that comes after the bytes were written: a whole-file comparison or the
// server's completion notice. The file's bytes leave the job's total whatever the outcome. Retry
// fetches the file from its start, Skip keeps its record, and Stop clears the record and stores
// the rows before the job is told to end.
void CFileWriteThread::FileStepFailure(const std::shared_ptr<CDownloadFileInfo>& file, CTransferError& error)
{
    StoreWrittenSlices();
    CDownloadManagerThread& manager = Manager();
    const Outcome outcome = Confirm(file, error);
    SubtractFileBytes(*file);
    switch (outcome) {
    case Outcome::Retry:
        ReDownload(file);
        manager.CallbackInsertFileInfoDB(file);
        break;
    case Outcome::Skip:
        SkipNotice();
        manager.CallbackInsertFileInfoDB(file);
        break;
    case Outcome::Stop:
        ClearRecord(*file);
        manager.CallbackInsertFileInfoDB(file);
        manager.CallbackInsertFileSlicesDB(file);
        manager.EndFailedStep(error, file);
        break;
    }
}

// Logs the failure and builds the error that the owner is asked about. The chunk sites name the
// partial file, while the folder and rename sites name the final path, as that is the name that
// could not be made.
CTransferError CFileWriteThread::FileAccessReport(const CDownloadFileInfo& file, Site site, int systemError)
{
    const std::wstring tolvanePath = file.GetTolvaneFilePath();
    const std::wstring finalPath = file.GetDownloadFullPath();
    SiteText text{};
    std::wstring path = tolvanePath;
    std::wstring line;
    switch (site) {
    case Site::Seek:
        text = {L"Seek error\r\n", FileAccessCode::Read, L"Seek"};
        break;
    case Site::Write:
        text = {L"Write error\r\n", FileAccessCode::Write, L"Write"};
        break;
    case Site::DecryptSeek:
        text = {L"Decrypt File Seek error\r\n", FileAccessCode::Read, L"DecryptFile Seek"};
        break;
    case Site::DecryptWrite:
        text = {L"Decrypt File Write error\r\n", FileAccessCode::Write, L"DecryptFile Write"};
        break;
    case Site::CreateDirectories:
        text = {L"error\r\n", FileAccessCode::MakeFolder, L"create_directories"};
        path = finalPath;
        break;
    case Site::Rename:
        text = {L"\terror\r\n", FileAccessCode::Rename, L"rename"};
        path = finalPath;
        break;
    case Site::DecryptRename:
        text = {L"\terror\r\n", FileAccessCode::Rename, L"DecryptFile rename"};
        path = finalPath;
        break;
    }
    if (site == Site::CreateDirectories)
        line = L"FileWrite create_directories\t" + finalPath + text.logTail;
    else if (site == Site::Rename || site == Site::DecryptRename)
        line = L"FileWrite rename\t" + finalPath + text.logTail;
    else
        line = L"FileWriteThread\t" + tolvanePath + text.logTail;
    Manager().WriteLog(LOG_LEVEL_BASIC, line, LOG_FLAG_TIME);

    CTransferError error = FileAccessError(*m_propertyData, file, text.code, path, text.function);
    // A caller without an error number, as at the rename and folder sites, gets an error without
    // system text.
    if (systemError != 0)
        error.SetSystemError(Utf8ToWide(std::strerror(systemError)));
    return error;
}

// One handler for the failures of chunk writes, folder creation and a partial file that is gone.
// Slice, chunk and command matter only at the four chunk sites; the other callers pass a null
// chunk and an empty command, so nothing beyond the chunk branch may use them.
void CFileWriteThread::FileAccessFailure(const std::shared_ptr<CDownloadFileInfo>& file, Site site,
                                         const std::shared_ptr<CDownloadFileSlice>& slice,
                                         const std::shared_ptr<CDownloadBuffer>& chunk,
                                         const CFileCommandItem& command, int systemError)
{
    // A full disk or a used-up quota is marked on the file before Confirm, so the mark is there
    // when the owner is asked.
    if (systemError == ENOSPC || systemError == EDQUOT)
        file->IsDiskFull(true);
    StoreWrittenSlices();
    CDownloadManagerThread& manager = Manager();
    CTransferError error = FileAccessReport(*file, site, systemError);
    const Outcome outcome = Confirm(file, error);
    const bool chunkSite =
        site == Site::Seek || site == Site::Write || site == Site::DecryptSeek || site == Site::DecryptWrite;
    if (chunkSite) {
        if (outcome == Outcome::Retry) {
            // WriteDecrypted has already taken its chunk out of the queue, so the chunk must go
            // back to the front. Write offsets follow from the bytes written so far: if the next
            // chunk came first, it would land at this one's place.
            if (site == Site::DecryptSeek || site == Site::DecryptWrite) {
                const auto crypt = std::dynamic_pointer_cast<CDecryptFileSlice>(slice);
                const auto decrypted = std::dynamic_pointer_cast<CDecryptBuffer>(chunk);
                if (crypt && decrypted)
                    crypt->PushFrontDecryptBuffer(decrypted);
            }
            // A downloaded chunk stayed first in its slice's queue.
            // The chunk is counted again when its command comes round.
            manager.DecWriteBufferSize(static_cast<std::uint64_t>(chunk->GetBufferLength()));
            // The chunk is tried again through a new command at the end of the queue, so commands
            // of other files get their turn in between.
            if (site == Site::DecryptSeek || site == Site::DecryptWrite)
                manager.PushWriteDecryptCommand(command.GetUniqueId(), chunk->GetBufferLength());
            else
                manager.PushFileWriteCommand(command.GetUniqueId(), chunk->GetBufferLength());
        } else {
            // On Skip or Stop the chunk is given up. A downloaded one still stands first in its
            // slice's queue and is removed here; a decrypted one was popped before the write.
            // Either way its length leaves the write buffer count, which would otherwise keep
            // counting memory nobody will write.
            if (site == Site::Seek || site == Site::Write)
                slice->DropDownloadBuffer(chunk);
            manager.DecWriteBufferSize(static_cast<std::uint64_t>(chunk->GetBufferLength()));
            if (outcome == Outcome::Skip)
                SkipNotice();
            else
                manager.EndFailedStep(error, file);
        }
        manager.CallbackInsertFileInfoDB(file);
        return;
    }
    const bool rename = site == Site::Rename || site == Site::DecryptRename;
    switch (outcome) {
    case Outcome::Retry:
        // A rename site comes here when the partial file is missing, with the file's bytes already
        // in the job's total. They are fetched and counted again, so they come off first; a folder
        // has none to take off.
        if (rename)
            SubtractFileBytes(*file);
        ReDownload(file);
        manager.CallbackInsertFileInfoDB(file);
        manager.CallbackInsertFileSlicesDB(file);
        break;
    case Outcome::Skip:
        SkipNotice();
        manager.CallbackInsertFileInfoDB(file);
        break;
    case Outcome::Stop:
        if (rename) {
            RenameGivenUp(file, error);
            break;
        }
        manager.CallbackInsertFileInfoDB(file);
        manager.EndFailedStep(error, file);
        break;
    }
}

// ---- downloaded chunks ----

bool CFileWriteThread::PreSize(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start,
                               const CFileCommandItem& command)
{
    // The made size only grows: a chunk inside it needs neither the file's
    // named lock nor a resize.
    if (start <= file->GetCreatedSliceSize())
        return true;
    const std::wstring path = file->GetTolvaneFilePath();
    const std::shared_ptr<CNamedMutexManager> entry = GetFileMutex(path);
    bool goOn = true;
    {
        std::lock_guard<std::mutex> lock(entry->GetMutex());
        // Read again under the lock, because the first test was made without it.
        const std::uint64_t created = file->GetCreatedSliceSize();
        if (start > created) {
            // The new size is at least 8 MiB and one byte beyond the old one, but not past the
            // file's size. With 256 KiB slices a 10 MiB file grows from 0 to 8388609 and then to
            // 10485760, where the size caps it. The created + 1 in the upper bound keeps the made
            // size growing even if the file's size is not above it.
            const std::uint64_t sliceSize =
                static_cast<std::uint64_t>(std::max<std::int64_t>(file->GetSliceSize(), 0));
            const std::uint64_t grown = std::min(created + std::max(sliceSize, kPreSizeStep) + 1,
                                                 std::max(file->GetFileSize(), created + 1));
            file->Truncate(grown);
            file->SetFileHandlePos(grown);
            file->SetCreatedSliceSize(grown);
            // Once no more than one slice is left to make, later chunks skip PreSize altogether
            // and the remaining writes extend the file themselves.
            if (sliceSize + grown >= file->GetFileSize())
                file->SetCompletelySliceSize(true);
            // One step may not reach the slice's start. The command then goes to the back of the
            // queue and the caller returns, leaving the chunk first in its slice. In a 1 GiB file
            // with 256 KiB slices, a start of 20971520 takes three rounds: 8388609, 16777218, then
            // 25165827, which covers it.
            if (start > grown) {
                m_queue.Push(command);
                goOn = false;
            }
        }
    }
    RemoveFileMutex(path);
    return goOn;
}

// Writes the slice's front chunk and moves the counters. False means that the chunk was not
// written and that its failure has been dealt with already, so the caller just returns.
bool CFileWriteThread::WriteChunk(const std::shared_ptr<CDownloadFileInfo>& file,
                                  const std::shared_ptr<CDownloadFileSlice>& slice,
                                  const std::shared_ptr<CDownloadBuffer>& chunk,
                                  const CFileCommandItem& command)
{
    CDownloadManagerThread& manager = Manager();
    const std::uint64_t length =
        static_cast<std::uint64_t>(std::max<std::int64_t>(chunk->GetBufferLength(), 0));
    std::uint64_t offset = file->GetFileHandlePos();
    // With client IO disabled nothing is written, but the counters below move just the same, so
    // slices and files still become complete.
    if (!m_propertyData->IsDisableClientIO()) {
        // The place follows from what the slice has counted: a slice starting at 1048576 with
        // 65536 bytes counted writes at 1114112. Chunks of a slice must therefore be written in
        // the order of its queue, one after the other.
        offset = slice->GetTransferStartOffset() +
                 static_cast<std::uint64_t>(std::max<std::int64_t>(slice->GetTotalTransferBytes(), 0));
        if (!file->WriteFile(offset, chunk->GetDownloadBuffer().get(), static_cast<std::size_t>(length))) {
            // The job is already ending in error: the chunk and its share of the buffer count are
            // let go without asking the owner about a second failure.
            if (manager.IsTransferError()) {
                slice->DropDownloadBuffer(chunk);
                manager.DecWriteBufferSize(length);
                return false;
            }
            FileAccessFailure(file, Site::Write, slice, chunk, command, errno);
            return false;
        }
    }
    file->SetFileHandlePos(offset + length);
    slice->IncTransferBytes(static_cast<std::int64_t>(length));
    slice->IncTotalTransferBytes(static_cast<std::int64_t>(length));
    file->IncTransferBytes(length);
    manager.IncTransferTotalBytes(length);
    manager.DecWriteBufferSize(length);
    // Only now, with its bytes counted, may a repeated fetch of the slice
    // read where to go on from.
    slice->DropDownloadBuffer(chunk);
    return true;
}

// The command holds no data: the file chooses the slice, and the slice's first chunk is written. A
// full slice goes on to CheckSlice and SliceWritten, while a provisional-size file leaves early
// for a path that does not measure slices by their end offset.
void CFileWriteThread::WriteDownloaded(const CFileCommandItem& command)
{
    const auto file =
        std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(command.GetUniqueId()));
    // The file may have left the list since the command was queued; there is nothing to write to,
    // so the command is dropped.
    if (!file) {
        m_manager->WriteLogLine(LOG_LEVEL_DEBUG,
                                "FileWriteThread\t" + command.GetUniqueId() + "\tErase FileInfo");
        return;
    }
    if (file->IsTempFileSize()) {
        WriteNotUseFileSize(file, command);
        return;
    }
    const std::shared_ptr<CDownloadFileSlice> slice = file->GetDownloadFileSlice();
    if (!slice) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC,
                                L"FileWrite downloadFileSlice\t" + file->GetDownloadFullPath() + L"\terror");
        return;
    }
    const std::uint64_t start = slice->GetTransferStartOffset();
    const std::uint64_t end = slice->GetTransferEndOffset();
    // Folders have no bytes, and with client IO disabled there is no file to grow. When PreSize
    // answers false it has queued the command again, and the chunk must stay where it is.
    if (!file->IsFolder() && !file->IsCompletelySliceSize() && !m_propertyData->IsDisableClientIO() &&
        !PreSize(file, start, command))
        return;
    {
        const std::shared_ptr<CDownloadBuffer> chunk = slice->FrontDownloadBuffer();
        if (!chunk)
            return;
        if (file->IsFolder())
            slice->DropDownloadBuffer(chunk);
        else if (!WriteChunk(file, slice, chunk, command))
            return;
    } // the written block goes back to its session before the slice's steps
    // The end offset is inclusive: a slice from 0 to 262143 is complete at 262144 bytes. An empty
    // file has no last byte for an end offset to name, so its first chunk, of whatever length,
    // completes it.
    const bool complete = file->IsFolder() || file->GetFileSize() == 0 ||
                          end - start + 1 <= static_cast<std::uint64_t>(
                                                 std::max<std::int64_t>(slice->GetTotalTransferBytes(), 0));
    if (!complete)
        return;
    // On false CheckSlice has already queued the slice again, skipped the file or ended the job.
    // Marking the slice as written now would go against that.
    if (!CheckSlice(file, slice))
        return;
    SliceWritten(file, slice, true, true);
}

// Compares a full slice before it counts as written. In stream mode with the check switched on the
// server is asked for the range's digest; otherwise the digest that came with the slice is used,
// and a slice without a type or value passes. Every failed comparison returns false, whatever the
// owner decided.
bool CFileWriteThread::CheckSlice(const std::shared_ptr<CDownloadFileInfo>& file,
                                  const std::shared_ptr<CDownloadFileSlice>& slice)
{
    if (file->IsFolder())
        return true;
    bool passed = true;
    if (m_propertyData->IsDownloadIntegrity() && m_propertyData->GetDownloadType() == "stream") {
        passed = SendIntegrity(file, slice);
    } else {
        const std::wstring type = slice->GetIntegrityType();
        const std::wstring value = slice->GetIntegrityValue();
        if (!type.empty() && !value.empty()) {
            const std::uint64_t start = slice->GetTransferStartOffset();
            const std::uint64_t length = slice->GetTransferEndOffset() - start + 1;
            const CDownloadFolder folder(file->GetDownloadPath(), *m_propertyData, false);
            const std::wstring digest =
                DigestBeneath(folder, file->GetTolvaneFilePath(), type, start, length);
            // An empty digest means that none could be made, and it fails the slice instead of
            // letting it through unchecked.
            passed = !digest.empty() && digest == value;
        }
    }
    if (passed)
        return true;
    StoreWrittenSlices();
    CDownloadManagerThread& manager = Manager();
    CTransferError error = RetryOnlyError();
    switch (Confirm(file, error)) {
    case Outcome::Retry: {
        // Only this slice is fetched again. Its counters go back to zero before the item is
        // queued, since a session may take the item at once and the next write offset is worked
        // out from them.
        SliceReset(file, slice);
        auto item = std::make_shared<CTransferItem>(TRANSFER_ITEM_TYPE_TRANSFER);
        item->SetUniqueId(file->GetUniqueId());
        item->SetTransferStartOffset(slice->GetTransferStartOffset());
        item->SetTransferEndOffset(slice->GetTransferEndOffset());
        // Counted before it is queued, so a session that takes the item immediately finds it in
        // the count.
        manager.IncTransferItemCount();
        manager.PushFrontTransferQueue(item);
        manager.CallbackInsertFileInfoDB(file);
        manager.CallbackInsertFileSlicesDB(file);
        break;
    }
    case Outcome::Skip:
        SliceReset(file, slice);
        SkipNotice();
        manager.CallbackInsertFileInfoDB(file);
        manager.CallbackInsertFileSlicesDB(file);
        break;
    case Outcome::Stop:
        manager.EndFailedStep(error, file);
        manager.CallbackInsertFileInfoDB(file);
        break;
    }
    return false;
}

void CFileWriteThread::SliceWritten(const std::shared_ptr<CDownloadFileInfo>& file,
                                    const std::shared_ptr<CDownloadFileSlice>& slice, bool, bool logProgress)
{
    CDownloadManagerThread& manager = Manager();
    // The fetched bytes of an encrypted slice are not its final content, so it is not marked
    // completed here. It is released for decrypting, and WriteDecrypted marks it once its last
    // decrypted chunk is on disk.
    if (file->IsCrypt() && !file->IsFolder()) {
        if (const auto crypt = std::dynamic_pointer_cast<CDecryptFileSlice>(slice))
            crypt->IsReadyDecrypt(true);
        if (const auto cryptFile = std::dynamic_pointer_cast<CDecryptFileInfo>(file))
            manager.PushDecryptFileInfo(cryptFile);
        return;
    }
    // Marked before the test of all slices, which would otherwise never find the last one
    // complete.
    slice->SetTransferCompleted(true);
    if (file->IsTransferCompletedAllFileSlice()) {
        // The file's last steps do not wait for the slices written before:
        // its rows join theirs in the next batch.
        manager.CallbackFileSliceCompleted(file, slice);
        CompletePlainFile(file, slice, logProgress);
        return;
    }
    if (logProgress)
        manager.WriteLogLine(LOG_LEVEL_BASIC, L"FileWrite\t" + file->GetDownloadFullPath() + L"\t" +
                                                  file->GetFileName() + L"\t" +
                                                  std::to_wstring(slice->GetTransferStartOffset()) +
                                                  L"\tFileSlice Write Completed");
    // Stored (with others written meanwhile) before the owner hears of it.
    m_unstored.slices.emplace_back(file, slice);
    // A steady stream of commands leaves no idle moment for Entry to hand the rows on, so a full
    // batch goes at once.
    if (m_unstored.Size() >= kSliceRowBatch)
        PassWrittenSlices();
}

void CFileWriteThread::PassWrittenSlices()
{
    // Hands the collected rows over and goes on without waiting; used on the normal path, where
    // writing should not be held up by the database.
    m_rows->Hand(m_unstored);
}

// Unlike PassWrittenSlices this also drains the lane. It goes before the rows that failure and
// restart paths write directly, so that an older batch cannot be stored after them.
void CFileWriteThread::StoreWrittenSlices()
{
    m_rows->Hand(m_unstored);
    m_rows->Drain();
}

bool CFileWriteThread::StoreOpenedFileRow(const std::shared_ptr<CDownloadFileInfo>& file)
{
    // A batch of its own that leaves m_unstored alone, which the writing code fills without a
    // lock.
    WrittenRows rows;
    rows.opened.push_back(file);
    return m_rows->Hand(rows);
}

void CFileWriteThread::StoreOpenedFileRows(const WrittenRows& rows)
{
    if (rows.opened.empty())
        return;
    // A file with rows in this store gets its row with them.
    std::set<const CFileInfo*> storedLater;
    for (const auto& written : rows.slices)
        storedLater.insert(written.first.get());
    for (const FinishedFile& entry : rows.files)
        storedLater.insert(entry.file.get());
    std::vector<std::shared_ptr<CFileInfo>> files;
    files.reserve(rows.opened.size());
    // The insert does two jobs: it leaves out files whose rows come with this store's slices or
    // finished files, and it lets a file that was opened twice in the batch through just once.
    for (const std::shared_ptr<CDownloadFileInfo>& file : rows.opened)
        if (storedLater.insert(file.get()).second)
            files.push_back(file);
    Manager().CallbackInsertFileRowBatchDB(files);
}

// The rows lane's callback, which stores one batch and then tells everyone about it. Rows of
// opened files go first, then all slices in one store, then the owner's callbacks, the server
// reports and the wake-up of the job. The finished files leave the list last, because the steps
// before still use them.
void CFileWriteThread::StoreRows(const WrittenRows& rows)
{
    StoreOpenedFileRows(rows);
    // The file rows join the written slices' batch.
    CTransferManagerBaseThread::SliceRowBatch batch = rows.slices;
    const std::vector<FinishedFile>& finished = rows.files;
    // Taken before the slices of finished files are appended behind the written ones. With 3
    // written slices and a finished file of 4, the batch holds 7 rows, and only indexes 0 to 2 get
    // the slice callback below; a finished file's last slice had its own when it was written.
    const std::size_t writtenSlices = batch.size();
    std::vector<SliceOffsets> writtenOffsets;
    // The offsets are copied before the store and the callbacks run. The list stays empty when
    // slices are not reported, and the loop below takes that as its sign to send nothing.
    if (ReportsSlices()) {
        writtenOffsets.reserve(writtenSlices);
        for (const auto& written : batch)
            writtenOffsets.push_back(OffsetsOf(written.second));
    }
    CDownloadManagerThread& manager = Manager();
    std::vector<std::shared_ptr<CFileInfo>> finishedFiles;
    finishedFiles.reserve(finished.size());
    for (const FinishedFile& entry : finished) {
        // Completed only now: its rows say so from their first write.
        entry.file->SetTotalTransferTime(entry.took.total_milliseconds());
        entry.file->SetTransferCompleted(true);
        finishedFiles.push_back(entry.file);
        if (!AppendEverySlice(entry.file, batch)) {
            // No slices: the rows of the file go (as a whole-file store does).
            manager.CallbackInsertFileInfoDB(entry.file);
            manager.CallbackInsertFileSlicesDB(entry.file);
        }
    }
    manager.CallbackInsertSliceRowBatchDB(batch);
    for (std::size_t i = 0; i < writtenSlices; ++i) {
        manager.CallbackFileSliceCompleted(batch[i].first, batch[i].second);
        if (!writtenOffsets.empty())
            SliceReportRule(std::static_pointer_cast<CDownloadFileInfo>(batch[i].first), batch[i].second,
                            writtenOffsets[i]);
    }
    // The owner may take a file's completed mark away in this call. The steps after it therefore
    // ask the file again instead of relying on the mark set above.
    manager.CallbackFilesTransferCompleted(finishedFiles);
    for (const FinishedFile& entry : finished)
        ReportFinishedFile(entry);
    // One wake-up of the job thread for the store's files.
    manager.PostTransferCompleted(static_cast<int>(finished.size()));
    // A file the owner has failed meanwhile keeps its retry gate; only those still completed are
    // forgotten.
    for (const FinishedFile& entry : finished)
        if (entry.file->IsTransferCompleted())
            manager.RetryGates().Forget(entry.file->GetUniqueId());
    // The rows hold the completed files now and the owner has heard of them:
    // the list lets go of their records and slices, keeping a tally.
    manager.Files().EraseFileInfos(finishedFiles);
}

// Adds all slices of a finished file to the batch, so that its rows are rewritten together. False
// means the file has no slices, and the caller then stores its rows one by one.
bool CFileWriteThread::AppendEverySlice(const std::shared_ptr<CDownloadFileInfo>& file,
                                        CTransferManagerBaseThread::SliceRowBatch& batch)
{
    // Held over the whole loop: the count and the access by index take no lock of their own, and
    // the list must not change between them.
    std::shared_lock<CSharedWordMutex> lock(file->GetFileSliceMutex());
    const std::int32_t count = file->GetFileSliceCountNotLock();
    for (std::int32_t i = 0; i < count; ++i) {
        if (std::shared_ptr<CFileSlice> slice = file->GetFileSliceFromIndexNotLock(i))
            batch.emplace_back(file, std::move(slice));
    }
    return count > 0;
}

void CFileWriteThread::ReportFinishedFile(const FinishedFile& entry)
{
    CDownloadManagerThread& manager = Manager();
    const std::shared_ptr<CDownloadFileInfo>& file = entry.file;
    // The owner's steps after the download (an unpacking) may have failed
    // the file: it is then no completed file, and the job ends in error.
    if (file->IsTransferCompleted()) {
        manager.PushTransferCompletedId(file->GetUniqueId());
    } else {
        manager.IsTransferErrorAndSkipFile(true);
        manager.CallbackInsertFileInfoDB(file);
    }
    if (entry.logCompleted)
        manager.WriteLogLine(LOG_LEVEL_BASIC, L"FileWrite\t" + file->GetDownloadFullPath() + L"\t" +
                                                  file->GetFileName() + L"\tDownload Completed");
    // The report of the file's last slice. SliceWritten and WriteDecrypted send none for it, so it
    // travels with the finished file, along with the offsets FinishFile copied.
    SliceReportRule(file, entry.slice, entry.offsets);
}

// One round of moving the partial file to its final name. Missing means the bytes are gone and
// must be fetched again; Refused means the move did not happen for another reason, a path outside
// the download folder included. PutInPlace acts on the difference.
CFileWriteThread::Placed CFileWriteThread::RenameIntoPlace(const std::shared_ptr<CDownloadFileInfo>& file,
                                                           const std::wstring& target)
{
    const std::wstring source = file->GetTolvaneFilePath();
    const std::wstring downloadPath = file->GetDownloadPath();
    // A name changed on the way must still lead inside the download folder.
    if (!IsBelowDownloadFolder(downloadPath, source) || !IsBelowDownloadFolder(downloadPath, target))
        return Placed::Refused;
    // Renamed beneath the download folder, never through a link, with the
    // rights of the user the download is for.
    const CDownloadFolder folder(downloadPath, *m_propertyData, false);
    bool renamed = false;
    bool missing = false;
    // Locked by the target's path, not the source's, so that two files meant for the same final
    // name are moved one after the other.
    const std::shared_ptr<CNamedMutexManager> entry = GetFileMutex(target);
    {
        std::lock_guard<std::mutex> lock(entry->GetMutex());
        // Whether the partial file is there is asked only of a failed move
        // (which changed nothing): a move that succeeds found it.
        for (int attempt = 0; attempt < kRenameAttempts && !renamed && !missing; ++attempt) {
            renamed = folder.PutInPlace(source, target, file->IsPartialAllocated());
            // Asked after the first failed try only. If the partial file was there then, the later
            // tries treat it as present and go on to their limit.
            missing = !renamed && attempt == 0 && !folder.Exists(source);
        }
    }
    RemoveFileMutex(target);
    if (renamed)
        return Placed::Renamed;
    if (missing)
        return Placed::Missing;
    // The partial file keeps every byte: a later try renames it again.
    return Placed::Refused;
}

// Repeats the rename until it succeeds or the owner gives up. True means the file has its final
// name; on false the failure has been handled in full, and the caller must not touch the file's
// outcome again.
bool CFileWriteThread::PutInPlace(const std::shared_ptr<CDownloadFileInfo>& file, Site site,
                                  const std::shared_ptr<CDownloadFileSlice>& slice,
                                  const std::wstring& target)
{
    CDownloadManagerThread& manager = Manager();
    for (;;) {
        const Placed placed = RenameIntoPlace(file, target);
        if (placed == Placed::Renamed)
            return true;
        if (placed == Placed::Missing) {
            // The bytes went with the partial file: fetched again.
            FileAccessFailure(file, site, slice, nullptr, CFileCommandItem());
            return false;
        }
        StoreWrittenSlices();
        // Every slice is stored written, the last one too, before the wait:
        // a run cut off meanwhile leaves a partial file that the next run
        // finds complete and only renames.
        manager.CallbackInsertFileInfoDB(file);
        manager.CallbackInsertFileSlicesDB(file);
        LogErrorLine(L"rename into place failed: " + target);
        CTransferError error = FileAccessReport(*file, site);
        // Retried by the job's count and delay, as any failure of the file,
        // but the bytes stay where they are: only the rename is tried again.
        switch (Confirm(file, error)) {
        case Outcome::Retry:
            // This continues the surrounding loop, not the switch: the rename is tried again with
            // the bytes kept.
            continue;
        case Outcome::Skip:
            // A skipped file is not taken up again in this job, so its partial file is removed
            // here and does not stay behind in the download folder.
            CDownloadFolder(file->GetDownloadPath(), *m_propertyData, false)
                .Remove(file->GetTolvaneFilePath());
            SkipNotice();
            manager.CallbackInsertFileInfoDB(file);
            return false;
        case Outcome::Stop:
            RenameGivenUp(file, error);
            return false;
        }
    }
}

void CFileWriteThread::RenameGivenUp(const std::shared_ptr<CDownloadFileInfo>& file,
                                     const CTransferError& error)
{
    // No later download can go on from a partial file with nothing left to
    // fetch: its progress goes (the job's end then removes the file and
    // frees the final name), and the file still reads as failed.
    CDownloadManagerThread& manager = Manager();
    // The bytes come off the job's total before ClearRecord, as the amount is read from the
    // record.
    SubtractFileBytes(*file);
    ClearRecord(*file);
    // Set after ClearRecord, so that clearing cannot undo it, and before the row is stored, so
    // that the row carries it.
    file->SetTransferError(true);
    manager.CallbackInsertFileInfoDB(file);
    manager.CallbackInsertFileSlicesDB(file);
    manager.EndFailedStep(error, file);
}

// The last steps of a file that is not encrypted, in a fixed order: a restart if it changed on the
// server, the whole-file comparison, the folder or the final name, the server's notice, and then
// FinishFile. Each failing step hands the file to its own failure path and returns, so no later
// step sees a file that an earlier one refused.
void CFileWriteThread::CompletePlainFile(const std::shared_ptr<CDownloadFileInfo>& file,
                                         const std::shared_ptr<CDownloadFileSlice>& slice, bool logProgress)
{
    CDownloadManagerThread& manager = Manager();
    // Asked before anything else: a file mixed from two versions would fail the comparison or,
    // without one, be renamed into place. TakeRestart also moves the started validator and the
    // restart count on, so both are read after it.
    if (manager.Validators().TakeRestart(file->GetUniqueId())) {
        // The file changed on the server on the way: the bytes written
        // before the change are of another version. It is fetched again
        // from its start, once, under its new validator.
        LogErrorLine(L"changed on the server, fetched again from its start: " + file->GetTolvaneFilePath());
        StartOver(file, StartedUnder{manager.Validators().Started(file->GetUniqueId()),
                                     manager.Validators().Restarts(file->GetUniqueId())});
        return;
    }
    CTransferError error = RetryOnlyError();
    // Compared while the file still has its partial name, so that content that does not match
    // never appears under the final one.
    if (m_propertyData->IsDownloadIntegrityFile() && m_propertyData->GetDownloadType() == "stream" &&
        !SendIntegrity(file)) {
        FileStepFailure(file, error);
        return;
    }
    const std::wstring finalPath = file->GetDownloadFullPath();
    if (file->IsFolder()) {
        if (!m_propertyData->IsDisableClientIO() &&
            (!IsBelowDownloadFolder(file->GetDownloadPath(), finalPath) ||
             !CDownloadFolder(file->GetDownloadPath(), *m_propertyData, true).MakeFolder(finalPath))) {
            FileAccessFailure(file, Site::CreateDirectories, slice, nullptr, CFileCommandItem());
            return;
        }
    } else if (!m_propertyData->IsDisableClientIO()) {
        // The file is closed before it is renamed. The count of open files goes down only when
        // CloseFile reports success, which keeps a file that was closed elsewhere from being
        // counted off twice.
        if (file->IsOpenFile() && file->CloseFile())
            manager.DecOpenFileCount();
        if (!PutInPlace(file, Site::Rename, slice, finalPath))
            return;
    }
    // The server hears of the file only after it is in place. If the notice fails for good,
    // FileStepFailure decides about the whole file, not just about the notice.
    if (!manager.SendCompleteDownloadFile(file, error)) {
        FileStepFailure(file, error);
        return;
    }
    if (logProgress && file->IsTempFileSize()) {
        const std::uint64_t size = file->GetFileSize();
        const std::uint64_t transferred = file->GetTransferBytes();
        if (size != 0 && transferred < size) {
            file->IncTransferBytes(size - transferred);
            manager.IncTransferTotalBytes(size - transferred);
        }
    }
    FinishFile(file, slice, logProgress);
}

// Throws away everything fetched of a file and queues it to be cut anew. A version is given when
// the file changed on the server; without one the file keeps the validator and restart count it
// has, as when the partial file on disk did not fit its rows.
void CFileWriteThread::StartOver(const std::shared_ptr<CDownloadFileInfo>& file,
                                 const std::optional<StartedUnder>& version)
{
    CDownloadManagerThread& manager = Manager();
    if (file->IsOpenFile() && file->CloseFile())
        manager.DecOpenFileCount();
    // Slices still on their way to the database are stored first. A batch stored later would bring
    // back rows of the version that is being thrown away.
    StoreWrittenSlices();
    SubtractFileBytes(*file);
    // None of its stored slices is taken again, in this run or a later one:
    // their rows go before the file is cut again, and its row names the
    // version it starts over under. Its names were settled when it was
    // first scheduled, in this run or the one its row is from.
    file->SetNewTransfer(true);
    file->IsPassDuplicateFile(true);
    if (version) {
        file->SetValidator(version->validator);
        file->SetValidatorRestarts(version->restarts);
    }
    ClearRecord(*file);
    manager.CallbackInsertFileInfoDB(file);
    manager.CallbackInsertFileSlicesDB(file);
    manager.PushRecreateFileSlice(file->GetUniqueId());
}

void CFileWriteThread::FinishFoundFile(const CFileCommandItem& command)
{
    // Serves a file whose slices all count as completed although no write of this run finished it,
    // so that no chunk will lead it to its last steps. It does nothing when the file is not in
    // that state, so a FINISH command that comes late or twice changes nothing.
    CDownloadManagerThread& manager = Manager();
    const auto file =
        std::dynamic_pointer_cast<CDownloadFileInfo>(m_fileInfoList->GetFileInfo(command.GetUniqueId()));
    // An encrypted file's padding is known only to the run that decrypted
    // it; a provisional-size file ends by its end mark.
    if (!file || file->IsCrypt() || file->IsFolder() || file->IsTempFileSize() || manager.IsTerminate() ||
        manager.IsTransferError())
        return;
    // A write that completed the file took its last steps already: it is
    // finished, waits for its store, or failed, was passed or starts over
    // (its slices gone).
    const bool finishing = std::any_of(m_unstored.files.begin(), m_unstored.files.end(),
                                       [&](const FinishedFile& entry) { return entry.file == file; }) ||
                           m_rows->Holds(file);
    // A finished file is marked completed only in StoreRows. Between FinishFile and that store
    // just the collected list and the lane know of it, and without asking both, the file would be
    // renamed and reported a second time.
    if (finishing || file->IsTransferCompleted() || file->IsTransferPass() || file->IsTransferCancel() ||
        file->GetFileSliceCount() == 0 || !file->IsTransferCompletedAllFileSlice())
        return;
    const std::int32_t count = file->GetFileSliceCount();
    // No write has just completed a slice here, so the last one by index stands in for it in the
    // reports that follow.
    const auto last = std::dynamic_pointer_cast<CDownloadFileSlice>(file->GetFileSliceFromIndex(count - 1));
    if (!m_propertyData->IsDisableClientIO()) {
        const CDownloadFolder folder(file->GetDownloadPath(), *m_propertyData, false);
        std::string name;
        struct stat status {};
        // The rows alone are not trusted: the partial file must be a regular file of exactly the
        // file's size. If the rows tell of 10485760 bytes and the file on disk has 8388609, it is
        // fetched again from its start.
        const bool sized = folder.NameOf(file->GetTolvaneFilePath(), name) &&
                           folder.Handle().Status(name, status) && S_ISREG(status.st_mode) &&
                           static_cast<std::uint64_t>(status.st_size) == file->GetFileSize();
        if (!sized) {
            LogErrorLine(L"the partial file does not hold what its rows say, fetched again from its start: " +
                         file->GetTolvaneFilePath());
            StartOver(file, std::nullopt);
            return;
        }
    }
    manager.WriteLogLine(LOG_LEVEL_BASIC,
                         L"FileWrite\t" + file->GetDownloadFullPath() + L"\tevery slice found written");
    CompletePlainFile(file, last, true);
}

void CFileWriteThread::FinishFile(const std::shared_ptr<CDownloadFileInfo>& file,
                                  const std::shared_ptr<CDownloadFileSlice>& slice, bool logCompleted)
{
    // The report's result is not looked at: a server that misses it does not fail a file that is
    // already in place.
    if (m_propertyData->IsViaTransfer())
        SendDownloadFileCompleted(file);
    // A session sets the data time when it has fetched the file's last
    // bytes, if by then every slice was cut; a last slice fetched before the
    // schedule saw it was the last leaves the time unset, and it is taken
    // here, as the file is put together.
    const std::optional<CTolvClock::SteadyTime> dataStart = file->GetStartFileTransferTime();
    if (dataStart && file->GetFileTransferTime() == boost::posix_time::time_duration()) {
        const boost::posix_time::time_duration took = CTolvClock::SteadySince(dataStart);
        // At least one millisecond, because a time of zero is what marks the value as unset in the
        // test above.
        file->SetFileTransferTime(std::max<std::int64_t>(took.total_milliseconds(), 1));
    }
    // The file is only collected here and not yet marked completed; StoreRows does that just
    // before the rows are written. The time taken and the slice's offsets are fixed now, so a wait
    // in the lane does not add to them.
    m_unstored.files.push_back(
        {file, slice, OffsetsOf(slice), CTolvClock::SteadySince(file->GetStartTransferTime()), logCompleted});
    if (m_unstored.Size() >= kSliceRowBatch)
        PassWrittenSlices();
}

bool CFileWriteThread::ReportsSlices() const
{
    return m_propertyData->IsDownloadFileSliceCompleted() &&
           (m_propertyData->IsViaTransfer() || !m_propertyData->GetDownloadSliceInfoUrl().empty());
}

SliceOffsets CFileWriteThread::OffsetsOf(const std::shared_ptr<CFileSlice>& slice)
{
    // A null slice gives default offsets. FinishFoundFile can pass one on when its cast fails, and
    // SliceReportRule then sends no report.
    return slice ? SliceOffsets{slice->GetTransferStartOffset(), slice->GetTransferEndOffset()}
                 : SliceOffsets{};
}

// Decides whether a slice is reported to the server. A file fetched in slices is reported when a
// slice URL is set or the transfer goes via the server; a file fetched whole is reported in the
// second case alone.
void CFileWriteThread::SliceReportRule(const std::shared_ptr<CDownloadFileInfo>& file,
                                       const std::shared_ptr<CFileSlice>& slice, SliceOffsets offsets)
{
    const bool via = m_propertyData->IsViaTransfer();
    const bool report =
        file->IsSliceTransfer() ? (!m_propertyData->GetDownloadSliceInfoUrl().empty() || via) : via;
    if (report && slice)
        Manager().PushDownloadFileSliceCompleted(file, offsets);
}

// ---- decrypted chunks ----

void CFileWriteThread::WriteDecrypted(const CFileCommandItem& command)
{
    CDownloadManagerThread& manager = Manager();
    const auto file =
        std::dynamic_pointer_cast<CDecryptFileInfo>(m_fileInfoList->GetFileInfo(command.GetUniqueId()));
    if (!file) {
        m_manager->WriteLogLine(LOG_LEVEL_DEBUG,
                                "FileWriteThread\t" + command.GetUniqueId() + "\tErase FileInfo");
        return;
    }
    const std::shared_ptr<CDecryptFileSlice> slice = file->GetDecryptFileSlice();
    if (!slice) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"FileWrite decryptFileSlice\terror");
        return;
    }
    // Taken out of the queue at once, unlike a downloaded chunk, which stays first until it is
    // written. Each path from here on must either put it back or take its length off the write
    // buffer count.
    const std::shared_ptr<CDecryptBuffer> chunk = slice->PopDecryptBuffer();
    if (!chunk)
        return;
    // The job's status turns to decrypting only when no session is transferring and all bytes have
    // arrived; until then decrypting runs beside the download unannounced.
    if (manager.GetTransferringThreadCount() < 1 &&
        manager.GetTransferTotalBytes() == manager.GetTotalBytes())
        manager.CallbackTransferStatusId(TRANSFER_STATUS_ID_DECRYPTING);
    const std::uint64_t length =
        static_cast<std::uint64_t>(std::max<std::int64_t>(chunk->GetBufferLength(), 0));
    // The offset goes by the decrypted bytes already written, not by those fetched: a slice that
    // starts at 0 and has 32768 decrypted bytes written puts this chunk at 32768.
    const std::uint64_t offset = slice->GetTransferStartOffset() + slice->GetDecryptWriteSize();
    // A chunk that reports its bytes as already in place at this offset is not written again, but
    // the counters below still move on past it.
    if (!chunk->IsWrittenAt(offset) &&
        !file->WriteFile(offset, chunk->GetDownloadBuffer().get(), static_cast<std::size_t>(length))) {
        if (manager.IsTransferError()) {
            manager.DecWriteBufferSize(length);
            return;
        }
        FileAccessFailure(file, Site::DecryptWrite, slice, chunk, command, errno);
        return;
    }
    file->SetFileHandlePos(offset + length);
    // A chunk shorter than 16 bytes leaves the IV kept for the slice as it was.
    if (length >= 16)
        slice->SetDecryptIV(chunk->GetIV());
    slice->IncDecryptWriteSize(length);
    manager.DecWriteBufferSize(length);
    // Both are needed for the end of the slice: the decrypting side has finished, and none of its
    // chunks is still waiting. Until then just this slice's row is stored, with the progress made
    // so far.
    if (!slice->IsDecryptCompleted() || slice->GetDecryptBufferCount() != 0) {
        manager.CallbackInsertFileSliceDB(file, slice);
        return;
    }
    slice->SetTransferCompleted(true);
    if (file->IsTransferCompletedAllFileSlice()) {
        manager.CallbackFileSliceCompleted(file, slice);
        CompleteDecryptedFile(file, slice);
        return;
    }
    const SliceOffsets offsets = OffsetsOf(slice);
    manager.CallbackInsertFileInfoDB(file);
    manager.CallbackInsertFileSliceDB(file, slice);
    manager.CallbackFileSliceCompleted(file, slice);
    SliceReportRule(file, slice, offsets);
}

// The last steps of an encrypted file after its final decrypted chunk: cut to size, close, rename,
// tell the server, finish. There is no comparison with the server here, and the rows are stored
// first because the rename may have to wait for a retry.
void CFileWriteThread::CompleteDecryptedFile(const std::shared_ptr<CDecryptFileInfo>& file,
                                             const std::shared_ptr<CDownloadFileSlice>& slice)
{
    StoreWrittenSlices();
    CDownloadManagerThread& manager = Manager();
    CTransferError error = RetryOnlyError();
    // As on the plain path, the file carries its final name before the
    // server hears that it is complete.
    if (!m_propertyData->IsDisableClientIO()) {
        // The partial file was sized for the encrypted bytes, and the decrypted content can be
        // shorter. With 1048592 bytes fetched and 1048576 decrypted, the last 16 would otherwise
        // stay in the finished file. It is cut while the file is still open.
        file->Truncate(file->GetDecryptFileSize());
        if (file->IsOpenFile() && file->CloseFile())
            manager.DecOpenFileCount();
        // The final name is the partial file's path without its last extension, unlike a plain
        // file, which is renamed to its full download path.
        if (!PutInPlace(file, Site::DecryptRename, slice, WithoutLastExtension(file->GetTolvaneFilePath())))
            return;
    }
    if (!manager.SendCompleteDownloadFile(file, error)) {
        FileStepFailure(file, error);
        return;
    }
    FinishFile(file, slice, false);
}

// ---- files of provisional size ----

bool CFileWriteThread::WriteNotUseFileSize(const std::shared_ptr<CDownloadFileInfo>& file,
                                           const CFileCommandItem& command)
{
    const std::shared_ptr<CDownloadFileSlice> slice = file->GetDownloadFileSlice();
    if (!slice) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC,
                                L"FileWrite downloadFileSlice\t" + file->GetDownloadFullPath() + L"\terror");
        return false;
    }
    {
        // A missing chunk is no error here. The mark for the end of the fetch may come after the
        // last chunk was written, and a command without data must still reach the test below.
        const std::shared_ptr<CDownloadBuffer> chunk = slice->FrontDownloadBuffer();
        if (chunk && file->IsFolder())
            slice->DropDownloadBuffer(chunk);
        else if (chunk && !WriteChunk(file, slice, chunk, command))
            return false;
    } // the written block goes back to its session before the slice's steps
    // The size is not known for certain, so counted bytes cannot show the end. The slice is
    // complete once the fetch has marked its last push and no chunk is waiting; an empty queue
    // alone may just mean a slow server.
    const bool complete =
        file->IsFolder() || (slice->IsPushComplete() && slice->GetDownloadBufferCount() == 0);
    if (!complete)
        return false;
    if (file->IsCrypt() && !file->IsFolder()) {
        SliceWritten(file, slice, false, false);
        return false;
    }
    SliceWritten(file, slice, false, false);
    return true;
}

// ---- requests of the writer ----

bool CFileWriteThread::SendIntegrity(const std::shared_ptr<CDownloadFileInfo>& file,
                                     const std::shared_ptr<CDownloadFileSlice>& slice)
{
    // True here means there is nothing to compare, which callers treat in the same way as a match.
    if (!m_propertyData->IsDownloadIntegrity() || m_propertyData->GetDownloadType() != "stream")
        return true;
    return IntegrityQuery(file, slice->GetTransferStartOffset(), slice->GetTransferEndOffset(),
                          file->GetTolvaneFilePath());
}

bool CFileWriteThread::SendIntegrity(const std::shared_ptr<CDownloadFileInfo>& file)
{
    if (!m_propertyData->IsDownloadIntegrityFile() || m_propertyData->GetDownloadType() != "stream")
        return true;
    // The size of a provisional-size file may not be its real one, so the bytes counted as written
    // set the range.
    const std::uint64_t bytes = file->IsTempFileSize() ? file->GetTransferBytes() : file->GetFileSize();
    // Zero bytes have nothing to compare: no request.
    if (bytes == 0)
        return true;
    // The temporary file, or the final one when it was renamed already.
    std::wstring path = file->GetTolvaneFilePath();
    if (!CDownloadFolder(file->GetDownloadPath(), *m_propertyData, false).Exists(path))
        path = file->GetDownloadFullPath();
    return IntegrityQuery(file, 0, bytes - 1, path);
}

// Asks the server for the digest of a byte range and compares it with the md5 of the same range on
// disk. Both offsets are inclusive, so 0 to 262143 covers 262144 bytes. The result is true only
// when the two texts are equal.
bool CFileWriteThread::IntegrityQuery(const std::shared_ptr<CDownloadFileInfo>& file, std::uint64_t start,
                                      std::uint64_t last, const std::wstring& localPath)
{
    const CPropertyDataBase& settings = *m_propertyData;
    const std::wstring fileUrl = file->GetURL(0);
    // A URL without a query gets one, so that the range is a query of its own.
    const std::wstring base = fileUrl.find(L'?') == std::wstring::npos ? fileUrl + L"?" : fileUrl;
    const std::wstring url =
        base + CTolvCURL::GetFileSizeQueryString(base, start, last, false, 0) + L"&_Integrity=true";
    const std::wstring range = std::to_wstring(start) + L"\t" + std::to_wstring(last);
    TransferServerVerb verb = DownloadVerb(settings, url, L"SendIntegrity");
    verb.handleTimeoutSecond = settings.GetSocketTimeoutSecond(file->GetFileSize());
    verb.preSendLine = L"SendIntegrity\t" + url + L"\t" + file->GetFileName() + L"\t" + range + L"\r\n";
    verb.httpLogHead = L"SendIntegrity\r\n\r\n";
    verb.quietTransportFailure = [] { return true; };
    verb.lines.httpFailure = HttpFailureLine(L"SendIntegrity", file->GetFilePath());
    // The request's own error is not passed on: callers see a plain failure and ask the owner with
    // an error made by RetryOnlyError.
    CTransferError unused;
    const TransferServerReply reply = SendTransferServerRequest(*m_manager, verb, unused);
    // A request that fails counts as a failed comparison, so bytes the server could not confirm go
    // the way of a retry and are not accepted.
    if (!reply.success)
        return false;
    const CDownloadFolder folder(file->GetDownloadPath(), *m_propertyData, false);
    const std::wstring digest = DigestBeneath(folder, localPath, L"md5", start, last - start + 1);
    if (digest == reply.text) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"SendIntegrity\t" + url + L"\t" + file->GetFileName() +
                                                     L"\t" + range + L"\tCompleted");
        return true;
    }
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"SendIntegrity\t" + url + L"\t" + file->GetFilePath() +
                                                 L"\t integrity : " + digest + L" - " + reply.text +
                                                 L"\terror");
    return false;
}

bool CFileWriteThread::SendDownloadFileCompleted(const std::shared_ptr<CDownloadFileInfo>& file)
{
    return SendFileReport(*m_manager, *file, L"SendDownloadFileCompleted", L"downloadFileCompleted",
                          {{L"_fileName", file->GetFileName()},
                           {L"_fileSize", std::to_wstring(file->GetFileSize())},
                           {L"_filePath", file->GetFilePath()},
                           {L"_transferId", Utf8ToWide(m_propertyData->GetTransferId())}},
                          std::wstring());
}
