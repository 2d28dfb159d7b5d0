#include "agent/pagejob/WebpageUploadTransferThread.h"

#include "agent/commandjob/CommandJobBase.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/pagejob/PageJobSettings.h"
#include "agent/pagejob/PageResultJson.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/ecm/KeldaECMUploadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/filemodel/TemporaryFileRemoval.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/EngineThread.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageTransferInfo.h"
#include "engine/upload/UploadManagerThread.h"

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>

#include "common/util/Utility.h"

CWebpageUploadTransferThread::CWebpageUploadTransferThread(std::shared_ptr<CWebpageTransferInfo> request,
                                                           CActivateTransferManagerThread* dispatcher,
                                                           std::shared_ptr<CMonitoringOutbox> monitoring)
    : CPageJobThread(request, dispatcher, request->GetBrowserCheckTime(), std::move(monitoring)),
      m_upload(std::move(request)), m_insertId(CreateUUIDString()), m_batches(BatchHost(), m_insertId),
      m_storedFiles(m_upload->GetTransferId(), true),
      m_listedRows(
          [this](const std::vector<std::shared_ptr<CFileInfo>>& files) {
              if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
                  return true;
              return CTransferInfoDBManager::Instance()->InsertUploadFileInfos(m_upload->GetTransferId(),
                                                                               m_insertId, files);
          },
          [this](const std::shared_ptr<CFileInfo>& file) { return InsertFileInfoDB(file); }),
      m_runningRows(
          [this](const std::vector<std::shared_ptr<CFileInfo>>& files) {
              return CTransferInfoDBManager::Instance()->InsertUploadFileInfos(m_upload->GetTransferId(),
                                                                               m_insertId, files);
          },
          [this](const std::shared_ptr<CFileInfo>& file) {
              return CTransferInfoDBManager::Instance()->InsertUploadFileInfo(m_upload->GetTransferId(),
                                                                              m_insertId, file);
          }),
      m_sliceRemovals(
          [this](const std::vector<std::shared_ptr<CFileInfo>>& files) {
              return CTransferInfoDBManager::Instance()->RemoveUploadFileSlices(m_upload->GetTransferId(),
                                                                                files);
          },
          [this](const std::shared_ptr<CFileInfo>& file) {
              return CTransferInfoDBManager::Instance()->RemoveUploadFileSlice(m_upload->GetTransferId(),
                                                                               file);
          }),
      m_completedRows(
          [this](const std::vector<std::shared_ptr<CFileInfo>>& files) {
              std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
              const bool stored = db->InsertUploadFileInfos(m_upload->GetTransferId(), m_insertId, files);
              if (!db->RemoveUploadFileSlices(m_upload->GetTransferId(), files))
                  return false;
              for (const auto& file : files)
                  m_sliceFiles.RemovedAtCompletion(file->GetUniqueId());
              return stored;
          },
          [this](const std::shared_ptr<CFileInfo>& file) {
              std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
              const bool stored = db->InsertUploadFileInfo(m_upload->GetTransferId(), m_insertId, file);
              if (db->RemoveUploadFileSlice(m_upload->GetTransferId(), file))
                  m_sliceFiles.RemovedAtCompletion(file->GetUniqueId());
              return stored;
          }),
      m_sliceRows(
          [this](
              const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices) {
              return CTransferInfoDBManager::Instance()->InsertUploadSliceRows(m_upload->GetTransferId(),
                                                                               slices);
          },
          [this](const std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>& slice) {
              return CTransferInfoDBManager::Instance()->InsertUploadFileSlice(m_upload->GetTransferId(),
                                                                               slice.first, slice.second);
          }),
      m_sliceBatchRows(
          [this](
              const std::vector<std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>>& slices) {
              return CTransferInfoDBManager::Instance()->InsertUploadSliceBatch(m_upload->GetTransferId(),
                                                                                m_insertId, slices);
          },
          [this](const std::pair<std::shared_ptr<CFileInfo>, std::shared_ptr<CFileSlice>>& slice) {
              return CTransferInfoDBManager::Instance()->InsertUploadSliceBatch(m_upload->GetTransferId(),
                                                                                m_insertId, {slice});
          })
{
    m_settings = LoadAgentSettings();
    // Settled now already, so a list built before the first run reads them.
    m_settingsUsable = MakePropertyData();
    // Made before any thread can look at them: polls walk the list while
    // the batches fill it.
    m_additionQueue = std::make_shared<CAdditionFileInfoQueue>();
    m_fileList = NewFileList();
}

