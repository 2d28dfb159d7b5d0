#pragma once

// The jobs the agent makes for the dispatcher: command-started uploads and
// downloads run as CActivateTransferThread and
// CActivateDownloadTransferThread; page kinds get none here (the page job
// factory makes them), and a start of one is logged as not run. A factory
// composed without all its neighbours reports them once and makes no job.

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/DispatcherServices.h"

class CCommandJobFactory : public CTransferJobFactory {
public:
    explicit CCommandJobFactory(CommandJobEnvironment environment);

    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo> request) override;
    std::shared_ptr<CCommandTransferJob>
    MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override;
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    std::shared_ptr<CPageTransferJob>
    MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;

private:
    const CommandJobEnvironment m_environment;
    const bool m_complete;
};
