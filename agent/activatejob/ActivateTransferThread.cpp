#include "agent/activatejob/ActivateTransferThread.h"

#include "engine/config/TolvagentConfig.h"
#include "common/constants/ConfigNames.h"
#include "common/log/TolvLog.h"
#include "common/settings/PropertyDataBase.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/http/TransferError.h"
#include "engine/job/MFTTransferInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/filemodel/MergeUploadFileInfo.h"
#include "engine/merge/MergeUploadManagerThread.h"
#include "engine/upload/UploadManagerThread.h"

#include <boost/date_time/posix_time/posix_time.hpp>


CActivateTransferThread::CActivateTransferThread(std::shared_ptr<CTransferInfo> request,
                                                 CommandJobEnvironment environment)
    : CCommandJobBase(std::move(request), std::move(environment))
{
}

CActivateTransferThread::~CActivateTransferThread()
{
    const std::string transferId = m_request->GetTransferId();
    m_environment.monitoring->CanTerminateMftTransferThread(transferId);
    if (std::shared_ptr<CTransferManagerBaseThread> engine = GetEngine()) {
        if (IsRunning())
            engine->Terminate(false);
    }
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CloseUploadFileInfoTable(transferId);
    db->CloseUploadFileSliceTable(transferId);
    db->DeleteVirtualFileInfoFile(transferId);
    const std::string scheduleId = m_request->GetScheduleId();
    if (!m_environment.schedules->ExistRealTimeThread(scheduleId))
        m_environment.schedules->CloseFileTable(scheduleId);
}

void CActivateTransferThread::PushTermainteEvent()
{
    m_environment.dispatcher->PushTerminateUpload(m_request, m_terminateByCommand.load(), false);
}

void CActivateTransferThread::TrayTransferCompleted()
{
    const std::string transferId = m_request->GetTransferId();
    if (m_environment.relay->FinishRelayFileSlice(transferId))
        m_environment.relay->PushRelaySliceSender(transferId, m_request->GetFileListUrl(), true);
}

// ---- the run ----

void CActivateTransferThread::Init()
{
    CCommandJobBase::Init();
    m_archive.Reset();
}

void CActivateTransferThread::OpenStores()
{
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->CreateUploadFileInfoTable(transferId);
    db->CreateUploadFileSliceTable(transferId);
    if (!m_request->GetScheduleId().empty())
        m_environment.schedules->CreateFileTable(m_request->GetScheduleId());
    if (m_request->IsNewRelayTransfer())
        db->CreateSendRelayFileSliceTable(transferId);
    if (!m_request->GetLastFolderMonitoringUrl().empty())
        db->CreateLastFolderTable(transferId);
}

bool CActivateTransferThread::BuildFileList()
{
    static const WValue kNoFiles;
    const WValue* files = m_request->GetFiles();
    if (!MakeFileList(files ? *files : kNoFiles, true))
        return false;
    // The packing has finished with the per-entry lists.
    m_archive.Reset();
    return true;
}

void CActivateTransferThread::ExecuteTransferThread()
{
    if (IsTerminate())
        return;
    const std::string transferId = m_request->GetTransferId();
    m_request->IsSentFileInfoList(m_request->UseDb() ? CTransferInfoDBManager::Instance()->IsSentFileInfoList(transferId)
                                                     : false);
    bool retry = false;
    if (!PrepareEngineRun(retry))
        return;
    std::shared_ptr<CUploadManagerThread> engine;
    if (m_request->IsMergeTransfer()) {
        // One merge record stands for the whole transfer, named after its id.
        auto record = std::make_shared<CMergeUploadFileInfo>();
        record->SetURL(m_request->GetTransferServer());
        record->SetUniqueId(transferId);
        record->SetUniqueFileName(transferId);
        record->SetFilePath(Utf8ToWide(transferId));
        record->SetFileName(Utf8ToWide(transferId));
        record->IsSliceTransfer(m_request->IsSliceTransfer());
        engine = std::make_shared<CMergeUploadManagerThread>(record, m_settings, m_fileInfoList,
                                                             m_additionFileInfoQueue, m_settings->GetSpeedCheckData(),
                                                             std::make_shared<CStringTable>());
    } else {
        engine = std::make_shared<CUploadManagerThread>(m_settings, m_fileInfoList, m_additionFileInfoQueue,
                                                        m_settings->GetSpeedCheckData(),
                                                        std::make_shared<CStringTable>());
    }
    InstallCommonCallbacks(*engine);
    engine->SetTransferStatusCallback([this](CTransferStatus* status) { TransferStatus(status); });
    engine->SetInsertCompletedFileSliceDBCallback(
        [this](std::shared_ptr<CFileInfo> file, std::shared_ptr<CFileSlice> slice) {
            return InsertSendRelayFileSliceDB(file, slice);
        });
    engine->SetStartRelayDownloadCallback([this] { SendStartRelayDownload(); });
    RunEngine(engine, retry);
}

// ---- transfer settings ----

void CActivateTransferThread::MergeTransferSizes()
{
    if (m_request->GetSliceSize() > 0)
        m_settings->SetUploadSliceSize(m_request->GetSliceSize());
    if (m_request->GetSessionCount() > 0)
        m_settings->SetUploadSessionCount(m_request->GetSessionCount());
}

void CActivateTransferThread::MergeOwnSettings()
{
    CPropertyDataBase& settings = *m_settings;
    const CTransferInfo& request = *m_request;
    // The verify-key exchange is for requests that are not slice transfers.
    settings.IsVerifyKey(!request.IsSliceTransfer());
    settings.SetVerifyKey(CTolvagentConfig::Instance()->GetVerifyKey());

    std::wstring savePath = request.GetSavePath();
    std::wstring subDir = request.GetDataSubDir();
    if (subDir.empty()) {
        if (request.GetTargetSubMode() == L"datefolder")
            subDir = LocalDateFolder(L"");
        else if (request.GetTargetSubMode() == L"date")
            subDir = LocalDateFolder(request.GetInputDir());
    }
    if (!subDir.empty()) {
        savePath = AppendPath(savePath, subDir);
        // Every later run, and the stored request, keeps this folder.
        m_request->SetDataSubDir(subDir);
    }
    settings.SetRootPath(request.GetRootPath());
    if (!request.IsSliceTransfer())
        settings.SetSubDir(savePath);
    settings.SetDuplicationFile(request.GetDuplicationFile());
    settings.IsEncryptMetaData(request.IsEncryptMetaData());
    settings.SetServerInfoUrl(!request.GetServerInfoUrl().empty() ? request.GetServerInfoUrl()
                                                                  : request.GetTransferServer());
    settings.SetAttachFileSize(request.GetAttachFileSize());
    settings.IsEncryptMetaDataV2(true);
    settings.IsCancelModifiedUploadFile(request.IsCancelModifiedUploadFile());
    settings.UseOneDuplicationFileMutex(true);
    settings.SetMaxFileCount(request.GetMaxFileCount());
    settings.SetMaxTotalFileSize(request.GetMaxTotalFileSize());
}
