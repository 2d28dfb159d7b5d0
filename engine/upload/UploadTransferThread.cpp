#include "engine/upload/UploadTransferThread.h"

#include <utility>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/exceptions.hpp>

#include "common/constants/ErrorTypes.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/TransferItem.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadManagerThread.h"
#include "engine/upload/UploadScheduleThread.h"
#include "engine/upload/UploadSliceRequests.h"

CUploadTransferThread::CUploadTransferThread(int index, CTransferManagerBaseThread* job,
                                             std::shared_ptr<CPropertyDataBase> settings,
                                             std::shared_ptr<CFileInfoList> fileInfoList,
                                             CTransferQueue* transferQueue)
    : CTransferBaseThread(index, job, std::move(settings), std::move(fileInfoList), transferQueue),
      m_uploadJob(dynamic_cast<CUploadManagerThread*>(job))
{
    StartOrThrow();
}

CUploadTransferThread::CUploadTransferThread(int index, CTransferManagerBaseThread* job,
                                             std::shared_ptr<CPropertyDataBase> settings,
                                             std::shared_ptr<CFileInfoList> fileInfoList,
                                             CTransferQueue* transferQueue, DeferredStart)
    : CTransferBaseThread(index, job, std::move(settings), std::move(fileInfoList), transferQueue),
      m_uploadJob(dynamic_cast<CUploadManagerThread*>(job))
{
}

CUploadTransferThread::~CUploadTransferThread() = default;

void CUploadTransferThread::StartOrThrow()
{
    if (!StartThread())
        throw boost::thread_resource_error();
}

void CUploadTransferThread::Entry()
{
    m_job->WriteLogLine(LOG_LEVEL_DEBUG, std::wstring(ThreadLogName()) + L" Start");
    for (;;) {
        const std::shared_ptr<CTransferItem> item = m_transferQueue->Pop();
        if (!item)
            continue;
        if (item->GetTransferItemType() == TRANSFER_ITEM_TYPE_TERMINATE)
            break;
        if (item->GetTransferItemType() != TRANSFER_ITEM_TYPE_TRANSFER)
            continue;
        const auto upload = std::dynamic_pointer_cast<CUploadTransferItem>(item);
        if (!upload)
            continue;
        try {
            ExecuteSendAttachFile(upload);
        } catch (const std::exception& failure) {
            // A slice must never take its session down: the item is lost,
            // its place in the slice budget is given back.
            LogErrorLine(WideToUtf8(ThreadLogName()) + "\t" + item->GetUniqueId() + "\t" + failure.what());
            m_job->Files().PushCreateFileSlice();
            m_job->DecTransferItemCount();
        }
    }
    // What this session and the others left waiting is in the resume
    // record before the job ends.
    if (m_uploadJob)
        m_uploadJob->AnsweredSliceRows().Flush();
    m_job->WriteLogLine(LOG_LEVEL_BASIC, std::wstring(ThreadLogName()) + L" Terminate");
}

std::shared_ptr<CUploadFileInfo>
CUploadTransferThread::ItemFile(const std::shared_ptr<CUploadTransferItem>& item)
{
    const auto file =
        std::dynamic_pointer_cast<CUploadFileInfo>(m_fileInfoList->GetFileInfo(item->GetUniqueId()));
    if (!file)
        m_job->WriteLogLine(LOG_LEVEL_DEBUG,
                            "ExecuteSendAttachFile\t" + item->GetUniqueId() + "\tErase FileInfo");
    return file;
}

bool CUploadTransferThread::SendsSliceByPut(const CUploadFileInfo& file) const
{
    return m_propertyData->IsPreSignedUrl() && !file.IsFolder() && file.GetViaUrl().empty();
}

void CUploadTransferThread::TakeBackAttempt(const std::shared_ptr<CUploadTransferItem>& item,
                                            const std::shared_ptr<CUploadFileInfo>& file)
{
    if (const std::shared_ptr<CFileSlice> slice =
            file->GetFileSliceFromStartOffset(item->GetTransferStartOffsset()))
        upload_slice::TakeBackAttemptBytes(*m_job, *file, *slice);
}

std::wstring CUploadTransferThread::SessionUrl(const CUploadFileInfo& file) const
{
    const std::wstring via = file.GetViaUrl();
    return via.empty() ? file.GetURL(m_index) : via;
}

