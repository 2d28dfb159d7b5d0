#include "engine/ecm/KeldaECMUploadScheduleThread.h"

#include "common/log/TolvLog.h"
#include "common/settings/KeldaECMUploadInfo.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/Utility.h"
#include "engine/filemodel/UploadFileInfo.h"
#include "engine/job/TransferManagerBaseThread.h"
#include "engine/upload/UploadManagerThread.h"

CKeldaECMUploadScheduleThread::~CKeldaECMUploadScheduleThread() = default;

void CKeldaECMUploadScheduleThread::SetSliceSize(const std::shared_ptr<CTransferFileInfo>& file)
{
    file->SetSliceSize(static_cast<std::int64_t>(file->GetFileSize()));
}

bool CKeldaECMUploadScheduleThread::SendGetFileInfo(const std::shared_ptr<CTolvCURL>&,
                                                    const std::shared_ptr<CUploadFileInfo>& file,
                                                    std::wstring&, CTransferError&, bool&)
{
    const CPropertyDataBase& settings = *m_propertyData;
    file->SetStartTransferTime(CTolvClock::SteadyNow());
    std::wstring folder = settings.GetRootPath();
    if (!folder.empty() && folder.back() == L'/')
        folder.pop_back();
    folder = AppendPath(AppendPath(folder, settings.GetSubDir()), file->GetFolderName());
    // Every document carries its own file's name as its title (the sender
    // reads it from the file); the options keep the last one prepared.
    settings.GetKeldaECMUploadInfo()->SetDocTitle(file->GetFileName());
    const std::wstring newName = file->GetNewFileName();
    const std::wstring serverName = newName.empty() ? file->GetFileName() : newName;
    file->SetNewFileName(serverName);
    file->SetServerFilePath(AppendPath(folder, serverName));
    const std::wstring host = settings.GetServerHost();
    const std::wstring id = settings.GetServerId();
    const std::wstring group = settings.GetServerGroupId();
    if (!host.empty() || !id.empty() || !group.empty())
        m_manager->PushMFTServerInfo(file, host, id, group, std::wstring(), std::wstring(), true);
    else
        m_manager->PushMFTServerInfo(file, std::wstring(), std::wstring(), std::wstring(), std::wstring(),
                                     std::wstring(), true);
    return true;
}

bool CKeldaECMUploadScheduleThread::LoadResumeFile(const std::shared_ptr<CTransferFileInfo>& file,
                                                   const std::wstring&)
{
    if (file->IsNewTransfer()) {
        DebitJob(file->GetTransferBytes());
        file->ClearFileSlice();
        m_manager->CallbackInsertFileSlicesDB(file);
        return false;
    }
    if (m_propertyData->GetDuplicationFile() == DUPLICATION_FILE_RELAY) {
        CreditJob(file->GetTransferBytes());
        return true;
    }
    return false;
}

bool CKeldaECMUploadScheduleThread::SendAttachFileCompleted(const std::shared_ptr<CTolvCURL>&,
                                                            const std::shared_ptr<CUploadFileInfo>& file,
                                                            CTransferError&, bool&)
{
    m_manager->WriteLogLine(LOG_LEVEL_BASIC, L"attachFileCompleted\t" + file->GetFilePath() + L"\t" +
                                                 std::to_wstring(file->GetFileSize()));
    auto* upload = dynamic_cast<CUploadManagerThread*>(m_manager);
    if (upload)
        upload->IncSendingAttachFileCompleted();
    if (m_manager->GetTransferringThreadCount() < 1 &&
        m_manager->GetTransferTotalBytes() == m_manager->GetTotalBytes())
        m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_TRANSFER_COMPLETED);
    else if (m_manager->GetTransferringThreadCount() < 1 && m_manager->GetRunningTransferThreadCount() == 1)
        m_manager->CallbackTransferStatusId(TRANSFER_STATUS_ID_WAITING_SERVER);
    if (upload)
        upload->DecSendingAttachFileCompleted();
    file->SetTotalTransferTime(CTolvClock::SteadySince(file->GetStartTransferTime()));
    file->SetTransferCompleted(true);
    m_manager->CallbackInsertFileInfoDB(file);
    m_manager->PushTransferCompletedId(file->GetUniqueId());
    m_manager->CallbackFileTransferCompleted(file);
    m_manager->PostTransferCompleted(true);
    return true;
}
