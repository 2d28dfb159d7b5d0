#include "agent/commandjob/CommandJobEnvironment.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/dispatcher/DispatcherServices.h"

namespace {

class CProcessDispatcherLink : public CJobDispatcherLink {
public:
    void PushTerminateUpload(std::shared_ptr<CTransferInfo> request, bool terminateByCommand, bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateTransfer(std::move(request),
                                                                                  terminateByCommand, stopRetry);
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

CommandJobEnvironment DefaultCommandJobEnvironment(std::shared_ptr<CRetryTransferScheduler> retryScheduler)
{
    if (!retryScheduler)
        retryScheduler = DefaultDispatcherEnvironment().retryScheduler;
    const CommandJobServices none = StandInJobServices();
    return {std::make_shared<CProcessDispatcherLink>(), std::move(retryScheduler), none.monitoring, none.relay,
            none.schedules, none.logUpload, InstalledDispatcherEnvironment().tray};
}

CommandJobEnvironment CompleteCommandJobEnvironment(CommandJobEnvironment environment)
{
    const CommandJobEnvironment defaults = DefaultCommandJobEnvironment(environment.retryScheduler);
    if (!environment.dispatcher)
        environment.dispatcher = defaults.dispatcher;
    environment.retryScheduler = defaults.retryScheduler;
    if (!environment.monitoring)
        environment.monitoring = defaults.monitoring;
    if (!environment.relay)
        environment.relay = defaults.relay;
    if (!environment.schedules)
        environment.schedules = defaults.schedules;
    if (!environment.logUpload)
        environment.logUpload = defaults.logUpload;
    if (!environment.tray)
        environment.tray = defaults.tray;
    return environment;
}
