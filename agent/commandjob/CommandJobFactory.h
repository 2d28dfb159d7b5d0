#pragma once

// The jobs the agent makes for the dispatcher: command-started uploads and
// downloads run as CActivateTransferThread and
// CActivateDownloadTransferThread; page kinds, whose jobs this agent does
// not have yet, get none (the dispatcher logs the start as not run).

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/DispatcherServices.h"

class CCommandJobFactory : public CTransferJobFactory {
public:
    explicit CCommandJobFactory(CommandJobEnvironment environment);

    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo> request) override;
    std::shared_ptr<CCommandTransferJob> MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override;
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override;
    std::shared_ptr<CPageTransferJob> MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override;

private:
    CommandJobEnvironment m_environment;
    std::shared_ptr<CTransferJobFactory> m_others;
};
