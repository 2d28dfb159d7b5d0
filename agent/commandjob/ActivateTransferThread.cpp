#include "agent/commandjob/ActivateTransferThread.h"

#include "common/settings/PropertyDataBase.h"
#include "common/util/Clock.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/jobreport/JobCallbackProtocol.h"
#include "engine/jobreport/UploadJobDocuments.h"
#include "engine/records/TransferInfo.h"

namespace {

UploadJobRules AgentUploadRules()
{
    UploadJobRules rules{AgentJobRunRules()};
    rules.relistStoppedListing = rules.startNoticeOnlyForOldRelays = true;
    rules.relayFailureStep = L"SendDownloadFileList";
    return rules;
}

} // namespace

CActivateTransferThread::CActivateTransferThread(std::shared_ptr<CTransferInfo> request,
                                                 CommandJobEnvironment environment)
    : CCommandJobBase(std::move(request), std::move(environment), AgentUploadRules())
{
}

CActivateTransferThread::~CActivateTransferThread()
{
    m_environment.monitoring->CanTerminateMftTransferThread(m_request->GetTransferId());
}

void CActivateTransferThread::MakePropertyData()
{
    if (!m_propertyData)
        m_propertyData = LoadedCommandJobSettings();
    JobSettingRules rules = AgentJobSettingRules();
    rules.oneDuplicateNameLock = true;
    MergeUploadRequest(*m_propertyData, *m_request, rules);
}

void CActivateTransferThread::SendTermainteEvent()
{
    m_environment.dispatcher->PushTerminateUpload(m_request, IsTerminateByCommand(), false);
}

void CActivateTransferThread::StartRelaySlices()
{
    const std::string transferId = m_request->GetTransferId();
    if (m_environment.relay->InsertRelayFileSlice(transferId, m_request->GetFileListUrl()))
        m_environment.relay->PushRelaySliceSender(transferId, m_request->GetFileListUrl(), false);
}

void CActivateTransferThread::EndRelaySlices(bool completed)
{
    const std::string transferId = m_request->GetTransferId();
    if (completed && m_environment.relay->FinishRelayFileSlice(transferId))
        m_environment.relay->PushRelaySliceSender(transferId, m_request->GetFileListUrl(), true);
}

void CActivateTransferThread::KeepPendingNotice(const std::wstring& text)
{
    const std::string transferId = m_request->GetTransferId();
    const std::wstring url = m_request->GetFileListUrl();
    if (CTransferInfoDBManager::Instance()->InsertRelayFileList(transferId, url, text))
        m_environment.relay->PushPendingNotice(transferId, url, text,
                                               RelayNoticeTimeText(CTolvClock::LocalNow()));
}

void CActivateTransferThread::ForgetRowsAtCancel()
{
    if (IsTerminateByCommand())
        RemoveTransferInfoDB();
    Rows().Close();
}
