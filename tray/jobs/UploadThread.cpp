#include "tray/jobs/UploadThread.h"

#include "common/constants/ConfigNames.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "common/util/Utility.h"
#include "engine/commandjob/CommandJobSettings.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/TransferInfo.h"
#include "engine/relay/RelayFileList.h"
#include "engine/relay/RelayFileListManagerThread.h"
#include "tray/jobs/TrayJobServices.h"
#include "tray/transfer/TransferManager.h"
#include "tray/transfer/TransferResultDelivery.h"

namespace {

UploadJobRules TrayUploadRules()
{
    UploadJobRules rules{TrayJobRunRules()};
    rules.listUnreadableElements = rules.watchForTray = rules.lastFolderWatchDespiteFailedCopy = true;
    return rules;
}

} // namespace

TransferJobRules TrayJobRunRules()
{
    TransferJobRules rules;
    rules.forgetEngineAtStart = rules.threadHoldsJob = rules.settingsOnJobThread = true;
    return rules;
}

CUploadThread::CUploadThread(std::shared_ptr<CTransferInfo> request, std::wstring agentPath,
                             std::wstring sqlitePath)
    : TransferJobOf(std::move(request), CreateUUIDString(), TrayJobServices(), TrayUploadRules()),
      m_agentPath(std::move(agentPath)), m_sqlitePath(std::move(sqlitePath))
{
}

std::shared_ptr<CTransferBaseInfo> CUploadThread::GetTransferInfo()
{
    return m_request;
}

void CUploadThread::SendEraseTransferThreadEvent()
{
    if (std::shared_ptr<CTransferManager> manager = CTransferManager::Instance())
        manager->PushEraseTransfer(m_request);
}

void CUploadThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = std::make_shared<CPropertyDataBase>();
    // A missing file leaves the values in force.
    m_propertyData->LoadFromFile(AppendPathToString(m_agentPath, std::string(PROPERTYDATA_FILE_NAME)));
    JobSettingRules rules;
    rules.storeFolder = m_sqlitePath;
    MergeUploadRequest(*m_propertyData, *m_request, rules);
}

void CUploadThread::DeliverResult(eJobResult result)
{
    const eTransferInfoType type = m_request->GetTransferInfoType();
    const std::string transferId = m_request->GetTransferId();
    CTransferResultDelivery delivery;
    switch (result) {
    case eJobResult::Start:
        delivery.StartInfoDelivery(type, transferId);
        break;
    case eJobResult::Pause:
        delivery.PauseInfoDelivery(type, transferId);
        break;
    case eJobResult::Completed:
        delivery.CompletedInfoDelivery(type, transferId, L"");
        break;
    case eJobResult::Error:
        delivery.ErrorInfoDelivery(type, transferId, L"");
        break;
    }
}

void CUploadThread::EndRelaySlices(bool)
{
    if (m_request->IsNewRelayTransfer())
        CTransferInfoDBManager::Instance()->CloseSendRelayFileSliceTable(m_request->GetTransferId());
}

void CUploadThread::KeepStartNotice(const std::wstring& text)
{
    // Kept and handed to the relay notice sender, which sends it again later.
    auto notice =
        std::make_shared<CRelayFileList>(m_request->GetTransferId(), m_request->GetFileListUrl(), text, 0);
    notice->SetFirstTransferTime(CTolvClock::LocalNow());
    if (!CTransferInfoDBManager::Instance()->InsertRelayFileList(notice))
        return;
    if (std::shared_ptr<CRelayFileListManagerThread> notices = CRelayFileListManagerThread::Instance())
        notices->Push(notice);
}

void CUploadThread::KeepFileList(const std::wstring& text)
{
    CTransferInfoDBManager::Instance()->InsertRelayFileList(m_request->GetTransferId(),
                                                            m_request->GetFileListUrl(), text);
}

void CUploadThread::ForgetRowsAtCancel()
{
    // The rows go; their stores stay until the job does.
    if (!IsTerminateByCommand() || !m_request->UseDb())
        return;
    const std::string transferId = m_request->GetTransferId();
    const std::shared_ptr<CTransferInfoDBManager> db = CTransferInfoDBManager::Instance();
    db->DeleteVirtualFileInfoFile(transferId);
    db->RemoveUploadFileSlice(transferId);
    db->RemoveUploadFileInfo(transferId);
    db->RemoveTransferInfo(transferId);
}
