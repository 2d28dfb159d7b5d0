#include "agent/activatejob/CommandJobEnvironment.h"

#include "agent/dispatcher/ActivateTransferManagerThread.h"
#include "agent/dispatcher/DispatcherServices.h"

namespace {

class CProcessDispatcherLink : public CJobDispatcherLink {
public:
    void PushTerminateUpload(std::shared_ptr<CTransferInfo> request, bool terminateByCommand, bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateTransfer(std::move(request),
                                                                                  terminateByCommand, stopRetry);
    }
    void PushTerminateDownload(std::shared_ptr<CTransferDownloadInfo> request, bool terminateByCommand,
                               bool stopRetry) override
    {
        CActivateTransferManagerThread::Instance()->PushTerminateActivateDownloadTransfer(
            std::move(request), terminateByCommand, stopRetry);
    }
    void PushErase(std::shared_ptr<CTransferBaseInfo> request) override
    {
        CActivateTransferManagerThread::Instance()->PushEraseTransfer(std::move(request));
    }
};

class CNoMonitoringOutbox : public CMonitoringOutbox {
public:
    bool InsertPropertyData(const std::string&, std::shared_ptr<CPropertyDataBase>) override { return false; }
    bool RunMftTransferThread(const std::string&) override { return false; }
    bool ExistMftTransferThread(const std::string&) override { return false; }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo>) override { return false; }
    void CanTerminateMftTransferThread(const std::string&) override {}
};

class CNoRelayNotices : public CRelayNoticeServices {
public:
    bool InsertRelayFileSlice(const std::string&, const std::wstring&) override { return false; }
    bool FinishRelayFileSlice(const std::string&) override { return false; }
    void PushRelaySliceSender(const std::string&, const std::wstring&, bool) override {}
    void PushPendingNotice(const std::string&, const std::wstring&, const std::wstring&, const std::string&) override
    {
    }
};

class CNoScheduleServices : public CScheduleServices {
public:
    bool IsNewRealTimeFile(const std::string&, const std::wstring&, std::uint64_t) override { return true; }
    bool SelectFileSize(const std::string&, const std::wstring&, std::uint64_t&) override { return false; }
    void CreateFileTable(const std::string&) override {}
    void CloseFileTable(const std::string&) override {}
    void InsertFileData(const std::string&, const std::wstring&, const std::wstring&, std::uint64_t,
                        const std::wstring&) override
    {
    }
    bool ExistRealTimeThread(const std::string&) override { return false; }
    void InsertRealTimeFolderInfo(const std::string&, const std::wstring&, bool) override {}
    void RunRealTimeThread(const std::string&) override {}
    bool CopyLastFolderDb(const std::string&) override { return false; }
    void RunLastFolderMonitoring() override {}
};

class CNoTransferLogUpload : public CTransferLogUpload {
public:
    bool InsertLogInfo(const std::string&, const std::wstring&, const std::wstring&) override { return false; }
};

} // namespace

CommandJobEnvironment DefaultCommandJobEnvironment(std::shared_ptr<CRetryTransferScheduler> retryScheduler)
{
    if (!retryScheduler)
        retryScheduler = DefaultDispatcherEnvironment().retryScheduler;
    return {std::make_shared<CProcessDispatcherLink>(), std::move(retryScheduler),
            std::make_shared<CNoMonitoringOutbox>(), std::make_shared<CNoRelayNotices>(),
            std::make_shared<CNoScheduleServices>(), std::make_shared<CNoTransferLogUpload>(),
            InstalledDispatcherEnvironment().tray};
}

CommandJobEnvironment CompleteCommandJobEnvironment(CommandJobEnvironment environment)
{
    const CommandJobEnvironment defaults = DefaultCommandJobEnvironment(environment.retryScheduler);
    if (!environment.dispatcher)
        environment.dispatcher = defaults.dispatcher;
    environment.retryScheduler = defaults.retryScheduler;
    if (!environment.monitoring)
        environment.monitoring = defaults.monitoring;
    if (!environment.relay)
        environment.relay = defaults.relay;
    if (!environment.schedules)
        environment.schedules = defaults.schedules;
    if (!environment.logUpload)
        environment.logUpload = defaults.logUpload;
    if (!environment.tray)
        environment.tray = defaults.tray;
    return environment;
}