TransferServerVerb CUploadTransferThread::SliceVerb(const CUploadFileInfo& file, const std::wstring& action,
                                                    const std::wstring& url)
{
    TransferServerVerb verb;
    verb.url = url;
    verb.action = action;
    verb.sendsTolvane = true;
    verb.sendsProduct = true;
    const auto postData = file.GetPostData();
    verb.afterPostData.assign(postData.begin(), postData.end());
    const auto customValues = file.GetCustomValue();
    verb.afterPostData.insert(verb.afterPostData.end(), customValues.begin(), customValues.end());
    ApplyMetaDataProtection(verb, *m_propertyData);
    verb.handle = m_curl;
    verb.setup = TransferServerVerb::HandleSetup::Session;
    verb.portOverride = file.GetRedirectPort();
    verb.localAddress = m_job->GetAddressList(m_index);
    verb.redirectAfterTransportFailure = true;
    verb.quietTransportFailure = [this] { return m_job->IsTerminate() || m_job->IsTransferError(); };
    verb.transportTitleId = L"ID_ERRTITLE_HTTP_CONNECT_DATA_FAIL";
    verb.transportSetsConfirm = true;
    verb.errorType = ErrorTypeName(ErrorType::AttachFile);
    verb.errorFunction = action;
    verb.base = ServerCodeBase(ErrorType::AttachFile);
    verb.logName = action;
    verb.lines.httpFailure = [](const std::wstring&, std::int32_t) { return std::wstring(); };
    verb.lines.noCode = [](const std::wstring&) { return std::wstring(); };
    verb.lines.serverError = [](std::int32_t) { return std::wstring(); };
    return verb;
}

void CUploadTransferThread::ExecuteSendAttachFile(const std::shared_ptr<CUploadTransferItem>& item)
{
    CTransferError error(m_propertyData->GetRetryTransferCount(), m_propertyData->GetRetryTransferDelay());
    const std::string uniqueId = item->GetUniqueId();
    const std::shared_ptr<CUploadFileInfo> file = ItemFile(item);
    if (!file)
        return;
    const std::wstring wideId = Utf8ToWide(uniqueId);
    m_job->WriteLogLine(LOG_LEVEL_DEBUG, wideId + L" - transfer Thread Start");

    const std::shared_ptr<CFileSlice> slice =
        file->GetFileSliceFromStartOffset(item->GetTransferStartOffsset());
    const std::wstring path = file->GetFilePath();
    const std::wstring size = std::to_wstring(file->GetFileSize());
    const std::wstring resume =
        std::to_wstring(item->GetTransferStartOffsset() + (slice ? slice->GetTotalTransferBytes() : 0));
    const std::wstring end = std::to_wstring(item->GetTransferEndOffset());
    const std::wstring lineHead =
        L"AttachFile\t" + path + L"\t" + size + L"\tstartOffset: " + resume + L"\tendOffset: " + end;
    if (file->IsTransferPass())
        m_job->WriteLogLine(LOG_LEVEL_BASIC, lineHead + L"\tUpload Skip");

    // One rule for the file whatever the number of sessions: while none of
    // its slices has been taken, one session sends and the others' slices
    // wait aside; its next attempt waits out its last failure's delay.
    CFileRetryGates* const gates = Gates();
    CFileRetryGates::Turn turn;
    if (gates) {
        turn = gates->Enter(uniqueId, item);
        if (turn.parked)
            return;
        if (turn.notBefore)
            m_job->WaitRetryTurn(*turn.notBefore);
    }

    bool sent = SendAttachFile(item, error);
    if (sent && SendsSliceByPut(*file))
        sent = SendAttachFileByPut(item, error);
    // The rows of a slice that completed its file, when SendAttachFile left
    // them to the signal below.
    const std::shared_ptr<CFileSlice> signalRow = std::exchange(m_signalSliceRow, nullptr);
    const auto addRow = [&] {
        if (signalRow && m_uploadJob)
            m_uploadJob->AnsweredSliceRows().Add(file, signalRow, m_uploadJob->AnsweredSliceRowLimit());
    };
    if (!sent) {
        addRow();
        FailurePath(item, file, error, turn);
        return;
    }
    if (gates) {
        // A slice ended only by a stopping or failed job opens nothing.
        const bool taken = !m_job->IsTerminate() && !m_job->IsTransferError();
        for (const std::shared_ptr<CTransferItem>& aside :
             taken ? gates->Opened(uniqueId) : gates->Left(uniqueId, turn))
            m_job->PushFrontTransferQueue(aside);
    }

    m_job->WriteLogLine(LOG_LEVEL_DEBUG, wideId + L" - transfer Thread End");
    m_job->Files().PushCreateFileSlice();
    m_job->DecTransferItemCount();
    if (auto* upload = dynamic_cast<CUploadManagerThread*>(m_job)) {
        if (upload->GetSendingAttachFileCompleted() > 0 && m_transferQueue->Count() == 0 &&
            m_job->GetRunningTransferThreadCount() == 1)
            m_job->CallbackTransferStatusId(TRANSFER_STATUS_ID_WAITING_SERVER);
    }
    if (file->CheckSignalAttachFileCompleted()) {
        boost::posix_time::time_duration took = CTolvClock::SteadySince(file->GetStartFileTransferTime());
        if (!took.is_special() && took.abs() < boost::posix_time::milliseconds(1))
            took = boost::posix_time::milliseconds(1);
        file->SetFileTransferTime(took);
        // The file's slices are stored before it is completed. When its
        // last slice's rows waited for this signal, the file's row goes
        // with them, signalled and with its time: one write of it, not two;
        // the completion goes out once they are stored, and the session
        // sends its next slice meanwhile.
        CTransferManagerBaseThread* const job = m_job;
        const auto complete = [job, file, uniqueId](bool rowStored) {
            if (!rowStored)
                job->CallbackInsertFileInfoDB(file);
            job->Files().PushAttachFileCompleted(uniqueId);
        };
        if (m_uploadJob && signalRow) {
            m_uploadJob->AnsweredSliceRows().AddCompletingThen(file, signalRow, complete);
        } else {
            if (m_uploadJob)
                m_uploadJob->AnsweredSliceRows().Flush();
            complete(false);
        }
    } else {
        addRow();
    }
    m_job->WriteLogLine(LOG_LEVEL_BASIC, lineHead + L"\tUpload End");
    if (file->IsCrypt() && !file->IsFolder() && file->GetFileSize() != 0) {
        if (auto encrypted = std::dynamic_pointer_cast<CEncryptTransferItem>(item))
            encrypted->RemoveEncryptFile();
    }
}

