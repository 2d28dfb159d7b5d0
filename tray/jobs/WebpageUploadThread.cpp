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
#include "engine/records/WebpageTransferInfo.h"
#include "engine/upload/UploadManagerThread.h"
#include "tray/transfer/TransferManager.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

namespace {

// The page gets this long to ask again after a pause of the ticks.
constexpr std::chrono::seconds kGapAllowance{10};

void DebugLine(const std::shared_ptr<CPropertyDataBase>& settings, const std::wstring& text)
{
    CTolvLog(settings, false).Write(LOG_LEVEL_DEBUG, text, 1);
}

void LogError(const std::string& transferId, const std::wstring& text)
{
    CTolvLog().Write(LOG_LEVEL_ERROR, L"CWebpageUploadThread\t" + Utf8ToWide(transferId) + L"\t" + text + L"\r\n", 1);
}

} // namespace

CWebpageUploadThread::CWebpageUploadThread(std::shared_ptr<CWebpageTransferInfo> request, std::wstring agentPath,
                                           std::wstring sqlitePath)
    : CUploadThread(request, std::move(agentPath), std::move(sqlitePath)), m_webpageInfo(std::move(request))
{
}

CWebpageUploadThread::~CWebpageUploadThread()
{
    // A make-files thread still waiting for a batch ends at the marker.
    m_makeFilesQueue.PushTerminate();
    JoinMakeFilesThread();
    m_makeFilesQueue.Clear();
    // The base closes the transfer's tables and drops its virtual files.
}

// ---- control ----

void CWebpageUploadThread::Terminate(bool pause, bool terminateByCommand, bool)
{
    CUploadThread::Terminate(pause, terminateByCommand, false);
    m_makeFilesQueue.PushTerminate();
}

bool CWebpageUploadThread::IsRetryTransfer()
{
    return m_webpageInfo->GetResume();
}

void CWebpageUploadThread::SendEraseTransferThreadEvent()
{
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_webpageInfo);
}

// ---- page state, status ----

void CWebpageUploadThread::SetTransferState(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    m_transferState = state;
}

eWebpageTransferState CWebpageUploadThread::GetTransferState()
{
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    return m_transferState;
}

bool CWebpageUploadThread::SetEnableEraseTransferThread(bool value)
{
    std::lock_guard<std::mutex> lock(m_eraseMutex);
    const bool result = m_isEnableEraseTransferThread && value;
    if (!result)
        m_isEnableEraseTransferThread = value;
    return result;
}

void CWebpageUploadThread::SetStatusId(const std::wstring& resourceId, const std::wstring& resourceCode,
                                       const std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_resourceId = resourceId;
    m_resourceCode = resourceCode;
    m_customError = customError;
}

void CWebpageUploadThread::GetStatusId(std::wstring& resourceId, std::wstring& resourceCode, std::wstring& customError)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    resourceId = m_resourceId;
    resourceCode = m_resourceCode;
    customError = m_customError;
}

void CWebpageUploadThread::SetTransferStatusId(eTRANSFER_STATUS_ID id)
{
    if (const wchar_t* text = PageStatusIdText(id))
        SetStatusId(text, L"", L"");
}

std::wstring CWebpageUploadThread::GetResultJson(eWebpageTransferState state)
{
    std::lock_guard<std::mutex> lock(m_resultMutex);
    switch (state) {
    case WEBPAGE_TRANSFER_COMPLETE:
        return m_completedFilesJson;
    case WEBPAGE_TRANSFER_CANCEL:
        return m_cancelFilesJson;
    case WEBPAGE_TRANSFER_PAUSE:
        return m_pauseFilesJson;
    case WEBPAGE_TRANSFER_ERROR:
        return m_errorFilesJson;
    default:
        return std::wstring();
    }
}

// ---- added files ----

void CWebpageUploadThread::AddMakeFilesInfo(const std::wstring& fileInfoJson)
{
    m_makeFilesQueue.Push(std::make_shared<CMakeFilesInfo>(fileInfoJson));
}

void CWebpageUploadThread::StartMakeFilesThread()
{
    // A thread of an earlier run ends at the marker its stop left.
    JoinMakeFilesThread();
    // Markers left unread by an earlier run would end this run's thread.
    m_makeFilesQueue.DropTerminateMarkers();
    if (IsTerminate())
        m_makeFilesQueue.PushTerminate();
    std::shared_ptr<boost::thread> thread = StartEngineThread([this] { MakeFileList(); });
    if (!thread)
        LogError(m_webpageInfo->GetTransferId(), L"the make-files thread cannot start: added files are not listed");
    std::lock_guard<std::mutex> lock(m_makeFilesThreadMutex);
    m_makeFilesThread = std::move(thread);
}

