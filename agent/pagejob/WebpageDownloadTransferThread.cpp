#include "agent/pagejob/WebpageDownloadTransferThread.h"

#include "agent/commandjob/CommandJobBase.h"
#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/pagejob/PageJobSettings.h"
#include "common/constants/ConfigNames.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/download/DownloadManagerThread.h"
#include "engine/ecm/KeldaECMDownloadManagerThread.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/FileSlice.h"
#include "engine/pagejob/PageJobSupport.h"
#include "engine/records/WebpageDownloadTransferInfo.h"

#include <boost/thread/thread.hpp>

CWebpageDownloadTransferThread::CWebpageDownloadTransferThread(
    std::shared_ptr<CWebpageDownloadTransferInfo> request, CActivateTransferManagerThread* dispatcher,
    std::shared_ptr<CMonitoringOutbox> monitoring)
    : CPageJobThread(request, dispatcher, request->GetBrowserCheckTime(), std::move(monitoring)),
      m_download(std::move(request)), m_insertId(m_download->GetTransferId()),
      m_storedFiles(m_download->GetTransferId(), false),
      m_listedRows(
          [this](const std::vector<std::shared_ptr<CFileInfo>>& files) {
              if (!m_download->UseDb() || m_download->IsMassFileTransfer())
                  return true;
              return CTransferInfoDBManager::Instance()->InsertDownloadFileInfos(m_download->GetTransferId(),
                                                                                 m_insertId, files);
          },
          [this](const std::shared_ptr<CFileInfo>& file) { return InsertFileInfoDB(file); })
{
    m_settings = LoadAgentSettings();
}

CWebpageDownloadTransferThread::~CWebpageDownloadTransferThread()
{
    join();
}

std::wstring CWebpageDownloadTransferThread::ControlId() const
{
    return m_download->GetControlID();
}

void CWebpageDownloadTransferThread::PushTerminateSelf()
{
    Dispatcher()->PushTerminateWebpageDownload(m_download);
}

void CWebpageDownloadTransferThread::Init()
{
    m_settingsUsable = MakePropertyData();
    m_keptEntries.ClearKept();
    CPageJobThread::Init();
    {
        std::lock_guard<std::mutex> lock(m_duplicateMutex);
        m_isAllCheck = false;
        m_duplicationType = -1;
    }
    std::lock_guard<std::mutex> lock(m_askMutex);
    m_askStopped = false;
}

void CWebpageDownloadTransferThread::StopWaits()
{
    std::lock_guard<std::mutex> lock(m_askMutex);
    m_askStopped = true;
    m_askCondition.notify_all();
}

bool CWebpageDownloadTransferThread::MakePropertyData()
{
    if (!m_settings)
        m_settings = LoadAgentSettings();
    CPropertyDataBase& settings = *m_settings;
    const CWebpageDownloadTransferInfo& request = *m_download;
    ApplyRequestSlicing(settings, request, false);
    CopyRequestSettings(settings, request);
    settings.IsDownloadIntegrity(request.IsDownloadIntegrity());
    settings.IsDownloadIntegrityFile(request.IsDownloadIntegrityFile());
    settings.IsDownloadAction(request.IsDownloadAction());
    ApplyPageTransferSettings(settings, request, request.IsVirtualTransfer());
    settings.SetServerInfoUrl(request.GetServerInfoUrl());
    if (request.IsStream())
        settings.SetDownloadType("stream");
    const bool keyed = ApplyTransferKey(settings, request, request.GetIsCrypt(), false);
    ApplyRequestMaps(settings, request);
    return keyed;
}

void CWebpageDownloadTransferThread::MakeStringTable()
{
    LoadPageTexts(m_stringTable, m_download->GetLanguage(), m_download->GetResource());
}

void CWebpageDownloadTransferThread::Entry()
{
    SetStatusId(L"transferPreparation", L"", L"");
    if (IsTerminate()) {
        EndRun();
        return;
    }
    MakeStringTable();
    WriteLog(L"CWebpageDownloadTransferThread::Entry start\r\n");
    if (IsTerminate()) {
        EndRun();
        return;
    }
    const std::string transferId = m_download->GetTransferId();
    if (m_download->UseDb()) {
        CTransferInfoDBManager::Instance()->CreateDownloadFileInfoTable(transferId);
        CTransferInfoDBManager::Instance()->RecordStoreRequester(false, transferId,
                                                                 m_download->GetRequesterUid());
        CTransferInfoDBManager::Instance()->CreateDownloadFileSliceTable(transferId);
    }
    SetStatusId(L"makeTransferList", L"", L"");
    if (!m_settingsUsable || !MakeFileList()) {
        WriteLog(L"CWebpageDownloadTransferThread MakeFileList Failed\r\n");
        EndRun();
        return;
    }
    SetStatusId(L"finishTransferList", L"", L"");
    WriteLog(L"CWebpageDownloadTransferThread CWebpageDownloadTransferThread Start\r\n");
    ExecuteTransferThread();
    WriteLog(L"CWebpageDownloadTransferThread CWebpageDownloadTransferThread End\r\n");
    EndRun(true);
}

void CWebpageDownloadTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    m_download->InitTransferTime();
    m_settings->SetTransferStartTime(m_download->GetFirstTransferTime());
    StartMonitoringSender();
    if (m_download->UseDb()) {
        bool allCheck = false;
        int type = -1;
        CTransferInfoDBManager::Instance()->GetDuplicationInfo(m_download->GetTransferId(), allCheck, type);
        std::lock_guard<std::mutex> lock(m_duplicateMutex);
        m_isAllCheck = allCheck;
        m_duplicationType = type;
    }
    m_engineOwner.heldNames.emplace(m_download->GetTransferId(), m_settings->GetFileUser());
    std::shared_ptr<CDownloadManagerThread> engine;
    if (m_download->IsKeldaECM())
        engine = std::make_shared<CKeldaECMDownloadManagerThread>(
            m_engineOwner, m_settings, m_fileList, m_additionQueue, m_settings->GetSpeedCheckData(),
            m_stringTable);
    else
        engine =
            std::make_shared<CDownloadManagerThread>(m_engineOwner, m_settings, m_fileList, m_additionQueue,
                                                     m_settings->GetSpeedCheckData(), m_stringTable);
    if (!InstallEngine(engine))
        return;
    if (engine->Run(m_settings->GetResume(), false))
        engine->join();
}

bool CWebpageDownloadTransferThread::EngineOwner::Takes(JobOwnerSlot slot) const
{
    switch (slot) {
    case JobOwnerSlot::FilesTransferCompleted:
    case JobOwnerSlot::TransferErrorConfirm:
    case JobOwnerSlot::InsertFileSlicesDB:
    case JobOwnerSlot::InsertFileSliceDB:
    case JobOwnerSlot::InsertSliceRowBatchDB:
    case JobOwnerSlot::InsertFileRowBatchDB:
    case JobOwnerSlot::PushMftInfo:
        return true;
    default:
        return false;
    }
}

void CWebpageDownloadTransferThread::EngineOwner::FinalNameHeld(const std::shared_ptr<CFileInfo>& file,
                                                                bool made, std::uint64_t device,
                                                                std::uint64_t inode)
{
    if (heldNames)
        heldNames->Record(file, made, device, inode);
}

bool CWebpageDownloadTransferThread::TransferStart()
{
    SetTransferState(WEBPAGE_TRANSFER_TRANSFERRING);
    if (m_download->UseDb())
        RecordDomain(L"null");
    return true;
}

// ---- stores ----

bool CWebpageDownloadTransferThread::InsertFileInfoDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_download->UseDb() || m_download->IsMassFileTransfer())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadFileInfo(m_download->GetTransferId(), m_insertId,
                                                                      file);
}

bool CWebpageDownloadTransferThread::InsertFileSlicesDB(std::shared_ptr<CFileInfo> file)
{
    if (!m_download->UseDb() || m_download->IsMassFileTransfer())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadFileSlices(m_download->GetTransferId(), file);
}

bool CWebpageDownloadTransferThread::InsertFileSliceDB(std::shared_ptr<CFileInfo> file,
                                                       std::shared_ptr<CFileSlice> slice)
{
    if (!m_download->UseDb() || m_download->IsMassFileTransfer())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadFileSlice(m_download->GetTransferId(), file,
                                                                       slice);
}

bool CWebpageDownloadTransferThread::InsertSliceRowBatchDB(
    const CTransferManagerBaseThread::SliceRowBatch& batch)
{
    if (!m_download->UseDb() || m_download->IsMassFileTransfer())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadSliceBatch(m_download->GetTransferId(),
                                                                        m_insertId, batch);
}

bool CWebpageDownloadTransferThread::InsertFileRowBatchDB(
    const std::vector<std::shared_ptr<CFileInfo>>& files)
{
    if (!m_download->UseDb() || m_download->IsMassFileTransfer())
        return true;
    return CTransferInfoDBManager::Instance()->InsertDownloadFileInfos(m_download->GetTransferId(),
                                                                       m_insertId, files);
}

std::shared_ptr<CFileSlice> CWebpageDownloadTransferThread::LoadFromFileSlice(std::shared_ptr<CFileInfo> file,
                                                                              std::uint64_t offset)
{
    if (!m_download->UseDb() || m_download->IsMassFileTransfer())
        return nullptr;
    return CTransferInfoDBManager::Instance()->LoadDownloadFileSlice(m_download->GetTransferId(), file,
                                                                     offset);
}

void CWebpageDownloadTransferThread::RemoveResumeDb()
{
    if (m_download->UseDb())
        RemovePageDomain(*m_download);
    std::lock_guard<std::mutex> lock(m_removeMutex);
    m_removeStoresAtErase = true;
}

void CWebpageDownloadTransferThread::HandshakeCompleted()
{
    {
        std::lock_guard<std::mutex> lock(m_removeMutex);
        if (!m_removeStoresAtErase)
            return;
        m_removeStoresAtErase = false;
    }
    if (!m_download->UseDb())
        return;
    const std::string transferId = m_download->GetTransferId();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->DeleteDownloadFileInfoFile(transferId);
    db->DeleteDownloadFileSliceFile(transferId);
    db->RemoveTransferInfo(transferId);
}

void CWebpageDownloadTransferThread::CloseRunStores()
{
    if (!m_download->UseDb())
        return;
    const std::string transferId = m_download->GetTransferId();
    std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseDownloadFileInfoTable(transferId);
    db->CloseDownloadFileSliceTable(transferId);
}

// ---- state reply ----

std::uint64_t CWebpageDownloadTransferThread::ReplySpeed(CTransferManagerBaseThread& engine,
                                                         std::uint64_t transferred)
{
    if (m_download->IsSpeedCheck())
        return engine.GetTransferSpeed();
    std::uint64_t reference = 0;
    const std::wstring url = FirstFileUrl();
    if (!url.empty())
        reference = CTolvagentConfig::Instance()->GetSpeedCheckValue(url);
    return engine.GetTransferSpeed(transferred, m_download->IsVirtualTransfer(), reference);
}

void CWebpageDownloadTransferThread::AfterStateReply(eWebpageTransferState state)
{
    if (state == WEBPAGE_TRANSFER_COMPLETE || state == WEBPAGE_TRANSFER_CANCEL)
        CTolvagentConfig::Instance()->EraseSpeedCheckValue(FirstFileUrl());
}
