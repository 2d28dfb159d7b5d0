/*
 * Carries an upload started by a web page through its whole run. Entry prepares settings and
 * texts, creates the transfer's tables, lists the request's files, starts the thread that lists
 * added batches, and then blocks in ExecuteTransferThread until the engine has ended. Meanwhile
 * the engine calls back into the job for state changes, retry decisions, row storage and watchdog
 * ticks. Every way out of Entry sends the erase event, except a pause in a run that made an
 * engine, which leaves the job resumable.
 */
#include "tray/jobs/WebpageUploadThread.h"

#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/TemporaryFileRemoval.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/http/TransferError.h"
#include "engine/job/EngineThread.h"
#include "engine/job/TransferKey.h"
#include "engine/jobreport/PageUploadDocuments.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageTransferInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "tray/transfer/TransferManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

namespace {

void DebugLine(const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& text)
{
    CTolvLog(settings, false).Write(LOG_LEVEL_DEBUG, text, LOG_FLAG_TIME);
}

} // namespace

// The base gets a copy of the pointer before the member takes the original. Members are
// initialised in the order the header declares them, so m_webpageInfo is already set when
// m_watchdog reads the check time from it; keep it declared first.
CWebpageUploadThread::CWebpageUploadThread(std::shared_ptr<CWebpageTransferInfo> request,
                                           std::wstring agentPath, std::wstring sqlitePath)
    : CUploadThread(request, std::move(agentPath), std::move(sqlitePath)), m_webpageInfo(std::move(request)),
      m_watchdog(std::chrono::seconds(m_webpageInfo->GetBrowserCheckTime()), true),
      m_batches(BatchHost(), m_insertId)
{
}

CWebpageUploadThread::~CWebpageUploadThread()
{
    // A make-files thread still waiting for a batch ends at the marker.
    m_batches.Stop();
    // The join belongs in this body: the members, and after them the base, are destroyed only once
    // it returns, so the make-files thread never works on a half-destroyed job.
    m_batches.JoinThread();
    // The base closes the transfer's tables and drops its virtual files;
    // m_madeFiles removes the folder of a job let go without ending.
}

// ---- control ----

void CWebpageUploadThread::Terminate(bool pause, bool terminateByCommand, bool)
{
    CUploadThread::Terminate(pause, terminateByCommand, false);
    // Reached for a pause as well as for a cancel: either way this run takes no more batches.
    m_batches.Stop();
}

bool CWebpageUploadThread::IsRetryTransfer()
{
    return m_webpageInfo->GetResume();
}

void CWebpageUploadThread::SendEraseTransferThreadEvent()
{
    // Without a manager there is nobody to tell and the event is dropped.
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_webpageInfo);
}

// ---- erase hand-shake ----

bool CWebpageUploadThread::SetEnableEraseTransferThread(bool value)
{
    // Test and store happen under one lock, so two callers cannot both take themselves for the
    // first half. Example: the first call with true finds the flag false, stores true and returns
    // false; the second call with true finds it set and returns true. A call with false stores
    // false and returns false.
    std::lock_guard<std::mutex> lock(m_eraseMutex);
    const bool result = m_isEnableEraseTransferThread && value;
    if (!result)
        m_isEnableEraseTransferThread = value;
    return result;
}

// ---- added files ----

void CWebpageUploadThread::AddMakeFilesInfo(const std::wstring& fileInfoJson)
{
    m_batches.Add(fileInfoJson);
}

// ---- the run ----

void CWebpageUploadThread::Init()
{
    CUploadThread::Init();
    m_page.Reset();
    m_isNeedRetryTransfer = false;
    {
        // A half left over from an earlier run would make the first half of this run look like the
        // second and complete the hand-shake too early.
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_isEnableEraseTransferThread = false;
    }
    m_watchdog.Forget();
    m_lastTransferBytes = 0;
    m_lastTransferSpeed = 0;
}

