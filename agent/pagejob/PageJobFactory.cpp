#include "agent/pagejob/PageJobFactory.h"

#include "agent/dispatcher/TransferJobs.h"
#include "agent/pagejob/WebpageDownloadTransferThread.h"
#include "agent/pagejob/WebpageUploadTransferThread.h"
#include "common/log/TolvLog.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

CPageJobFactory::CPageJobFactory(std::shared_ptr<CTransferJobFactory> commandJobs,
                                 std::shared_ptr<CMonitoringOutbox> monitoring)
    : m_commandJobs(std::move(commandJobs)), m_monitoring(std::move(monitoring))
{
}

std::shared_ptr<CCommandTransferJob> CPageJobFactory::MakeCommandUpload(std::shared_ptr<CTransferInfo> request)
{
    return m_commandJobs ? m_commandJobs->MakeCommandUpload(std::move(request)) : nullptr;
}

std::shared_ptr<CCommandTransferJob> CPageJobFactory::MakeCommandDownload(
    std::shared_ptr<CTransferDownloadInfo> request)
{
    return m_commandJobs ? m_commandJobs->MakeCommandDownload(std::move(request)) : nullptr;
}

std::shared_ptr<CPageTransferJob> CPageJobFactory::MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    if (!request || !m_dispatcher)
        return nullptr;
    return std::make_shared<CWebpageUploadTransferThread>(std::move(request), m_dispatcher, m_monitoring);
}

std::shared_ptr<CPageTransferJob> CPageJobFactory::MakePageDownload(
    std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    if (!request || !m_dispatcher)
        return nullptr;
    return std::make_shared<CWebpageDownloadTransferThread>(std::move(request), m_dispatcher, m_monitoring);
}

void CPageJobFactory::AttachDispatcher(CActivateTransferManagerThread* dispatcher)
{
    m_dispatcher = dispatcher;
    if (m_commandJobs)
        m_commandJobs->AttachDispatcher(dispatcher);
}

void InstallPageJobs(std::shared_ptr<CMonitoringOutbox> monitoring)
{
    DispatcherEnvironment environment = InstalledDispatcherEnvironment();
    environment.factory = std::make_shared<CPageJobFactory>(environment.factory, std::move(monitoring));
    InstallDispatcherEnvironment(environment);
}
