#include "agent/dispatcher/DispatcherServices.h"

#include "agent/dispatcher/TransferJobs.h"
#include "common/log/TolvLog.h"
#include "common/util/LockedField.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/records/WebpageDownloadTransferInfo.h"
#include "engine/records/WebpageTransferInfo.h"


namespace {

void LogNoJob(const char* kind, const std::shared_ptr<CTransferInfo>& request)
{
    LogErrorLine(std::string("no ") + kind + " job available: " + (request ? request->GetTransferId() : "") +
                 " not started");
}

class CNoJobFactory : public CTransferJobFactory {
public:
    std::shared_ptr<CCommandTransferJob> MakeCommandUpload(std::shared_ptr<CTransferInfo> request) override
    {
        LogNoJob("command upload", request);
        return nullptr;
    }
    std::shared_ptr<CCommandTransferJob> MakeCommandDownload(std::shared_ptr<CTransferDownloadInfo> request) override
    {
        LogNoJob("command download", request);
        return nullptr;
    }
    std::shared_ptr<CPageTransferJob> MakePageUpload(std::shared_ptr<CWebpageTransferInfo> request) override
    {
        LogNoJob("page upload", request);
        return nullptr;
    }
    std::shared_ptr<CPageTransferJob> MakePageDownload(std::shared_ptr<CWebpageDownloadTransferInfo> request) override
    {
        LogNoJob("page download", request);
        return nullptr;
    }
};

class CNoRetryScheduler : public CRetryTransferScheduler {
public:
    void Push(std::shared_ptr<CTransferBaseInfo>) override {}
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::wstring&) override { return nullptr; }
    void Remove(const std::wstring&) override {}
};

class CNoTrayTransferControl : public CTrayTransferControl {
public:
    void TrayTransferAllCancel(eTransferInfoType) override {}
};

class CNoTransferLogSender : public CTransferLogSender {
public:
    void NotifyWait() override {}
};

class CDatabaseStoredRequests : public CStoredTransferRequests {
public:
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::string& transferId) override
    {
        return CTransferInfoDBManager::Instance()->GetTransferInfo(transferId);
    }
};

class CNoRelayCompletionNotices : public CRelayCompletionNotices {
public:
    std::shared_ptr<CRelayCompletionNotice> GetRelayFileList(const std::string&) override { return nullptr; }
    void Push(std::shared_ptr<CRelayCompletionNotice>) override {}
};

LockedField<DispatcherEnvironment>& Installed()
{
    static LockedField<DispatcherEnvironment> installed;
    return installed;
}

} // namespace

std::shared_ptr<CStoredTransferRequests> MakeDatabaseStoredRequests()
{
    return std::make_shared<CDatabaseStoredRequests>();
}

DispatcherEnvironment DefaultDispatcherEnvironment()
{
    return {std::make_shared<CNoJobFactory>(), std::make_shared<CNoRetryScheduler>(),
            std::make_shared<CNoTrayTransferControl>(), std::make_shared<CNoTransferLogSender>(),
            MakeDatabaseStoredRequests(), std::make_shared<CNoRelayCompletionNotices>()};
}

DispatcherEnvironment InstalledDispatcherEnvironment()
{
    DispatcherEnvironment installed = Installed().Get();
    const DispatcherEnvironment defaults = DefaultDispatcherEnvironment();
    if (!installed.factory)
        installed.factory = defaults.factory;
    if (!installed.retryScheduler)
        installed.retryScheduler = defaults.retryScheduler;
    if (!installed.tray)
        installed.tray = defaults.tray;
    if (!installed.logSender)
        installed.logSender = defaults.logSender;
    if (!installed.storedRequests)
        installed.storedRequests = defaults.storedRequests;
    if (!installed.relayNotices)
        installed.relayNotices = defaults.relayNotices;
    return installed;
}

void InstallDispatcherEnvironment(DispatcherEnvironment environment)
{
    Installed().Set(std::move(environment));
}
