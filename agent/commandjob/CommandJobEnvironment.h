#pragma once

// The neighbours of the command-started jobs, each behind a small interface
// so that tests can record what a job asked: the dispatcher it hands its cancel and erase items to, the retry
// scheduler, the monitoring-report outbox, the relay notices, the folder
// watches and schedules, the transfer-log upload and the user's tray. The
// agent's start-up composes the job factory with all of them; a job needs
// every one.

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

// Relay transfers: the relay slice sender of a transfer and the notices that
// could not be delivered at once.
class CRelayNoticeServices {
public:
    virtual ~CRelayNoticeServices() = default;
    // Stores the transfer's relay row; false when there is nothing to store.
    virtual bool InsertRelayFileSlice(const std::string& transferId, const std::wstring& fileListUrl) = 0;
    virtual bool FinishRelayFileSlice(const std::string& transferId) = 0;
    // Starts (or tells) the transfer's relay slice sender.
    virtual void PushRelaySliceSender(const std::string& transferId, const std::wstring& fileListUrl,
                                      bool finish) = 0;
    // A notice already stored for later delivery, handed to its sender.
    virtual void PushPendingNotice(const std::string& transferId, const std::wstring& url,
                                   const std::wstring& document, const std::string& firstTransferTime) = 0;
};

// The work items a job appends for itself.
class CJobDispatcherLink {
public:
    virtual ~CJobDispatcherLink() = default;
    virtual void PushTerminateUpload(std::shared_ptr<CTransferInfo> request, bool terminateByCommand,
                                     bool stopRetry) = 0;
    virtual void PushTerminateDownload(std::shared_ptr<CTransferDownloadInfo> request,
                                       bool terminateByCommand, bool stopRetry) = 0;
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

// The process-wide dispatcher as the jobs' link.
std::shared_ptr<CJobDispatcherLink> MakeProcessDispatcherLink();
// The job services of the environment.
CommandJobServices ServicesOf(const CommandJobEnvironment& environment);
// False, with each neighbour left out reported (as missing in the user
// named), unless all are there: the agent's own neighbours (dispatcher
// link, retry scheduler, relay notices, tray), or those and the services.
bool AgentNeighboursComplete(const CommandJobEnvironment& environment, const std::string& user);
bool EnvironmentComplete(const CommandJobEnvironment& environment, const std::string& user);
