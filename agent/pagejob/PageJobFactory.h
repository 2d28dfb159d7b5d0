#pragma once

// Makes the page-started jobs for the dispatcher; command-started jobs are
// left to the factory it wraps.

#include "agent/dispatcher/DispatcherServices.h"

class CMonitoringOutbox;

class CPageJobFactory : public CTransferJobFactory {
public:
    // The page jobs file their monitoring reports in the outbox given;
    // without one they go nowhere.
    explicit CPageJobFactory(std::shared_ptr<CTransferJobFactory> commandJobs,
                             std::shared_ptr<CMonitoringOutbox> monitoring = nullptr);

    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo> request) override;
    std::shared_ptr<CCommandTransferJob> MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override;
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    std::shared_ptr<CPageTransferJob> MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;
    void AttachDispatcher(CActivateTransferManagerThread* dispatcher) override;

private:
    std::shared_ptr<CTransferJobFactory> m_commandJobs;
    std::shared_ptr<CMonitoringOutbox> m_monitoring;
    CActivateTransferManagerThread* m_dispatcher = nullptr;
};

// The page jobs into the environment of the process's dispatcher, around
// whatever factory is installed already, with the agent's outbox.
void InstallPageJobs(std::shared_ptr<CMonitoringOutbox> monitoring);
