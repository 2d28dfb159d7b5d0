#include "agent/commandjob/CommandJobFactory.h"

#include "agent/commandjob/ActivateDownloadTransferThread.h"
#include "agent/commandjob/ActivateTransferThread.h"
#include "common/log/TolvLog.h"
#include "engine/records/TransferDownloadInfo.h"
#include "engine/records/TransferInfo.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"

namespace {

void LogNotStarted(const char* why, const std::shared_ptr<CTransferInfo>& request)
{
    LogErrorLine(std::string(why) + ": " + (request ? request->GetTransferId() : "") + " not started");
}

} // namespace

CCommandJobFactory::CCommandJobFactory(CommandJobEnvironment environment)
    : m_environment(std::move(environment)),
      m_complete(EnvironmentComplete(m_environment, "command job factory"))
{
}

std::shared_ptr<CCommandTransferJob>
CCommandJobFactory::MakeCommandUpload(std::shared_ptr<CTransferInfo> request)
{
    if (!request)
        return nullptr;
    if (!m_complete) {
        LogNotStarted("command jobs lack their neighbours", request);
        return nullptr;
    }
    return std::make_shared<CActivateTransferThread>(std::move(request), m_environment);
}

std::shared_ptr<CCommandTransferJob>
CCommandJobFactory::MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request)
{
    if (!request)
        return nullptr;
    if (!m_complete) {
        LogNotStarted("command jobs lack their neighbours", request);
        return nullptr;
    }
    return std::make_shared<CActivateDownloadTransferThread>(std::move(request), m_environment);
}

std::shared_ptr<CPageTransferJob>
CCommandJobFactory::MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request)
{
    LogNotStarted("no page upload job available", request);
    return nullptr;
}

std::shared_ptr<CPageTransferJob>
CCommandJobFactory::MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request)
{
    LogNotStarted("no page download job available", request);
    return nullptr;
}
