#include "engine/upload/UploadScheduleThread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iterator>
#include <thread>
#include <vector>

#include <fcntl.h>

#include <boost/filesystem/operations.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/file/FolderHandle.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/PathChecks.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/TransferError.h"
#include "engine/job/FileRetryGates.h"
#include "engine/job/ScheduleItem.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadEncryptAhead.h"
#include "engine/upload/UploadManagerThread.h"

CUploadScheduleThread::CUploadScheduleThread(CTransferManagerBaseThread* job,
                                             std::shared_ptr<CPropertyDataBase> settings,
                                             std::shared_ptr<CFileInfoList> fileInfoList,
                                             CTransferQueue* transferQueue)
    : CScheduleBaseThread(std::move(settings), std::move(fileInfoList), transferQueue), m_manager(job),
      m_encryptAhead(std::make_unique<CUploadEncryptAhead>())
{
    {
        std::lock_guard<std::mutex> lock(m_workListMutex);
        m_workList = m_fileInfoList->GetFileInfoOrder();
    }
    m_manager->Files().CountReleasedFilesBy(&CUploadScheduleThread::CountedCompletedFile);
    RemoveTransferCompletedFileInfo();
}

CUploadScheduleThread::~CUploadScheduleThread() = default;

std::uint64_t CUploadScheduleThread::CountedSize(const CUploadFileInfo& file)
{
    if (file.IsCrypt()) {
        if (const auto* encrypted = dynamic_cast<const CEncryptFileInfo*>(&file))
            return encrypted->GetEncryptFileSize();
    }
    return file.GetFileSize();
}

void CUploadScheduleThread::DebitJob(std::uint64_t bytes)
{
    m_manager->DecTransferTotalBytes(bytes);
    m_manager->DecExcludeTransferBytes(bytes);
}

void CUploadScheduleThread::CreditJob(std::uint64_t bytes)
{
    m_manager->IncTransferTotalBytes(bytes);
    m_manager->IncExcludeTransferBytes(bytes);
}

// A skipped file still has its skip item to run, which finds the file by its
// id: it may leave the in-memory list only once that item has completed it
// (or passed it), or the item would find nothing and the job never end.
bool CUploadScheduleThread::IsSettled(const CTransferFileInfo& file)
{
    return file.IsTransferCompleted() || file.IsTransferPass();
}

std::shared_ptr<CUploadFileInfo> CUploadScheduleThread::LookUp(const std::string& uniqueId) const
{
    return std::dynamic_pointer_cast<CUploadFileInfo>(m_fileInfoList->GetFileInfo(uniqueId));
}

bool CUploadScheduleThread::MoreFilesMayCome() const
{
    // A finished list takes no more files: without an announced-file queue
    // the producer counts as running for ever, and an empty work list would
    // keep its create-slice items circling.
    return m_manager->IsRunningCreateFileInfoThread() && !m_fileInfoList->IsFinishAdditionFile();
}

int CUploadScheduleThread::SlicesAheadPerSession(std::int64_t sliceSize) const
{
    constexpr std::uint64_t kSmallFileBytes = 1024 * 1024;
    const std::uint64_t small =
        sliceSize > 0 ? std::min(kSmallFileBytes, static_cast<std::uint64_t>(sliceSize)) : kSmallFileBytes;
    return m_meanFileBytes != 0 && m_meanFileBytes <= small ? 4 : 2;
}

void CUploadScheduleThread::TopUpBudget(int factor)
{
    const int sessions = m_sessionCount ? *m_sessionCount : 0;
    const int missing =
        factor * sessions - m_scheduleQueue.GetCreateFileSliceCount() - m_manager->GetTransferItemCount();
    for (int i = 0; i < missing; ++i)
        PushCreateFileSlice(std::string());
}

