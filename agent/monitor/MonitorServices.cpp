#include "agent/monitor/MonitorServices.h"

#include "engine/commandjob/ProcessJobServices.h"

#include "agent/cloud/WebsocketSailsClient.h"
#include "agent/monitor/DirectoryMonitorManager.h"
#include "agent/monitor/RemoveFilesThread.h"
#include "agent/monitor/RetryTransferManagerThread.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/LastFolderMonitoring.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "engine/monitor/SendLogTransferManager.h"

#include <mutex>

namespace {

class CAgentTransferLogSender : public CTransferLogSender {
public:
    void NotifyWait() override { CSendLogTransferManager::Instance()->NotifyWait(); }
};

std::string UniqueId()
{
    return CTolvagentConfig::Instance()->GetUniqueId();
}

// The one old-log removal thread of the agent.
std::mutex g_removeLogFilesMutex;
std::shared_ptr<CRemoveFilesThread> g_removeLogFilesThread;

} // namespace

std::shared_ptr<CScheduleServices> MakeAgentScheduleServices()
{
    return MakeProcessScheduleServices();
}

std::shared_ptr<CTransferLogUpload> MakeAgentTransferLogUpload()
{
    return MakeProcessTransferLogUpload();
}

std::shared_ptr<CTransferLogSender> MakeAgentTransferLogSender()
{
    return std::make_shared<CAgentTransferLogSender>();
}

void StartMonitorStores(const std::string& databaseFolder)
{
    std::shared_ptr<CDirectoryMonitorManager> monitors = CDirectoryMonitorManager::Instance();
    monitors->SetSqlitePath(databaseFolder);
    monitors->SetDeviceIdSource(UniqueId);
    monitors->CreateDirectoryMonitorTable();
    CFileDBManager::Instance()->SetSqlitePath(databaseFolder);
}

void StartLogHousekeeping(const std::string& logFolder, const std::string& databaseFolder)
{
    {
        std::lock_guard<std::mutex> lock(g_removeLogFilesMutex);
        g_removeLogFilesThread = std::make_shared<CRemoveFilesThread>(
            AppendPathToString(logFolder, std::string("TOLVANE")), 86400);
        g_removeLogFilesThread->Run();
    }
    std::shared_ptr<CSendLogTransferManager> logs = CSendLogTransferManager::Instance();
    logs->SetSqlitePath(databaseFolder);
    logs->CreateLogTable();
    logs->RunTransfer();
}

void StartRetriesAndWatches(const std::string& databaseFolder)
{
    if (std::shared_ptr<CRetryTransferManagerThread> retries = CRetryTransferManagerThread::Instance())
        retries->LoadTransferInfoDB();

    std::shared_ptr<CLastFolderMonitoringManager> lastFolder = CLastFolderMonitoringManager::Instance();
    lastFolder->SetSqlitePath(databaseFolder);
    lastFolder->SetDeviceIdSource(UniqueId);
    lastFolder->RunThread();

    std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
    schedules->SetSqlitePath(databaseFolder);
    schedules->SetNewFileSender([](const std::string& scheduleId) {
        return CWebsocketSailsClient::Instance()->SendNewFile(scheduleId);
    });
    schedules->CreateRealTimeScheduleTable();
    schedules->RunAllRealTimeSchedule();
}

void RestartDirectoryMonitors()
{
    CDirectoryMonitorManager::Instance()->RunAllDirectoryMonitoringThread();
}

void StopOldLogRemoval()
{
    std::lock_guard<std::mutex> lock(g_removeLogFilesMutex);
    if (g_removeLogFilesThread)
        g_removeLogFilesThread->Terminate();
}

void FreeDirectoryMonitors()
{
    CDirectoryMonitorManager::FreeInstance();
}

void FreeLogUpload()
{
    CSendLogTransferManager::FreeInstance();
}

void FreeRetryScheduler()
{
    CRetryTransferManagerThread::FreeInstance();
}

void FreeLastFolderWatch()
{
    CLastFolderMonitoringManager::FreeInstance();
}

void FreeRealTimeSchedules()
{
    CRealTimeScheduleManager::FreeInstance();
}

void FreeMonitoredFileStores()
{
    CFileDBManager::FreeInstance();
}