void CWebpageUploadThread::JoinMakeFilesThread()
{
    std::shared_ptr<boost::thread> thread;
    {
        std::lock_guard<std::mutex> lock(m_makeFilesThreadMutex);
        thread = std::move(m_makeFilesThread);
    }
    JoinEngineThread(thread);
}

void CWebpageUploadThread::MakeFileList()
{
    static const WValue kNoFiles;
    for (;;) {
        if (IsTerminate())
            return;
        const std::shared_ptr<CMakeFilesInfo> batch = m_makeFilesQueue.Pop();
        if (!batch || batch->IsTerminate() || IsTerminate())
            return;
        WDocument& document = batch->GetJsonDocument();
        bool lastFiles = false;
        const WValue* files = &kNoFiles;
        if (document.IsObject()) {
            lastFiles = JsonValueToBool(JsonMember(document, L"lastFiles"), false);
            files = &JsonMember(document, L"files");
        } else {
            LogError(m_webpageInfo->GetTransferId(), L"an added batch that is not a JSON object");
        }
        MakeFileList(*files, lastFiles);
        if (lastFiles)
            return;
    }
}

// ---- the run ----

void CWebpageUploadThread::Init()
{
    CUploadThread::Init();
    SetTransferState(WEBPAGE_TRANSFER_READY);
    m_isNeedRetryTransfer = false;
    {
        std::lock_guard<std::mutex> lock(m_eraseMutex);
        m_isEnableEraseTransferThread = false;
    }
    m_isStopRetrying = false;
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        m_isStateRead = false;
    }
    m_lastTransferBytes = 0;
    m_lastTransferSpeed = 0;
}