CWebpageUploadTransferThread::~CWebpageUploadTransferThread()
{
    // The make-files thread may still wait for a batch (an engine that
    // ended by itself before the page's last batch): a marker ends it.
    m_batches.Stop();
    m_batches.JoinThread();
    join();
    m_batches.ResetArchive();
    const std::string transferId = m_upload->GetTransferId();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->CloseUploadFileInfoTable(transferId);
    db->CloseUploadFileSliceTable(transferId);
    // m_madeFiles removes the job's own folder of made files if the job was
    // let go without ending (never run, or paused).
}

std::wstring CWebpageUploadTransferThread::ControlId() const
{
    return m_upload->GetControlID();
}

void CWebpageUploadTransferThread::PushTerminateSelf()
{
    Dispatcher()->PushTerminateWebpageUpload(m_upload);
}

bool CWebpageUploadTransferThread::AddMakeFilesInfo(const std::wstring& filesJson)
{
    // The tray runs this upload: the batch goes to it.
    if (m_userPermission)
        return Dispatcher()->GetTrayControl().AddMakeFilesInfo(m_upload->GetTrayUserName(),
                                                               m_upload->GetTransferId(), filesJson);
    m_batches.Add(filesJson);
    return true;
}

void CWebpageUploadTransferThread::StopWaits()
{
    m_batches.Stop();
}

void CWebpageUploadTransferThread::RemoveOwnFiles()
{
    m_madeFiles.Remove();
}

std::wstring CWebpageUploadTransferThread::GetMadeFilesFolder() const
{
    return m_madeFiles.GetPath();
}

// ---- run ----

void CWebpageUploadTransferThread::Init()
{
    m_settingsUsable = MakePropertyData();
    m_keptEntries.ClearKept();
    CPageJobThread::Init();
    std::lock_guard<std::mutex> lock(m_speedMutex);
    m_lastSpeed = 0;
}

bool CWebpageUploadTransferThread::MakePropertyData()
{
    if (!m_settings)
        m_settings = LoadAgentSettings();
    CPropertyDataBase& settings = *m_settings;
    const CWebpageTransferInfo& request = *m_upload;
    ApplyRequestSlicing(settings, request, true);
    CopyRequestSettings(settings, request);
    // Pages never take part in the verify-key exchange.
    settings.IsVerifyKey(false);
    settings.SetVerifyKey("");
    settings.SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                  : request.GetTransferServer());
    settings.IsEncryptMetaData(request.IsEncryptMetaData());
    settings.IsEncryptMetaDataV2(request.IsEncryptMetaDataV2());
    ApplyPageTransferSettings(settings, request, request.IsVirtualTransfer());
    settings.SetKeldaECMUploadInfo(request.GetKeldaECMUploadInfo());
    settings.IsHideClientPath(request.IsHideClientPath());
    settings.SetAttachFileSize(request.GetAttachFileSize());
    settings.SetMaxFileCount(request.GetMaxFileCount());
    settings.SetMaxTotalFileSize(request.GetMaxTotalFileSize());
    const bool keyed = ApplyTransferKey(settings, request, request.GetIsCrypt(), request.IsEncryptMetaData());
    ApplyRequestMaps(settings, request);
    return keyed;
}

void CWebpageUploadTransferThread::MakeStringTable()
{
    LoadPageTexts(m_stringTable, m_upload->GetLanguage(), m_upload->GetResource());
}

