#include "agent/commandjob/CommandJobEnvironment.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "common/util/InstallSlot.h"

namespace {

class CProcessDispatcherLink : public CJobDispatcherLink {
public:
    void PushTerminateUpload(std::shared_ptr<CTransferInfo> request, bool terminateByCommand,
                             bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateTransfer(
            std::move(request), terminateByCommand, stopRetry);
    }
    void PushTerminateDownload(std::shared_ptr<CTransferDownloadInfo> request, bool terminateByCommand,
                               bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateDownloadTransfer(
            std::move(request), terminateByCommand, stopRetry);
    }
    void PushErase(std::shared_ptr<CTransferBaseInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushEraseTransfer(std::move(request));
    }
};

} // namespace

std::shared_ptr<CJobDispatcherLink> MakeProcessDispatcherLink()
{
    return std::make_shared<CProcessDispatcherLink>();
}

CommandJobServices ServicesOf(const CommandJobEnvironment& environment)
{
    return {environment.monitoring, environment.schedules, environment.logUpload};
}

bool AgentNeighboursComplete(const CommandJobEnvironment& environment, const std::string& user)
{
    return NeighbourCheck(user)
        .Require(environment.dispatcher, "command jobs' dispatcher link")
        .Require(environment.retryScheduler, "retry scheduler")
        .Require(environment.relay, "relay notice services")
        .Require(environment.tray, "tray transfer control")
        .Complete();
}

bool EnvironmentComplete(const CommandJobEnvironment& environment, const std::string& user)
{
    const bool agentNeighbours = AgentNeighboursComplete(environment, user);
    const bool services = ServicesComplete(ServicesOf(environment), user);
    return agentNeighbours && services;
}