void CWebpageUploadThread::Entry()
{
    m_listedFileCount = 0;
    m_listFileTotal = 0;
    m_engineThisRun = false;
    SetStatusId(L"transferPreparation", L"", L"");
    SetRunning(true);
    // A run that ends without its engine's end still tells the page how it
    // ended, so that the page's side of the erase hand-shake can complete.
    const auto endEarly = [this] {
        SetRunning(false);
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
    db->CreateUploadFileInfoTable(transferId);
    db->CreateUploadFileSliceTable(transferId);
    SetStatusId(L"makeTransferList", L"", L"");
    static const WValue kNoFiles;
    const WValue* files = m_webpageInfo->GetFiles();
    const bool listed =
        m_settingsUsable && MakeRequestFileList(files ? *files : kNoFiles, m_webpageInfo->IsLastFiles());
    if (!listed) {
        m_makeFilesQueue.PushTerminate();
        SetRunning(false);
        DebugLine(m_propertyData, L"CWebpageUploadThread MakeFileList Failed\r\n");
        if (!m_isNeedRetryTransfer.load())
            SetTransferState(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
        SendEraseTransferThreadEvent();
        return;
    }
    // The page's batches are listed after the request's own files, so the
    // two listings never meet; a request that is its own last list ends the
    // thread at once.
    StartMakeFilesThread();
    if (m_webpageInfo->IsLastFiles())
        m_makeFilesQueue.PushTerminate();
    SetStatusId(L"finishTransferList", L"", L"");
    DebugLine(m_propertyData, L"CWebpageUploadThread CUploadManagerThread Start\r\n");
    ExecuteTransferThread(false);
    DebugLine(m_propertyData, L"CWebpageUploadThread CUploadManagerThread End\r\n");
    SetRunning(false);
    if (m_engineThisRun && IsPause())
        return;
    const eWebpageTransferState state = GetTransferState();
    if ((state == WEBPAGE_TRANSFER_READY || state == WEBPAGE_TRANSFER_TRANSFERRING) && !m_isNeedRetryTransfer.load()) {
        // Stopped before the engine told an end, or it never ran.
        SetTransferState(IsTerminate() ? WEBPAGE_TRANSFER_CANCEL : WEBPAGE_TRANSFER_ERROR);
    }
    SendEraseTransferThreadEvent();
}

void CWebpageUploadThread::MakePropertyData()
{
    CUploadThread::MakePropertyData();
    CPropertyDataBase& settings = *m_propertyData;
    const CWebpageTransferInfo& request = *m_webpageInfo;
    // Pages never take part in the verify-key exchange.
    settings.IsVerifyKey(false);
    settings.SetVerifyKey("");
    m_settingsUsable = ApplyTransferKey(settings, request, request.GetIsCrypt(), request.IsEncryptMetaData());
    settings.SetSocketTimeoutSecond(request.GetSocketTimeoutSecond());
    settings.SetSocketTimeoutSecondsPerBytes(request.GetSocketTimeoutSecondsPerBytes());
    settings.SetSocketTimeoutBytes(request.GetSocketTimeoutBytes());
    settings.SetKeldaECMUploadInfo(request.GetKeldaECMUploadInfo());
    settings.IsHideClientPath(request.IsHideClientPath());
    if (request.IsVirtualTransfer()) {
        settings.IsDisableClientIO(true);
        settings.IsDisableServerIO(true);
        settings.IsDisableDB(true);
    }
}

void CWebpageUploadThread::MakeStringTable()
{
    if (!m_stringTable)
        m_stringTable = std::make_shared<CStringTable>();
    // A resource that does not parse leaves the built-in texts.
    if (!m_webpageInfo->GetResource().empty())
        m_stringTable->SetStringTable(m_webpageInfo->GetLanguage(), m_webpageInfo->GetResource());
}

void CWebpageUploadThread::ExecuteTransferThread(bool waitMft)
{
    if (IsTerminate())
        return;
    const bool retry = IsRetryTransfer();
    if (IsTerminate())
        return;
    const std::string transferId = m_webpageInfo->GetTransferId();
    m_webpageInfo->InitTransferTime();
    m_propertyData->SetTransferStartTime(m_webpageInfo->GetFirstTransferTime());
    if (!m_webpageInfo->GetMonitorServer().empty() && m_webpageInfo->UseDb())
        if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
            manager->InsertPropertyData(transferId, m_propertyData, false);
    std::shared_ptr<CTransferManagerBaseThread> engine;
    if (m_webpageInfo->IsKeldaECM() && m_ecmAdditionFileInfoQueue)
        engine = std::make_shared<CKeldaECMUploadManagerThread>(m_propertyData, m_fileInfoList,
                                                                m_additionFileInfoQueue, m_ecmAdditionFileInfoQueue,
                                                                m_propertyData->GetSpeedCheckData(), m_stringTable);
    else
        engine = std::make_shared<CUploadManagerThread>(m_propertyData, m_fileInfoList, m_additionFileInfoQueue,
                                                        m_propertyData->GetSpeedCheckData(), m_stringTable);
    const std::shared_ptr<CFileInfoList> fileList = m_fileInfoList;
    engine->SetTransferStartCallback([this] { return TransferStart(); });
    engine->SetTransferErrorConfirmCallback([this](CTransferError& error) { return TransferErrorConfirm(error); });
    engine->SetTransferCompletedCallback([this, fileList] { TransferCompleted(fileList); });
    engine->SetTransferErrorCallback([this, fileList] { TransferError(fileList); });
    engine->SetTransferCancelCallback([this, fileList] { TransferCancel(fileList); });
    engine->SetTransferPauseCallback([this, fileList] { TransferPause(fileList); });
    engine->SetFileTransferCompletedCallback([this](std::shared_ptr<CFileInfo> file) { FileTransferCompleted(file); });
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { TransferStatus(status); });
    engine->SetInsertFileInfoDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileInfoDB(file); });
    engine->SetInsertFileSlicesDBCallback([this](std::shared_ptr<CFileInfo> file) { return InsertFileSlicesDB(file); });
    engine->SetInsertFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
        return InsertFileSliceDB(file, slice);
    });
    engine->SetLoadFileSliceDBCallback([this](std::shared_ptr<CFileInfo> file, std::uint64_t offset) {
        return LoadFromFileSlice(file, offset);
    });
    engine->SetTransferStatusIdCallback([this](eTRANSFER_STATUS_ID id) { SetTransferStatusId(id); });
    engine->SetPushMftInfoCallback([this](std::shared_ptr<CMFTTransferInfo> record) { return InsertMftInfoDB(record); });
    engine->SetTransferCompletedFileInfoCallback([this] { return GetTransferCompletedFileInfo(); });
    {
        // A batch listed from here on goes to this engine.
        std::lock_guard<std::mutex> lock(m_listMutex);
        if (!InstallEngine(engine))
            return;
        m_engineRuns = true;
    }
    m_engineThisRun = true;
    if (engine->Run(retry, waitMft))
        engine->join();
    std::lock_guard<std::mutex> lock(m_listMutex);
    m_engineRuns = false;
}

