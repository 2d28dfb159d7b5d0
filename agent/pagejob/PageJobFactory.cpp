#include "agent/pagejob/PageJobFactory.h"

#include "agent/dispatcher/TransferJobs.h"
#include "agent/pagejob/WebpageDownloadTransferThread.h"
#include "agent/pagejob/WebpageUploadTransferThread.h"
#include "common/log/TolvLog.h"
#include "common/text/LogExcerpt.h"
#include "common/util/InstallSlot.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

namespace {

void LogNotStarted(const char* why, const std::shared_ptr<CTransferInfo>& request)
{
    LogErrorLine(std::string(why) + ": " + (request ? LogExcerpt(request->GetTransferId()) : "") +
                 " not started");
}

} // namespace

CPageJobFactory::CPageJobFactory(std::shared_ptr<CTransferJobFactory> commandJobs,
                                 std::shared_ptr<CMonitoringOutbox> monitoring)
    : m_commandJobs(std::move(commandJobs)), m_monitoring(std::move(monitoring))
{
    NeighbourCheck("page job factory")
        .Require(m_commandJobs, "command job factory")
        .Require(m_monitoring, "monitoring outbox")
        .Complete();
}

CPageJobFactory::CPageJobFactory(NoCommandJobs, std::shared_ptr<CMonitoringOutbox> monitoring)
    : m_monitoring(std::move(monitoring))
{
    NeighbourCheck("page job factory").Require(m_monitoring, "monitoring outbox").Complete();
}

std::shared_ptr<CCommandTransferJob>
CPageJobFactory::MakeCommandUpload(std::shared_ptr<CTransferInfo> request)
{
    if (!m_commandJobs) {
        LogNotStarted("no command upload job available", request);
        return nullptr;
    }
    return m_commandJobs->MakeCommandUpload(std::move(request));
}

std::shared_ptr<CCommandTransferJob>
CPageJobFactory::MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request)
{
    if (!m_commandJobs) {
        LogNotStarted("no command download job available", request);
        return nullptr;
    }
    return m_commandJobs->MakeCommandDownload(std::move(request));
}

std::shared_ptr<CPageTransferJob>
CPageJobFactory::MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    if (!request || !m_dispatcher)
        return nullptr;
    if (!m_monitoring) {
        LogNotStarted("page jobs lack their monitoring outbox", request);
        return nullptr;
    }
    return std::make_shared<CWebpageUploadTransferThread>(std::move(request), m_dispatcher, m_monitoring);
}

std::shared_ptr<CPageTransferJob>
CPageJobFactory::MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    if (!request || !m_dispatcher)
        return nullptr;
    if (!m_monitoring) {
        LogNotStarted("page jobs lack their monitoring outbox", request);
        return nullptr;
    }
    return std::make_shared<CWebpageDownloadTransferThread>(std::move(request), m_dispatcher, m_monitoring);
}

void CPageJobFactory::AttachDispatcher(CActivateTransferManagerThread* dispatcher)
{
    m_dispatcher = dispatcher;
    if (m_commandJobs)
        m_commandJobs->AttachDispatcher(dispatcher);
}