bool CUploadScheduleThread::PassFile(const std::shared_ptr<CUploadFileInfo>& file, const std::wstring& line)
{
    m_manager->WriteLog(LOG_LEVEL_BASIC, file->GetFilePath() + line, LOG_FLAG_TIME);
    if (!file->IsTransferPass(true))
        return false;
    const std::uint64_t counted = CountedSize(*file);
    const std::uint64_t sent = file->GetTransferBytes();
    if (counted > sent)
        m_manager->IncTransferTotalBytes(counted - sent);
    return true;
}

bool CUploadScheduleThread::PassFailedFile(const std::shared_ptr<CUploadFileInfo>& file,
                                           const std::wstring& line, std::int32_t status, int systemError)
{
    CTransferError error;
    error.SetErrorType(ErrorType::FileAccess);
    error.SetStatusCode(status);
    error.SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    if (systemError != 0)
        error.SetSystemError(Utf8ToWide(std::strerror(systemError)));
    file->SetErrorCode(error.GetStatusCodeString());
    file->SetErrorMessage(FILE_ACCESS_ERROR_MESSAGE);
    file->SetErrorTitle(m_manager->GetString(L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL"));
    return PassAsFailed(file, line, error);
}

bool CUploadScheduleThread::PassChangedSource(const std::shared_ptr<CUploadFileInfo>& file)
{
    // A source that is gone cannot be opened; one that changed cannot be
    // read as it was announced.
    boost::system::error_code present;
    const bool stillThere =
        boost::filesystem::is_regular_file(boost::filesystem::path(file->GetFilePathUtf8()), present);
    return PassFailedFile(file, L"\topen File failed - Transfer Pass\r\n",
                          stillThere ? StatusCode(FileAccessCode::Read) : StatusCode(FileAccessCode::Open),
                          stillThere ? 0 : ENOENT);
}

bool CUploadScheduleThread::PassRefusedFile(const std::shared_ptr<CUploadFileInfo>& file)
{
    // The listing gave the file its texts; the engine's start took its
    // failed state back, as for any file of a new run.
    const std::int32_t status = file->GetRefusedStatus();
    CTransferError error;
    if (status != REQUEST_ERROR_STATUS)
        error.SetErrorType(ErrorType::FileAccess);
    error.SetStatusCode(status);
    error.SetErrorMessage(file->GetErrorMessage());
    return PassAsFailed(file, L"\tsource refused - Transfer Pass\r\n", error);
}

bool CUploadScheduleThread::PassAsFailed(const std::shared_ptr<CUploadFileInfo>& file,
                                         const std::wstring& line, const CTransferError& error)
{
    file->SetTransferError(true);
    const bool passed = PassFile(file, line);
    if (passed)
        m_manager->LogFailedFile(*file, error);
    m_manager->CallbackInsertFileInfoDB(file);
    // The flag first: the job may end as soon as the file counts.
    m_manager->IsTransferErrorAndSkipFile(true);
    return passed;
}

std::uint64_t CUploadScheduleThread::CountedTotal(const CUploadFileInfo& file) const
{
    return CountedTotal(*m_fileInfoList, file);
}

std::uint64_t CUploadScheduleThread::CountedTotal(const CFileInfoList& list, const CUploadFileInfo& file)
{
    // A listed total already holds the plain size: only the encryption's
    // growth is added then.
    const std::uint64_t counted = CountedSize(file);
    return list.GetTotalFileSize() != 0 ? counted - file.GetFileSize() : counted;
}

ReleasedFiles CUploadScheduleThread::CountedCompletedFile(const CFileInfoList& list,
                                                          const CTransferFileInfo& file)
{
    const auto* upload = dynamic_cast<const CUploadFileInfo*>(&file);
    return upload ? ReleasedFiles{1, CountedTotal(list, *upload), CountedSize(*upload)}
                  : ReleasedFiles{1, 0, 0};
}

void CUploadScheduleThread::CountFileLocked(const CUploadFileInfo& file)
{
    m_manager->IncTotalBytes(CountedTotal(file));
}

// ---- the worker ----

void CUploadScheduleThread::Entry()
{
    const CPropertyDataBase& settings = *m_propertyData;
    auto curl = std::make_shared<CTolvCURL>(settings.GetBrowserInfo(), settings.GetConnectTimeoutSecond(),
                                            settings.GetSocketTimeoutSecond(), settings.GetUseProxy(),
                                            settings.GetProxyUserId(), settings.GetProxyPassword(), true);
    curl->SetProxyUrlListCallback(m_manager->GetProxyUrlListCallback());
    for (;;) {
        const std::shared_ptr<CScheduleItem> item = m_scheduleQueue.Pop();
        if (!item)
            continue;
        try {
            switch (item->GetScheduleType()) {
            case SCHEDULE_TYPE_TERMINATE:
                m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"UploadScheduleThread Terminate");
                m_encryptAhead->Stop();
                return;
            case SCHEDULE_TYPE_ATTACH_FILE_COMPLETED:
                HandleAttachFileCompleted(curl, item->GetUniqueId());
                break;
            case SCHEDULE_TYPE_CREATE_FILE_SLICE:
                CreateFileSlice(curl, item);
                break;
            case SCHEDULE_TYPE_RECREATE_FILE_SLICE:
                HandleRecreate(item->GetUniqueId());
                break;
            case SCHEDULE_TYPE_TRANSFER_SKIP:
                HandleSkip(curl, item->GetUniqueId());
                break;
            }
        } catch (const std::exception& failure) {
            // The worker must outlive any one item; the item's budget is
            // given back so the job does not stall.
            LogErrorLine("CUploadScheduleThread\t" + item->GetUniqueId() + "\t" + failure.what());
            PushCreateFileSlice(std::string());
        }
        NoteWorkListRoom();
    }
}

CFileRetryGates* CUploadScheduleThread::Gates() const
{
    auto* const upload = dynamic_cast<CUploadManagerThread*>(m_manager);
    return upload ? &upload->RetryGates() : nullptr;
}

bool CUploadScheduleThread::PaceWait(const CUploadFileInfo& file, CTransferError& error, ErrorType step)
{
    CFileRetryGates* const gates = Gates();
    if (!gates)
        return true;
    const std::int32_t most = m_propertyData->GetLowSpeedTimeoutSecond();
    const CFileRetryGates::Wait wait =
        gates->Waited(file.GetUniqueId(), m_propertyData->GetRetryTransferDelay(), most);
    if (!wait.givenUp) {
        m_manager->WaitRetryTurn(wait.notBefore);
        return true;
    }
    // A relay that never ends its wait would hold the job for good.
    const std::wstring message = L"the relay asked to wait for longer than " + std::to_wstring(most) +
                                 L" s, with nothing of the file getting through";
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, file.GetFilePath() + L"\t" + message);
    error.SetErrorType(step);
    error.SetTitle(m_manager->GetString(L"ID_ERRTITLE_SERVER_SCRIPT_ERROR"));
    error.SetStatusCode(ServerCodeStatus(step, static_cast<std::int32_t>(ReceiverCode::RelayWait)));
    error.SetErrorMessage(message);
    error.SetFilename(file.GetFileName());
    error.SetUniqueId(file.GetUniqueId());
    error.SetConfirm(false);
    return false;
}

