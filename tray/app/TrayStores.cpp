#include "tray/app/TrayStores.h"

#include "engine/config/TolvagentConfig.h"
#include "engine/database/TransferInfoDBManager.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/LastFolderMonitoring.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "engine/monitor/SendLogTransferManager.h"
#include "engine/relay/RelayFileListManagerThread.h"
#include "tray/app/TrayProcess.h"

void OpenTrayStores(const std::string& databaseFolder)
{
    std::shared_ptr<CTransferInfoDBManager> transfers = CTransferInfoDBManager::Instance();
    transfers->SetSqlitePath(databaseFolder);
    transfers->CreateTable();

    std::shared_ptr<CLastFolderMonitoringManager> lastFolder = CLastFolderMonitoringManager::Instance();
    lastFolder->SetSqlitePath(databaseFolder);
    lastFolder->SetDeviceIdSource([] { return CTolvagentConfig::Instance()->GetUniqueId(); });

    CFileDBManager::Instance()->SetSqlitePath(databaseFolder);

    std::shared_ptr<CRealTimeScheduleManager> schedules = CRealTimeScheduleManager::Instance();
    schedules->SetSqlitePath(databaseFolder);
    schedules->IsTray(true);
    schedules->SetNewFileSender(
        [](const std::string& scheduleId) { return CTrayProcess::Instance()->SendNewFile(scheduleId); });
    schedules->CreateRealTimeScheduleTable();
    schedules->RunAllRealTimeSchedule();

    // Only the agent sends the queued logs; the tray adds to the same table.
    std::shared_ptr<CSendLogTransferManager> logs = CSendLogTransferManager::Instance();
    logs->SetSqlitePath(databaseFolder);
    logs->CreateLogTable();
}

void CloseTrayStores()
{
    // Its senders still use the transfer-state database.
    CRelayFileListManagerThread::FreeInstance();
    CTransferInfoDBManager::FreeInstance();
    CLastFolderMonitoringManager::FreeInstance();
    CRealTimeScheduleManager::FreeInstance();
    CFileDBManager::FreeInstance();
    CSendLogTransferManager::FreeInstance();
}
