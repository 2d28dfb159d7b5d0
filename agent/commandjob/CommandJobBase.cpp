#include "agent/commandjob/CommandJobBase.h"

#include "agent/dispatcher/DispatcherServices.h"
#include "common/settings/PropertyDataBase.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

std::shared_ptr<CPropertyDataBase> LoadedCommandJobSettings()
{
    auto settings = std::make_shared<CPropertyDataBase>();
    // A missing or unreadable file leaves the defaults.
    settings->LoadFromFile(CTolvagentConfig::Instance()->GetPropertyDataPath());
    return settings;
}

JobSettingRules AgentJobSettingRules()
{
    JobSettingRules rules;
    rules.storeFolder = Utf8ToWide(CTolvagentConfig::Instance()->GetSqliteDbPath());
    rules.actAsRequester = true;
    return rules;
}

void CopyRequestSettings(CPropertyDataBase& settings, const CTransferInfo& request)
{
    CopyRequestSettings(settings, request, AgentJobSettingRules());
}

TransferJobRules AgentJobRunRules()
{
    TransferJobRules rules;
    rules.pausedByStopRequest = rules.idleCancelWithoutEngine = rules.monitoringOnlyWithServer = true;
    return rules;
}

template <class Core>
template <class Request, class Rules>
CCommandJobBase<Core>::CCommandJobBase(std::shared_ptr<Request> request, CommandJobEnvironment environment,
                                       Rules rules)
    : TransferJobOf<CCommandTransferJob, Core>(std::move(request), CreateUUIDString(),
                                               ServicesOf(environment), rules),
      m_environment(std::move(environment))
{
    // The core has checked the services; the factory makes no job without
    // the rest, so only a job made by hand reports here.
    AgentNeighboursComplete(m_environment, "command job " + this->m_request->GetTransferId());
    this->m_propertyData = LoadedCommandJobSettings();
}

template <class Core> std::int64_t CCommandJobBase<Core>::RequesterUid() const
{
    return this->m_request->GetRequesterUid();
}

template <class Core> void CCommandJobBase<Core>::PushRetryTransferEvent()
{
    m_environment.retryScheduler->Push(this->m_request);
}

template <class Core> void CCommandJobBase<Core>::SendEraseTransferThreadEvent()
{
    m_environment.dispatcher->PushErase(this->m_request);
}

template <class Core> void CCommandJobBase<Core>::NotExistTray()
{
    m_transferError = true;
    SendEraseTransferThreadEvent();
}

template <class Core> void CCommandJobBase<Core>::Init()
{
    Core::Init();
    m_transferError = false;
    m_userPermission = false;
}

template <class Core> bool CCommandJobBase<Core>::BeginRun()
{
    m_userPermission = CheckUserPermission();
    if (!m_userPermission)
        return true;
    RunInTray();
    return false;
}

template <class Core>
bool CCommandJobBase<Core>::StopHandedRun(bool pause, bool terminateByCommand, bool stopRetry)
{
    if (!IsUserPermission())
        return false;
    TerminateInTray(pause, terminateByCommand, stopRetry);
    return true;
}

template <class Core> void CCommandJobBase<Core>::DeliverResult(eJobResult result)
{
    // The dispatcher reads a failed run from the job's error flag.
    if (result == eJobResult::Error)
        m_transferError = true;
}

template class CCommandJobBase<CUploadJobCore>;
template class CCommandJobBase<CDownloadJobCore>;

template CCommandJobBase<CUploadJobCore>::CCommandJobBase(std::shared_ptr<CTransferInfo>,
                                                          CommandJobEnvironment, UploadJobRules);
template CCommandJobBase<CDownloadJobCore>::CCommandJobBase(std::shared_ptr<CTransferDownloadInfo>,
                                                            CommandJobEnvironment, DownloadJobRules);