void CUploadScheduleThread::ResolveFailure(const std::shared_ptr<CUploadFileInfo>& file,
                                           CTransferError& error, FailedRequest request,
                                           const std::function<void()>& retry)
{
    // A file's registration and completion go alone; each failure of one is
    // counted by the file's rule, and its retries spent end the questions.
    CFileRetryGates* const gates = Gates();
    const std::string uniqueId = file->GetUniqueId();
    if (gates) {
        const CFileRetryGates::Rule rule{m_propertyData->GetRetryTransferCount(),
                                         m_propertyData->GetRetryTransferDelay(), error.GetRetryAfter()};
        if (gates->Failed(uniqueId, gates->EnterAlone(uniqueId), nullptr, rule).spent)
            error.SetConfirm(false);
    }
    const bool goOn = m_manager->CallbackTransferErrorConfirm(file, error);
    if (error.IsCancel()) {
        // A failed completion ends as a pause: its bytes are all sent.
        if (!m_manager->IsTerminate())
            m_manager->Terminate(request == FailedRequest::Completion);
    } else if (!goOn) {
        m_manager->SetTransferError(true, error, file);
    } else if (file->IsTransferPass(error.IsSkip())) {
        // The flag first: the job may end as soon as the file counts.
        m_manager->IsTransferErrorAndSkipFile(true);
        m_manager->PostTransferCompleted(true);
    } else {
        // The retry (this one, or the registration's next cut) waits out
        // the file's last failure.
        if (gates) {
            if (const auto notBefore = gates->EnterAlone(uniqueId).notBefore)
                m_manager->WaitRetryTurn(*notBefore);
        }
        if (retry)
            retry();
    }
    m_manager->CallbackInsertFileInfoDB(file);
    if (request == FailedRequest::Completion)
        m_manager->CallbackInsertFileSlicesDB(file);
}

