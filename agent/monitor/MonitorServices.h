#pragma once

// The folder watches, schedules, retries and log housekeeping as the agent's
// jobs and start-up see them: the real services behind the jobs' and the
// dispatcher's interfaces, and the start and stop steps of the services.

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/dispatcher/DispatcherServices.h"

#include <memory>
#include <string>

// The schedules' stores and watches and the last-folder hand-over.
std::shared_ptr<CScheduleServices> MakeAgentScheduleServices();
std::shared_ptr<CTransferLogUpload> MakeAgentTransferLogUpload();
std::shared_ptr<CTransferLogSender> MakeAgentTransferLogSender();

// Start-up: the stores' folder and tables (before the local servers).
void StartMonitorStores(const std::string& databaseFolder);
// Start-up after the pid file: old-log removal and the log upload.
void StartLogHousekeeping(const std::string& logFolder, const std::string& databaseFolder);
// Start-up after the tray: the retry scheduler with the stored requests, the
// last-folder watch and the real-time schedules.
void StartRetriesAndWatches(const std::string& databaseFolder);
// What the start-up thread calls after the first command to the service.
void RestartDirectoryMonitors();

// Stop steps, in the agent's stop order.
void StopOldLogRemoval();
void FreeDirectoryMonitors();
void FreeLogUpload();
void FreeRetryScheduler();
void FreeLastFolderWatch();
void FreeRealTimeSchedules();
void FreeMonitoredFileStores();
