#include "agent/commandjob/CommandJobFactory.h"

#include "agent/commandjob/ActivateDownloadTransferThread.h"
#include "agent/commandjob/ActivateTransferThread.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"

CCommandJobFactory::CCommandJobFactory(CommandJobEnvironment environment)
    : m_environment(CompleteCommandJobEnvironment(std::move(environment))),
      m_others(DefaultDispatcherEnvironment().factory)
{
}

std::shared_ptr<CCommandTransferJob> CCommandJobFactory::MakeCommandUpload(std::shared_ptr<CTransferInfo> request)
{
    if (!request)
        return nullptr;
    return std::make_shared<CActivateTransferThread>(std::move(request), m_environment);
}

std::shared_ptr<CCommandTransferJob>
CCommandJobFactory::MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request)
{
    if (!request)
        return nullptr;
    return std::make_shared<CActivateDownloadTransferThread>(std::move(request), m_environment);
}

std::shared_ptr<CPageTransferJob> CCommandJobFactory::MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    return m_others->MakePageUpload(std::move(request));
}

std::shared_ptr<CPageTransferJob>
CCommandJobFactory::MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    return m_others->MakePageDownload(std::move(request));
}