void CUploadScheduleThread::HandleAttachFileCompleted(const std::shared_ptr<CTolvCURL>& curl,
                                                      const std::string& uniqueId)
{
    CTransferError error(m_propertyData->GetRetryTransferCount(), m_propertyData->GetRetryTransferDelay());
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, Utf8ToWide(uniqueId) + L" - AttachFileCompleted Start");
    const std::shared_ptr<CUploadFileInfo> file = CompletionFile(uniqueId);
    if (!file)
        return;
    bool viaWait = false;
    const bool completed = SendAttachFileCompleted(curl, file, error, viaWait);
    // A completed file's rule goes with it.
    if (completed && Gates())
        Gates()->Forget(file->GetUniqueId());
    if (!completed) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\tSendAttachFileCompleted failed");
        if (m_manager->IsTerminate())
            return;
        if (viaWait && PaceWait(*file, error, ErrorType::AttachFileCompleted)) {
            PushAttachFileCompleted(uniqueId);
        } else {
            // The server could not verify the assembled file: it is cleared
            // and sent again from its first byte. Any other failure repeats
            // the completion request.
            const std::int32_t status = error.GetStatusCode();
            const bool wholeFile = status >= 60002 && status <= 60004;
            if (wholeFile) {
                DebitJob(file->GetTransferBytes());
                file->Clear();
            }
            if (!m_manager->IsTransferError()) {
                ResolveFailure(file, error, FailedRequest::Completion,
                               [this, &file, &error, wholeFile, uniqueId] {
                                   RetryCompletion(file, error, uniqueId, wholeFile);
                               });
            }
        }
    }
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"attachFileCompleted\t" + file->GetFilePath() + L"\t" +
                                                 std::to_wstring(file->GetFileSize()) + L"\tEnd");
}

std::shared_ptr<CUploadFileInfo> CUploadScheduleThread::CompletionFile(const std::string& uniqueId) const
{
    return LookUp(uniqueId);
}

void CUploadScheduleThread::RetryCompletion(const std::shared_ptr<CUploadFileInfo>&, const CTransferError&,
                                            const std::string& uniqueId, bool wholeFileReset)
{
    if (wholeFileReset)
        PushRecreateFileSlice(uniqueId);
    else
        PushAttachFileCompleted(uniqueId);
}

void CUploadScheduleThread::HandleRecreate(const std::string& uniqueId)
{
    const std::shared_ptr<CUploadFileInfo> file = LookUp(uniqueId);
    if (!file)
        return;
    DebitJob(file->GetTransferBytes());
    file->Clear();
    PushFrontWorkFileInfo(uniqueId);
    TopUpBudget(SlicesAheadPerSession(m_sliceSize));
}