CFileRetryGates* CUploadTransferThread::Gates() const
{
    return m_uploadJob ? &m_uploadJob->RetryGates() : nullptr;
}

void CUploadTransferThread::FailurePath(const std::shared_ptr<CUploadTransferItem>& item,
                                        const std::shared_ptr<CUploadFileInfo>& file, CTransferError& error,
                                        const CFileRetryGates::Turn& turn)
{
    m_job->WriteLogLine(LOG_LEVEL_BASIC, file->GetFilePath() + L"\tSendAttachFile failed");
    CFileRetryGates* const gates = Gates();
    const std::string uniqueId = file->GetUniqueId();
    // The file's slices set aside are settled with it when its retries end.
    const auto release = [&] {
        if (gates)
            m_uploadJob->SettleAside(gates->Release(uniqueId));
    };
    // A source found changed as the slice was read fails alone, as one found
    // changed at a cut does, unless the settings end the job for it.
    if (item->IsSourceChanged() && !m_propertyData->IsCancelModifiedUploadFile()) {
        const auto schedule = std::dynamic_pointer_cast<CUploadScheduleThread>(m_job->GetScheduleThread());
        if (schedule && schedule->PassChangedSource(file))
            m_job->PostTransferCompleted(true);
    }
    // A file passed over meanwhile is settled (and counted): a slice of it
    // that fails is not tried again, which could only fail again.
    if (file->IsTransferPass()) {
        release();
        m_job->Files().PushCreateFileSlice();
        m_job->DecTransferItemCount();
        return;
    }
    if (gates) {
        // Counted once for the file, or, when another session's failure was
        // counted for it already, set aside until the file's next attempt
        // gets through.
        const CFileRetryGates::Rule rule{m_propertyData->GetRetryTransferCount(),
                                         m_propertyData->GetRetryTransferDelay(), error.GetRetryAfter()};
        const CFileRetryGates::Failure failure = gates->Failed(uniqueId, turn, item, rule);
        if (!failure.counted) {
            TakeBackAttempt(item, file);
            if (failure.requeue)
                m_job->PushFrontTransferQueue(item);
            m_job->CallbackInsertFileInfoDB(file);
            return;
        }
        // The file's retries are spent: its owner is asked for no more.
        if (failure.spent)
            error.SetConfirm(false);
    }
    const bool goOn = m_job->CallbackTransferErrorConfirm(file, error);
    if (error.IsCancel()) {
        release();
        if (!m_job->IsTerminate())
            m_job->Terminate(false);
    } else if (goOn) {
        if (file->IsTransferPass(error.IsSkip())) {
            release();
            m_job->Files().PushCreateFileSlice();
            m_job->DecTransferItemCount();
            // The flag first: the job may end as soon as the file counts.
            m_job->IsTransferErrorAndSkipFile(true);
            m_job->PostTransferCompleted(true);
        } else {
            TakeBackAttempt(item, file);
            m_job->PushFrontTransferQueue(item);
        }
    } else {
        release();
        m_job->Files().PushCreateFileSlice();
        m_job->DecTransferItemCount();
        m_job->SetTransferError(true, error, file);
    }
    m_job->CallbackInsertFileInfoDB(file);
}