void CWebpageUploadTransferThread::Entry()
{
    m_batches.ResetCounts();
    SetStatusId(L"transferPreparation", L"", L"");
    if (IsTerminate()) {
        EndRun();
        return;
    }
    m_userPermission = CheckUserPermission();
    if (m_userPermission && HandToTray()) {
        // The tray runs it and reports its end through the dispatcher.
        SetRunning(false);
        return;
    }
    MakeStringTable();
    WriteLog(L"CWebpageUploadTransferThread::Entry start\r\n");
    if (IsTerminate()) {
        EndRun();
        return;
    }
    SetStatusId(L"makeTransferList", L"", L"");
    const std::string transferId = m_upload->GetTransferId();
    if (m_upload->UseDb()) {
        CTransferInfoDBManager::Instance()->CreateUploadFileInfoTable(transferId);
        CTransferInfoDBManager::Instance()->RecordStoreRequester(true, transferId,
                                                                 m_upload->GetRequesterUid());
        CTransferInfoDBManager::Instance()->CreateUploadFileSliceTable(transferId);
        m_sliceFiles.Begin(CTransferInfoDBManager::Instance()->HoldsUploadSliceRows(transferId));
    }
    static const WValue kNoFiles;
    const WValue* files = m_upload->GetFiles();
    const bool listed =
        m_settingsUsable && MakeFileList(files ? *files : kNoFiles, m_upload->IsLastFiles(), true);
    if (!listed) {
        WriteLog(L"CWebpageUploadTransferThread MakeFileList Failed\r\n");
        EndRun();
        return;
    }
    if (m_upload->IsLastFiles() && !m_upload->IsCompress() && m_batches.RefusedCount() > 0 &&
        m_batches.RefusedCount() == m_batches.ListedCount()) {
        // Every file the page named was refused: the server hears of none.
        SetStopRetrying(true);
        TransferError();
        EndRun();
        return;
    }
    // The page's batches are taken only once the request's own files are
    // listed, so they always come after them. A request that is its own
    // last batch ends the thread at once.
    m_batches.StartThread(m_upload->IsLastFiles());
    SetStatusId(L"finishTransferList", L"", L"");
    WriteLog(L"CWebpageUploadTransferThread ExecuteTransferThread Start\r\n");
    ExecuteTransferThread();
    WriteLog(L"CWebpageUploadTransferThread ExecuteTransferThread End\r\n");
    EndRun(true);
}

bool CWebpageUploadTransferThread::HandToTray()
{
    const std::string transferId = m_upload->GetTransferId();
    StartMonitoringSender();
    const bool taken = Dispatcher()->GetTrayControl().TrayTransferStart(
        m_upload->GetTrayUserName(), m_upload->GetTransferInfoType(), transferId,
        m_upload->GetRequestParamse(), m_upload->GetOrigin(), m_upload->GetReferer(),
        m_upload->IsRetryTransfer(), 0, false);
    if (!taken) {
        // No tray took it: the agent runs it itself.
        WriteLog(L"CWebpageUploadTransferThread the tray did not take the transfer\r\n");
        m_userPermission = false;
    }
    return taken;
}

bool CWebpageUploadTransferThread::EngineOwner::Takes(JobOwnerSlot slot) const
{
    switch (slot) {
    case JobOwnerSlot::TransferErrorConfirm:
    case JobOwnerSlot::InsertFileSlicesDB:
    case JobOwnerSlot::InsertFileSliceDB:
    case JobOwnerSlot::InsertSliceRowBatchDB:
    case JobOwnerSlot::StoreNewFileSliceDB:
    case JobOwnerSlot::PushMftInfo:
        return true;
    default:
        return false;
    }
}

void CWebpageUploadTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const bool retry = m_upload->GetRetryTransferCount() > 0;
    m_upload->IsRetryTransfer(retry);
    m_upload->InitTransferTime();
    m_settings->SetTransferStartTime(m_upload->GetFirstTransferTime());
    StartMonitoringSender();
    m_batches.ReopenKeptList(*m_fileList);
    std::shared_ptr<CUploadManagerThread> engine;
    if (m_upload->IsKeldaECM() && m_ecmAdditionQueue)
        engine = std::make_shared<CKeldaECMUploadManagerThread>(
            m_engineOwner, m_settings, m_fileList, m_additionQueue, m_ecmAdditionQueue,
            m_settings->GetSpeedCheckData(), m_stringTable);
    else
        engine =
            std::make_shared<CUploadManagerThread>(m_engineOwner, m_settings, m_fileList, m_additionQueue,
                                                   m_settings->GetSpeedCheckData(), m_stringTable);
    {
        // A batch listed from here on goes to this engine.
        std::lock_guard<std::mutex> lock(m_batches.ListMutex());
        if (!InstallEngine(engine))
            return;
    }
    if (engine->Run(retry, false))
        engine->join();
}

bool CWebpageUploadTransferThread::TransferStart()
{
    SetTransferState(WEBPAGE_TRANSFER_TRANSFERRING);
    if (m_upload->UseDb() && !m_upload->IsMassFileTransfer())
        RecordPageDomain(*m_upload, m_upload->GetFiles(), L"null");
    return true;
}

void CWebpageUploadTransferThread::FileTransferCompleted(std::shared_ptr<CFileInfo> file)
{
    if (!file)
        return;
    const std::wstring path = file->GetFilePath();
    auto upload = std::dynamic_pointer_cast<CUploadFileInfo>(file);
    if (!m_upload->GetLastFolderMonitoringUrl().empty()) {
        std::wstring folder = upload ? upload->GetRootFolderName() : L"";
        if (folder.empty()) {
            const std::size_t slash = path.find_last_of(L'/');
            folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
        }
        CTransferInfoDBManager::Instance()->InsertLastFolderInfo(
            m_upload->GetTransferId(), path, file->GetFileName(), file->GetFileSize(), folder,
            m_upload->GetLastFolderMonitoringUrl());
    }
    if (upload && upload->IsRemove())
        RemoveTemporaryFile(path);
    if (m_upload->UseDb() && !m_upload->IsMassFileTransfer() &&
        !m_sliceFiles.TakeRemovedAtCompletion(file->GetUniqueId()) && m_sliceRemovals.Write(file))
        m_sliceFiles.RemovedForGood(file->GetUniqueId());
    // Its entry of the end result, as the walk over its stored row would
    // write it once the run completes (a removed copy has no time to read
    // then either).
    KeepEndEntry(file);
}

// ---- stores ----

bool CWebpageUploadTransferThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return true;
    return m_runningRows.Write(file);
}

void CWebpageUploadTransferThread::StoreCompletedFileDB(std::shared_ptr<CFileInfo> file,
                                                        CTransferManagerBaseThread::StoredStep then)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer() || !file) {
        then(true);
        return;
    }
    m_completedRows.WriteThen(file, std::move(then));
}

void CWebpageUploadTransferThread::StoreNewFileSliceDB(std::shared_ptr<CFileInfo> file,
                                                       std::shared_ptr<CFileSlice> slice,
                                                       CTransferManagerBaseThread::StoredStep then)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer()) {
        then(true);
        return;
    }
    if (file)
        m_sliceFiles.Writing(file->GetUniqueId());
    m_sliceBatchRows.WriteThen({file, slice}, std::move(then));
}

bool CWebpageUploadTransferThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return true;
    // A file without slices (registered anew) only has its rows removed,
    // which counts as stored, as the store's own write of all its slices.
    // A file that has none (this job wrote none and the store held none
    // when it began) has nothing to remove.
    const auto transfer = std::dynamic_pointer_cast<CTransferFileInfo>(file);
    if (transfer && transfer->GetFileSliceCount() == 0) {
        if (m_sliceFiles.MayHoldRows(file->GetUniqueId()))
            m_sliceRemovals.Write(file);
        return true;
    }
    if (file)
        m_sliceFiles.Writing(file->GetUniqueId());
    return CTransferInfoDBManager::Instance()->InsertUploadFileSlices(m_upload->GetTransferId(), file);
}

bool CWebpageUploadTransferThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file,
                                                     std::shared_ptr<CFileSlice> slice)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return true;
    if (file)
        m_sliceFiles.Writing(file->GetUniqueId());
    return m_sliceRows.Write({file, slice});
}