void CUploadScheduleThread::HandleSkip(const std::shared_ptr<CTolvCURL>& curl, const std::string& uniqueId)
{
    CTransferError error(m_propertyData->GetRetryTransferCount(), m_propertyData->GetRetryTransferDelay());
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, Utf8ToWide(uniqueId) + L" - Skip Start");
    const std::shared_ptr<CUploadFileInfo> file = CompletionFile(uniqueId);
    if (!file)
        return;
    const std::uint64_t size = file->GetFileSize();
    const std::uint64_t transferred = file->GetTransferBytes();
    CreditJob(size > transferred ? size - transferred : 0);
    bool viaWait = false;
    if (!SendAttachFileCompleted(curl, file, error, viaWait)) {
        m_manager->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\tSkip failed");
        if (m_manager->IsTerminate())
            return;
        if (!m_manager->IsTransferError())
            ResolveFailure(file, error, FailedRequest::SkipCompletion,
                           [this, uniqueId] { PushAttachFileCompleted(uniqueId); });
    }
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"attachFileCompleted\t" + file->GetFilePath() + L"\t" +
                                                 std::to_wstring(size) + L"\tEnd");
}

// ---- cutting slices ----

void CUploadScheduleThread::ForgetFinishedSlicedFiles()
{
    // Let go of together, under one hold of the list's locks, which the
    // senders take for every record they complete.
    std::vector<std::shared_ptr<CFileInfo>> forgotten;
    {
        std::lock_guard<std::mutex> lock(m_completedListMutex);
        forgotten.reserve(m_completedList.size());
        while (!m_completedList.empty() && IsSettled(*m_completedList.front())) {
            forgotten.push_back(std::move(m_completedList.front()));
            m_completedList.pop_front();
        }
        // Files settled out of order are looked for once the list has
        // doubled since the last look.
        if (m_completedList.size() >= 2 * static_cast<std::size_t>(m_slicedFilesKept) + 16) {
            const auto kept = std::stable_partition(m_completedList.begin(), m_completedList.end(),
                                                    [](const auto& file) { return !IsSettled(*file); });
            std::move(kept, m_completedList.end(), std::back_inserter(forgotten));
            m_completedList.erase(kept, m_completedList.end());
            m_slicedFilesKept = static_cast<std::int32_t>(m_completedList.size());
        }
    }
    if (!forgotten.empty())
        m_manager->Files().EraseFileInfos(forgotten);
}

