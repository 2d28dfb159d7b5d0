#pragma once

// Makes the page-started jobs for the dispatcher; command-started jobs are
// left to the factory it wraps.

#include "agent/dispatcher/DispatcherServices.h"

class CMonitoringOutbox;

class CPageJobFactory : public CTransferJobFactory {
public:
    // The page jobs file their monitoring reports in the outbox given. A
    // factory composed without the outbox or the command jobs' factory
    // reports it once; without the outbox it makes no page job.
    CPageJobFactory(std::shared_ptr<CTransferJobFactory> commandJobs,
                    std::shared_ptr<CMonitoringOutbox> monitoring);
    // A dispatcher of page jobs alone: a command start is logged as not run.
    struct NoCommandJobs {};
    CPageJobFactory(NoCommandJobs, std::shared_ptr<CMonitoringOutbox> monitoring);

    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo> request) override;
    std::shared_ptr<CCommandTransferJob>
    MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override;
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    std::shared_ptr<CPageTransferJob>
    MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;
    void AttachDispatcher(CActivateTransferManagerThread* dispatcher) override;

private:
    const std::shared_ptr<CTransferJobFactory> m_commandJobs;
    const std::shared_ptr<CMonitoringOutbox> m_monitoring;
    CActivateTransferManagerThread* m_dispatcher = nullptr;
};