bool CWebpageUploadTransferThread::InsertSliceRowBatchDB(
    const CTransferManagerBaseThread::SliceRowBatch& batch)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return true;
    for (const auto& entry : batch) {
        if (entry.first)
            m_sliceFiles.Writing(entry.first->GetUniqueId());
    }
    // A batch of one is what several sessions write at once: grouped.
    if (batch.size() == 1)
        return m_sliceBatchRows.Write(batch.front());
    return CTransferInfoDBManager::Instance()->InsertUploadSliceBatch(m_upload->GetTransferId(), m_insertId,
                                                                      batch);
}

std::shared_ptr<CFileSlice> CWebpageUploadTransferThread::LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                                            std::uint64_t offset)
{
    if (!m_upload->UseDb() || m_upload->IsMassFileTransfer())
        return nullptr;
    return CTransferInfoDBManager::Instance()->LoadUploadFileSlice(m_upload->GetTransferId(), file, offset);
}

bool CWebpageUploadTransferThread::LoadFromFileInfo(std::shared_ptr<CFileInfo> file)
{
    if (!m_settings)
        return false;
    m_keptEntries.Listed(file->GetUniqueId());
    if (m_settings->GetResume() && m_upload->UseDb() && !m_upload->IsMassFileTransfer()) {
        // Rows of earlier entries are read as written.
        m_listedRows.Flush(true);
        std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
        if (db->LoadUploadFileInfo(m_upload->GetTransferId(), file) ||
            (m_storedFiles.Adopt(*file) && db->LoadUploadFileInfo(m_upload->GetTransferId(), file))) {
            m_keptEntries.ListedOutOfOrder();
            // The row an earlier job stored is this job's from now on, so
            // that its end lists the file, done before or not.
            db->TakeUploadFileIntoRun(m_upload->GetTransferId(), m_insertId, file);
            return true;
        }
    }
    m_listedRows.Store(file);
    return false;
}

void CWebpageUploadTransferThread::RemoveResumeDb()
{
    if (m_upload->UseDb())
        RemovePageDomain(*m_upload);
    std::lock_guard<std::mutex> lock(m_removeMutex);
    m_removeStoresAtErase = true;
}

void CWebpageUploadTransferThread::HandshakeCompleted()
{
    {
        std::lock_guard<std::mutex> lock(m_removeMutex);
        if (!m_removeStoresAtErase)
            return;
        m_removeStoresAtErase = false;
    }
    if (!m_upload->UseDb())
        return;
    const std::string transferId = m_upload->GetTransferId();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteUploadFileInfoFile(transferId);
    db->DeleteUploadFileSliceFile(transferId);
}

void CWebpageUploadTransferThread::CloseRunStores()
{
    if (!m_upload->UseDb())
        return;
    const std::string transferId = m_upload->GetTransferId();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseUploadFileInfoTable(transferId);
    db->CloseUploadFileSliceTable(transferId);
}

// ---- state reply ----

std::uint64_t CWebpageUploadTransferThread::ReplySpeed(CTransferManagerBaseThread& engine,
                                                       std::uint64_t transferred)
{
    std::uint64_t speed = m_upload->IsSpeedCheck()
                              ? engine.GetTransferSpeed()
                              : engine.GetTransferSpeed(transferred, m_upload->IsVirtualTransfer(), 0);
    std::lock_guard<std::mutex> lock(m_speedMutex);
    // A paused upload moves nothing: its graph drops at once.
    if (m_upload->UseSmoothGraph() && !engine.IsPause())
        speed = SmoothGraphSpeed(m_lastSpeed, speed);
    m_lastSpeed = speed;
    return speed;
}

void CWebpageUploadTransferThread::AddListProgress(WValue& reply, WAllocator& allocator,
                                                   const std::wstring& resourceId)
{
    CPageJobPage::AddListProgress(reply, allocator, resourceId, m_batches.ListedCount(),
                                  m_batches.RequestedCount());
}