void CUploadScheduleThread::CreateFileSlice(const std::shared_ptr<CTolvCURL>& curl,
                                            const std::shared_ptr<CScheduleItem>& item)
{
    if (GetWorkFileInfoCount() == 0) {
        if (MoreFilesMayCome())
            PushCreateFileSlice(std::string());
        return;
    }

    std::shared_ptr<CUploadFileInfo> file;
    const std::uint64_t ticket = m_scheduleQueue.PauseTicket();
    {
        std::unique_lock<std::mutex> creationLock(m_sliceCreationMutex);
        ForgetFinishedSlicedFiles();

        const std::string wanted = item->GetUniqueId();
        if (wanted.empty()) {
            file = std::dynamic_pointer_cast<CUploadFileInfo>(GetNextFileInfo());
            if (!file) {
                PushCreateFileSlice(std::string());
                creationLock.unlock();
                // Ended early by a finished slice (a free session) or by
                // another worker done cutting a file this one passed over.
                if (GetWorkFileInfoCount() > 0)
                    m_scheduleQueue.WaitForUrgentItem(std::chrono::seconds(1), ticket);
                return;
            }
        } else {
            file = LookUp(wanted);
            if (!file)
                return;
            if (file->IsCreatingFileSlice()) {
                m_scheduleQueue.Push(item);
                return;
            }
            if (file->IsCreationSliceCompleted() || file->IsSkip() || file->IsTransferCompleted() ||
                file->IsTransferPass()) {
                PushCreateFileSlice(std::string());
                return;
            }
        }
        SetSliceSize(file);
        file->SetCreatingFileSlice(true);
    }

    CTransferError error(m_propertyData->GetRetryTransferCount(), m_propertyData->GetRetryTransferDelay());
    const std::string uniqueId = file->GetUniqueId();
    const bool clientIO = !m_propertyData->IsDisableClientIO();
    // A worker that passed over this file while it was being cut may go on.
    const auto release = [&] {
        file->SetCreatingFileSlice(false);
        m_scheduleQueue.WakePaused();
    };

    const auto failChanged = [&] {
        if (!m_propertyData->IsCancelModifiedUploadFile()) {
            const bool passed = PassChangedSource(file);
            release();
            PushCreateFileSlice(std::string());
            if (passed)
                m_manager->PostTransferCompleted(true);
        } else {
            release();
            m_manager->SetTransferError(true, error, file);
        }
    };

    // The version of the source its bytes are sent from is the one its
    // first slice is cut from: its size was taken when it was listed, its
    // identity now, and both are kept with its row. Every later cut, in this
    // run or one going on from the row, compares the source with them: a
    // rewrite of the same size is another version as much as a resize, and
    // going on from it would join two versions.
    if (clientIO && !file->IsFolder()) {
        const SourceLook look = LookAtSource(file->GetFilePathUtf8());
        file->RememberSourceIdentity(look);
        if (file->ChangedFrom(look)) {
            failChanged();
            return;
        }
    }

    bool rowOwed = false;

    // The file goes on as a completion or skip item, not as slices.
    const auto handOver = [&](void (CScheduleBaseThread::*push)(const std::string&)) {
        (this->*push)(uniqueId);
        file->SetCreationSliceCompleted(true);
        release();
        PushCreateFileSlice(std::string());
    };
    if (file->IsSignalAttachFileCompleted()) {
        handOver(&CScheduleBaseThread::PushAttachFileCompleted);
        return;
    }

    // A job that failed registers nothing more: its other files stay unsent.
    if (!file->IsGetFileInfoCompleted() && m_manager->IsTransferError()) {
        release();
        return;
    }
    if (!file->IsGetFileInfoCompleted()) {
        if (!file->IsFolder() && clientIO) {
            CTolvaneFile source;
            if (!OpenFileAsUser(file->GetFilePath(), O_RDONLY,
                                m_propertyData->FileUserFor(file->GetFilePath()), source)) {
                const int reason = errno;
                if (file->GetOpenFileErrorCount() <= 10) {
                    m_manager->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\topen File failed");
                } else {
                    if (PassFailedFile(file, L"\topen File failed - TransferPass\r\n",
                                       StatusCode(FileAccessCode::Open), reason))
                        m_manager->PostTransferCompleted(true);
                }
                file->IncOpenFileErrorCount();
                release();
                PushCreateFileSlice(std::string());
                return;
            }
            source.Close();
        }
        std::wstring resumeInfo;
        bool viaWait = false;
        if (!SendGetFileInfo(curl, file, resumeInfo, error, viaWait)) {
            m_manager->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\tSendGetFileInfo failed");
            if (m_manager->IsTerminate()) {
                release();
                return;
            }
            if (!viaWait || !PaceWait(*file, error, ErrorType::GetFileInfo))
                ResolveFailure(file, error, FailedRequest::Registration, nullptr);
            release();
            PushCreateFileSlice(std::string());
            return;
        }
        if (m_manager->CallbackTransferSkip(file))
            file->SetSkip(true);
        // A file registered anew has its row stored with its first slice's
        // row, in one write once that slice is cut (before anything of it is
        // sent): the row is the same then, and the session waits for one
        // store write instead of two.
        rowOwed = !file->IsSkip() && file->IsNewTransfer();
        if (!rowOwed)
            m_manager->CallbackInsertFileInfoDB(file);
        if (!file->IsSkip() && LoadResumeFile(file, resumeInfo)) {
            m_manager->CallbackInsertFileInfoDB(file);
            m_manager->CallbackInsertFileSlicesDB(file);
        }
        file->SetGetFileInfoCompleted(true);
        // Its registration's failures are behind it: its slices start the
        // file's count anew.
        if (CFileRetryGates* const gates = Gates())
            gates->Forget(uniqueId);
    }

    if (file->IsSkip()) {
        handOver(&CScheduleBaseThread::PushTransferSkip);
        return;
    }

    std::shared_ptr<CFileSlice> slice;
    bool last = false;
    bool openFailed = false;
    const std::shared_ptr<CTransferItem> transferItem = MakeTransferItem(file, slice, last, openFailed);
    // An encrypted slice was read from the source as it was cut: a change
    // since the look above is in its bytes. A plain one is read as it is
    // sent, and looked at then.
    if (transferItem && clientIO && file->IsCrypt() && !file->IsFolder() && file->CheckModifiedUploadFile()) {
        if (const auto encrypted = std::dynamic_pointer_cast<CEncryptTransferItem>(transferItem))
            encrypted->RemoveEncryptFile();
        failChanged();
        return;
    }
    if (openFailed) {
        const bool passed =
            PassFailedFile(file, L"\topen File failed - Transfer Pass\r\n", StatusCode(FileAccessCode::Open));
        release();
        PushCreateFileSlice(std::string());
        if (passed)
            m_manager->PostTransferCompleted(true);
        return;
    }
    if (!transferItem) {
        bool rowStored = false;
        if (file->CheckCreateSliceComplete()) {
            file->SetCreationSliceCompleted(true);
            if (file->CheckSignalAttachFileCompleted()) {
                m_manager->CallbackInsertFileInfoDB(file);
                rowStored = true;
                m_manager->Files().PushAttachFileCompleted(uniqueId);
            }
        }
        if (rowOwed && !rowStored)
            m_manager->CallbackInsertFileInfoDB(file);
        PushCreateFileSlice(std::string());
        release();
        return;
    }
    slice->SetCreationComplete(true);
    file->SetCreationSliceCompleted(file->CheckCreateSliceComplete());
    if (rowOwed) {
        // The slice is sent once both rows are stored; the worker goes on
        // meanwhile, and the file stays in cutting until then, so no other
        // worker cuts a slice of it before its row is stored. Counted now,
        // so the slice budget does not top up for it.
        m_manager->IncTransferItemCount();
        m_manager->CallbackStoreNewFileSliceDB(file, slice, [this, file, transferItem](bool) {
            m_transferQueue->Push(transferItem);
            file->SetCreatingFileSlice(false);
            m_scheduleQueue.WakePaused();
        });
        return;
    }
    m_manager->CallbackInsertFileSliceDB(file, slice);
    m_transferQueue->Push(transferItem);
    m_manager->IncTransferItemCount();
    release();
}

