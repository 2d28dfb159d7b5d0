#pragma once

// The neighbours of the command-started jobs, each behind a small interface
// so that a job runs before the services exist and tests can record what it
// asked: the dispatcher it hands its cancel and erase items to, the retry
// scheduler, the monitoring-report outbox, the relay notices, the folder
// watches and schedules, the transfer-log upload and the user's tray. Until the agent
// installs the real ones the stand-ins do nothing, answer "no" and keep
// nothing.

#include "engine/commandjob/CommandJobServices.h"

#include <cstdint>
#include <memory>
#include <string>

class CMFTTransferInfo;
class CPropertyDataBase;
class CRetryTransferScheduler;
class CTrayTransferControl;
class CTransferBaseInfo;
class CTransferDownloadInfo;
class CTransferInfo;

// The work items a job appends for itself.
class CJobDispatcherLink {
public:
    virtual ~CJobDispatcherLink() = default;
    virtual void PushTerminateUpload(std::shared_ptr<CTransferInfo> request, bool terminateByCommand,
                                     bool stopRetry) = 0;
    virtual void PushTerminateDownload(std::shared_ptr<CTransferDownloadInfo> request, bool terminateByCommand,
                                       bool stopRetry) = 0;
    virtual void PushErase(std::shared_ptr<CTransferBaseInfo> request) = 0;
};

struct CommandJobEnvironment {
    std::shared_ptr<CJobDispatcherLink> dispatcher;
    std::shared_ptr<CRetryTransferScheduler> retryScheduler;
    std::shared_ptr<CMonitoringOutbox> monitoring;
    std::shared_ptr<CRelayNoticeServices> relay;
    std::shared_ptr<CScheduleServices> schedules;
    std::shared_ptr<CTransferLogUpload> logUpload;
    // The user's tray program, for a download that it runs.
    std::shared_ptr<CTrayTransferControl> tray;
};

// The process-wide dispatcher as the link; the retry scheduler as given (the
// dispatcher's); the dispatcher's tray as installed; stand-ins for the rest.
CommandJobEnvironment DefaultCommandJobEnvironment(std::shared_ptr<CRetryTransferScheduler> retryScheduler);
// Any member left empty taken from the defaults.
CommandJobEnvironment CompleteCommandJobEnvironment(CommandJobEnvironment environment);