bool CWebpageUploadThread::TransferStart()
{
    std::lock_guard<std::mutex> lock(m_transferStateMutex);
    m_transferState = WEBPAGE_TRANSFER_TRANSFERRING;
    if (UseRows()) {
        const WValue* files = m_webpageInfo->GetFiles();
        const std::wstring text = files ? WriteJson(*files) : std::wstring(L"null");
        CTransferInfoDBManager::Instance()->InsertDomainInfo(m_webpageInfo->GetDomain(), m_webpageInfo->GetTransferId(),
                                                             text, m_webpageInfo->GetResumeId(),
                                                             m_webpageInfo->GetTrayUserName(),
                                                             m_webpageInfo->IsUpload());
    }
    return true;
}

bool CWebpageUploadThread::TransferErrorConfirm(CTransferError& error)
{
    const std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine();
    bool giveUp = false;
    if (GetRetryCount() > error.GetRetryCount()) {
        m_isStopRetrying = !error.IsConfirm();
        giveUp = true;
    } else if (!error.IsConfirm()) {
        m_isStopRetrying = true;
        giveUp = !m_webpageInfo->IsSkipErrorFile();
    }
    if (giveUp) {
        SetStatusId(L"errorSocket", error.GetStatusCodeString(), error.GetTitle());
        if (engine)
            engine->SetRetryTransfer(false);
        return true;
    }
    // Another engine thread is answering; this one waits for that answer.
    if (!SetTransferErrorConfirm(true))
        return false;
    CountRetry(error.GetRetryDelay());
    if (m_webpageInfo->IsSkipErrorFile())
        error.IsSkip(true);
    if (engine)
        engine->SetRetryTransfer(true);
    SetTransferErrorConfirm(false);
    return true;
}

// ---- browser watchdog ----

void CWebpageUploadThread::TransferStatus(CTransferStatus*)
{
    CheckBrowser(CTolvClock::SteadyNow());
}

void CWebpageUploadThread::CheckBrowser(CTolvClock::SteadyTime now)
{
    const std::chrono::seconds period(m_webpageInfo->GetBrowserCheckTime());
    boost::posix_time::ptime lastRead;
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        const bool gap = !m_hasLastCheckTime || now - m_lastCheckTime >= period;
        m_lastCheckTime = now;
        m_hasLastCheckTime = true;
        if (!m_isStateRead || period.count() == 0)
            return;
        // After a pause of the ticks (an engine restart, a suspended
        // machine) the page gets a little time to ask again, never less
        // than it had.
        if (gap)
            m_lastStateReadTime = std::max(m_lastStateReadTime, now - kGapAllowance);
        if (now - m_lastStateReadTime < period)
            return;
        lastRead = m_lastStateReadWall;
        m_isNeedRetryTransfer = true;
    }
    DebugLine(m_propertyData, Utf8ToWide("WebpageUpload CheckTimeout " + boost::posix_time::to_simple_string(lastRead) +
                                         "\t" + boost::posix_time::to_simple_string(CTolvClock::LocalNow()) + "\r\n"));
    // Outside the watchdog lock: the manager calls the state answer, which
    // takes it, under its own lock.
    if (const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->CancelTransfer(m_webpageInfo->GetTransferInfoType(), m_webpageInfo->GetTransferId(), false, false);
}

// ---- stores ----

bool CWebpageUploadThread::UseRows() const
{
    return m_webpageInfo->UseDb() && !m_webpageInfo->IsMassFileTransfer();
}

bool CWebpageUploadThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (!m_propertyData)
        return false;
    if (IsRetryTransfer() && UseRows() &&
        CTransferInfoDBManager::Instance()->LoadUploadFileInfo(m_webpageInfo->GetTransferId(), file))
        return true;
    InsertFileInfoDB(file);
    return false;
}

bool CWebpageUploadThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    return !UseRows() || CUploadThread::InsertFileInfoDB(file);
}

bool CWebpageUploadThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    return !UseRows() || CUploadThread::InsertFileSlicesDB(file);
}

bool CWebpageUploadThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice)
{
    return !UseRows() || CUploadThread::InsertFileSliceDB(file, slice);
}

void CWebpageUploadThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    if (!file)
        return;
    CUploadThread::FileTransferCompleted(file);
    const auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    if (upload && upload->IsRemove())
        RemoveTemporaryFile(file->GetFilePath());
    if (m_webpageInfo->UseDb())
        CTransferInfoDBManager::Instance()->RemoveUploadFileSlice(m_webpageInfo->GetTransferId(), file);
}