// ---- the work list ----

std::shared_ptr<CFileInfo> CUploadScheduleThread::GetNextFileInfo()
{
    std::lock_guard<std::mutex> lock(m_workListMutex);
    for (auto it = m_workList.begin(); it != m_workList.end();) {
        const std::shared_ptr<CUploadFileInfo> file = LookUp(*it);
        if (!file) {
            ++it;
            continue;
        }
        bool finished = file->IsSkip() || file->IsTransferCompleted() || file->IsTransferPass();
        if (!finished && file->GetRefusedStatus() != 0) {
            // Settled at once: the walk goes on to the next file.
            if (PassRefusedFile(file))
                m_manager->PostTransferCompleted(true);
            finished = true;
        }
        if (!file->IsCreationSliceCompleted() && !finished) {
            if (file->IsShouldTransferPass()) {
                if (PassFile(file, L"\tTransfer Pass\r\n"))
                    m_manager->PostTransferCompleted(true);
                return nullptr;
            }
            if (file->IsCreatingFileSlice()) {
                ++it;
                continue;
            }
            return file;
        }
        if (file->IsCreationSliceCompleted())
            InsertCreationSliceCompletedFileInfo(file);
        it = m_workList.erase(it);
        if (IsSettled(*file))
            m_manager->Files().EraseFileInfo(file);
    }
    return nullptr;
}