void CWebpageUploadThread::Entry()
{
    m_batches.ResetCounts();
    m_engineThisRun = false;
    SetStatusId(L"transferPreparation", L"", L"");
    SetRunning(true);
    // A run that ends without its engine's end still tells the page how it
    // ended, so that the page's side of the erase hand-shake can complete.
    const auto endEarly = [this] {
        SetRunning(false);
        m_madeFiles.Remove();
        // While a retry is wanted the state is left as it stands; otherwise a stop on command
        // reads as cancelled and anything else as an error.
        if (!m_isNeedRetryTransfer.load())
            SetTransferState(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
        SendEraseTransferThreadEvent();
    };
    if (IsTerminate())
        return endEarly();
    MakePropertyData();
    MakeStringTable();
    DebugLine(m_propertyData, L"CWebpageUploadThread::Entry start\r\n");
    if (IsTerminate())
        return endEarly();
    const std::string transferId = m_webpageInfo->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    // The tables come before the listing and the engine, because the job's callbacks store file
    // and slice rows in them.
    db->CreateUploadFileInfoTable(transferId);
    db->CreateUploadFileSliceTable(transferId);
    SetStatusId(L"makeTransferList", L"", L"");
    // Stands in when the request carries no file list (a null pointer). Being static and const, it
    // can be bound by reference below without copying either value.
    static const WValue kNoFiles;
    const WValue* files = m_webpageInfo->GetFiles();
    // When MakePropertyData could not apply the transfer key, the listing is skipped and the run
    // ends as a failed listing does.
    const bool listed =
        m_settingsUsable && MakeRequestFileList(files ? *files : kNoFiles, m_webpageInfo->IsLastFiles());
    if (!listed) {
        m_batches.Stop();
        SetRunning(false);
        m_madeFiles.Remove();
        DebugLine(m_propertyData, L"CWebpageUploadThread MakeFileList Failed\r\n");
        if (!m_isNeedRetryTransfer.load())
            SetTransferState(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
        SendEraseTransferThreadEvent();
        return;
    }
    // The page's batches are listed after the request's own files, so the
    // two listings never meet; a request that is its own last list ends the
    // thread at once.
    m_batches.StartThread(m_webpageInfo->IsLastFiles());
    SetStatusId(L"finishTransferList", L"", L"");
    DebugLine(m_propertyData, L"CWebpageUploadThread CUploadManagerThread Start\r\n");
    ExecuteTransferThread(false);
    DebugLine(m_propertyData, L"CWebpageUploadThread CUploadManagerThread End\r\n");
    SetRunning(false);
    // Paused with an engine made in this run: the made files stay for the resume, and neither a
    // final state nor the erase event is given. A stop that came before the engine goes on to the
    // ending below, even if it was asked for as a pause.
    if (m_engineThisRun && IsPause())
        return;
    // Ended for good: what the job made goes before the page can read its
    // end (the engine's end has mostly seen to it already).
    m_madeFiles.Remove();
    // Only the two unfinished states are replaced; an end state stored during the run stays as it
    // is.
    const eWebpageTransferState state = GetTransferState();
    if ((state == WEBPAGE_TRANSFER_READY || state == WEBPAGE_TRANSFER_TRANSFERRING) &&
        !m_isNeedRetryTransfer.load()) {
        // Stopped before the engine told an end, or it never ran.
        SetTransferState(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
    }
    // Comes last, so that the files are gone and the final state is stored before the job's half
    // of the hand-shake is given.
    SendEraseTransferThreadEvent();
}

void CWebpageUploadThread::MakePropertyData()
{
    // The base must run first: the lines below dereference m_propertyData.
    CUploadThread::MakePropertyData();
    CPropertyDataBase& settings = *m_propertyData;
    const CWebpageTransferInfo& request = *m_webpageInfo;
    // Pages never take part in the verify-key exchange.
    settings.IsVerifyKey(false);
    settings.SetVerifyKey("");
    // A failure is only remembered here, and the remaining settings are still filled in; Entry
    // reads the flag before it lists anything.
    m_settingsUsable = ApplyTransferKey(settings, request, request.GetIsCrypt(), request.IsEncryptMetaData());
    ApplyPageTransferSettings(settings, request, request.IsVirtualTransfer());
    settings.SetKeldaECMUploadInfo(request.GetKeldaECMUploadInfo());
    settings.IsHideClientPath(request.IsHideClientPath());
}

void CWebpageUploadThread::MakeStringTable()
{
    LoadPageTexts(m_stringTable, m_webpageInfo->GetLanguage(), m_webpageInfo->GetResource());
}

void CWebpageUploadThread::ExecuteTransferThread(bool waitMft)
{
    if (IsTerminate())
        return;
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    const std::string transferId = m_webpageInfo->GetTransferId();
    // Has to precede the next line, which copies the first transfer time into the settings.
    m_webpageInfo->InitTransferTime();
    m_propertyData->SetTransferStartTime(m_webpageInfo->GetFirstTransferTime());
    if (!m_webpageInfo->GetMonitorServer().empty() && m_webpageInfo->UseDb())
        if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
            manager->InsertPropertyData(transferId, m_propertyData, false);
    if (m_fileInfoList)
        m_batches.ReopenKeptList(*m_fileInfoList);
    std::shared_ptr<CTransferManagerBaseThread> engine;
    // Both conditions are needed: a request marked for document management but without its second
    // queue runs on the plain engine.
    if (m_webpageInfo->IsKeldaECM() && m_ecmAdditionFileInfoQueue)
        engine = std::make_shared<CKeldaECMUploadManagerThread>(
            m_engineOwner, m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
            m_ecmAdditionFileInfoQueue, m_propertyData->GetSpeedCheckData(), m_stringTable);
    else
        engine = std::make_shared<CUploadManagerThread>(m_engineOwner, m_propertyData, m_fileInfoList,
                                                        m_additionFileInfoQueue,
                                                        m_propertyData->GetSpeedCheckData(), m_stringTable);
    {
        // A batch listed from here on goes to this engine.
        std::lock_guard<std::mutex> lock(m_batches.ListMutex());
        // When the engine is not installed, both engine flags stay false, so Entry treats the run
        // as one that never had an engine.
        if (!InstallEngine(engine))
            return;
        // Set under the same lock as the installation, so a listing that holds the list mutex sees
        // either no running engine or one that is installed.
        m_engineRuns = true;
    }
    m_engineThisRun = true;
    // An engine whose Run returns false is not joined.
    if (engine->Run(retry, waitMft))
        engine->join();
    // Taking the list mutex lets a listing in progress finish before the flag falls; a batch
    // listed later no longer finds a running engine.
    std::lock_guard<std::mutex> lock(m_batches.ListMutex());
    m_engineRuns = false;
}

bool CWebpageUploadThread::TransferStart()
{
    m_page.SetState(WEBPAGE_TRANSFER_TRANSFERRING, [this] { RecordDomain(); });
    return true;
}

bool CWebpageUploadThread::TransferErrorConfirm(CTransferError& error)
{
    // A thread that finds another deciding has the engine wait for that
    // answer rather than read a stale one.
    PageRetryRules rules;
    rules.answerWhileOtherDecides = false;
    // The temporary shared pointer from GetEngine lives until the full call returns, which keeps
    // the raw engine pointer valid meanwhile. The job passes itself as the retry counter, a base
    // that is private and so reachable only from inside the class.
    return ConfirmPageError(error, GetEngine().get(), m_webpageInfo->IsSkipErrorFile(), m_page, *this, rules);
}

// ---- browser watchdog ----

void CWebpageUploadThread::TransferStatus(CTransferStatus*)
{
    // The status itself is not read; the engine's tick only serves to drive the watchdog, so a
    // silent page is noticed at the next tick after its time has run out.
    CheckBrowser(CTolvClock::SteadyNow());
}

void CWebpageUploadThread::CheckBrowser(CTolvClock::SteadyTime now)
{
    boost::posix_time::ptime lastPoll;
    if (!m_watchdog.Expired(now, lastPoll))
        return;
    // Must be set before the cancel below. The job thread reads it when it ends; if the order were
    // reversed, it could see the stop first and store a cancelled state.
    m_isNeedRetryTransfer = true;
    CTolvLog(m_propertyData, false)
        .Write(LOG_LEVEL_DEBUG, CPageWatchdog::TimeoutLine(L"WebpageUpload", lastPoll), LOG_FLAG_TIME);
    // The manager calls the state answer under its own lock.
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->CancelTransfer(m_webpageInfo->GetTransferInfoType(), m_webpageInfo->GetTransferId(), false,
                                false);
}

// ---- stores ----

bool CWebpageUploadThread::UseRows() const
{
    // Mass transfers keep no rows per file even when the request uses the database.
    return m_webpageInfo->UseDb() && !m_webpageInfo->IsMassFileTransfer();
}

// Returns true only when a resumed run found the file's stored row. In the other cases the file is
// new to the database, so it is inserted where rows are kept, and the answer is false.
bool CWebpageUploadThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (!m_propertyData)
        return false;
    if (IsRetryTransfer() && UseRows() &&
        CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_webpageInfo->GetTransferId(), file)) {
        // This run's end tells of the file too.
        CTransferInfoDBManager::Instance()->TakeUploadFileIntoRun(m_webpageInfo->GetTransferId(), m_insertId,
                                                                  file);
        return true;
    }
    InsertFileInfoDB(file);
    return false;
}

bool CWebpageUploadThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    // Without rows the call counts as a success, so the caller need not know whether rows are
    // kept. The two slice inserts below answer in the same way.
    return !UseRows() || CUploadThread::InsertFileInfoDB(file);
}

bool CWebpageUploadThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    return !UseRows() || CUploadThread::InsertFileSlicesDB(file);
}

bool CWebpageUploadThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file,
                                             std::shared_ptr<CFileSlice> slice)
{
    return !UseRows() || CUploadThread::InsertFileSliceDB(file, slice);
}

void CWebpageUploadThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    if (!file)
        return;
    // The base handles the completed file before its temporary copy may be deleted from the disk.
    CUploadThread::FileTransferCompleted(file);
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    if (upload && upload->IsRemove())
        RemoveTemporaryFile(file->GetFilePath());
    if (m_webpageInfo->UseDb())
        CTransferInfoDBManager::Instance()->RemoveUploadFileSlice(m_webpageInfo->GetTransferId(), file);
}