bool CUploadScheduleThread::InsertWorkingFileInfo(std::shared_ptr<CFileInfo> info)
{
    const auto file = std::dynamic_pointer_cast<CUploadFileInfo>(info);
    std::lock_guard<std::mutex> lock(m_workListMutex);
    if (!file || !m_fileInfoList->InsertFileInfo(file) || m_fileInfoList->IsMaxFileError())
        return false;
    CountFileLocked(*file);
    if (file->IsTransferCompleted()) {
        CreditJob(CountedSize(*file));
        m_manager->CountEarlierCompletedFiles(1);
    } else if (file->IsTransferPass()) {
        CreditJob(CountedSize(*file));
        m_manager->IncTransferCompletedCount();
    } else {
        CreditJob(file->GetTransferBytes());
    }
    m_workList.push_back(file->GetUniqueId());
    TopUpBudget(1);
    return true;
}

void CUploadScheduleThread::RemoveTransferCompletedFileInfo()
{
    // Runs before the worker starts, serially ahead of the first slice. The
    // records are found and made ready for the run on a few threads: one
    // after the other, a job of many files waited here on the cold fields of
    // every record. The sums and the work list are then made on this thread
    // in the list's order, and the job's counters get their sums once.
    struct Outcome {
        std::uint64_t total = 0;
        std::uint64_t credited = 0;
        bool completed = false;
        std::uint64_t size = 0; // of a file still to send
    };
    // The records are looked up a run of them at a time, under one hold of
    // the list's lock: looked up one by one, the helpers' holds of that
    // lock, taken and let go of thousands of times at once, were a good
    // part of the step. Runs short enough that a large job still gets as
    // many helpers as one check per record did.
    constexpr std::size_t kRecordsPerLookUp = 16;
    std::lock_guard<std::mutex> lock(m_workListMutex);
    std::vector<Outcome> outcomes(m_workList.size());
    const std::size_t runs = (m_workList.size() + kRecordsPerLookUp - 1) / kRecordsPerLookUp;
    RunPathChecks(runs, [&](std::size_t run) {
        const std::size_t first = run * kRecordsPerLookUp;
        const std::vector<std::shared_ptr<CFileInfo>> records =
            m_fileInfoList->GetFileInfos(m_workList, first, kRecordsPerLookUp);
        for (std::size_t k = 0; k < records.size(); ++k) {
            auto* file = dynamic_cast<CUploadFileInfo*>(records[k].get());
            if (!file)
                continue;
            Outcome& outcome = outcomes[first + k];
            if (file->IsTransferCompleted()) {
                const ReleasedFiles counted = CountedCompletedFile(*m_fileInfoList, *file);
                outcome.total = counted.totalBytes;
                outcome.credited = counted.creditedBytes;
                outcome.completed = true;
                continue;
            }
            outcome.total = CountedTotal(*file);
            outcome.credited = file->GetTransferBytes();
            outcome.size = file->GetFileSize();
            file->PrepareRetryTransfer();
            file->InitFileSliceCreationCompleted();
        }
    });
    // With the files an earlier run of the job sent and let go of.
    const ReleasedFiles released = m_fileInfoList->GetReleasedFiles();
    std::uint64_t totalBytes = released.totalBytes;
    std::uint64_t creditedBytes = released.creditedBytes;
    std::uint64_t keptBytes = 0;
    int completed = released.count;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        totalBytes += outcomes[i].total;
        creditedBytes += outcomes[i].credited;
        if (outcomes[i].completed) {
            ++completed;
            continue;
        }
        keptBytes += outcomes[i].size;
        if (kept != i)
            m_workList[kept] = std::move(m_workList[i]);
        ++kept;
    }
    m_workList.erase(m_workList.begin() + static_cast<std::ptrdiff_t>(kept), m_workList.end());
    // At least one byte: a job of empty files is a job of small files too.
    if (kept != 0)
        m_meanFileBytes = std::max<std::uint64_t>(keptBytes / kept, 1);
    if (totalBytes != 0)
        m_manager->IncTotalBytes(totalBytes);
    if (creditedBytes != 0)
        CreditJob(creditedBytes);
    if (completed != 0)
        m_manager->CountEarlierCompletedFiles(completed);
}
