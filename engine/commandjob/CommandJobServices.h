#pragma once

// The services a command-started or tray transfer job hands its side work
// to, each behind a small interface: the monitoring-report outbox, the
// folder watches and schedules, the transfer-log upload. Each program
// composes its jobs with its own; a job needs all of them.

#include "engine/uploadjob/ScheduleFileStore.h"

#include <cstdint>
#include <memory>
#include <string>

class CMFTTransferInfo;
class CPropertyDataBase;

// The monitoring-report outbox: per transfer a sender that posts the stored
// reports to the monitoring server.
class CMonitoringOutbox {
public:
    virtual ~CMonitoringOutbox() = default;
    virtual bool InsertPropertyData(const std::string& transferId,
                                    std::shared_ptr<CPropertyDataBase> settings) = 0;
    virtual bool RunMftTransferThread(const std::string& transferId) = 0;
    virtual bool ExistMftTransferThread(const std::string& transferId) = 0;
    virtual bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo> record) = 0;
    // The sender may end once it has nothing left to send.
    virtual void CanTerminateMftTransferThread(const std::string& transferId) = 0;
};

// The folder watches that run after a transfer, and the schedules' tables of
// monitored files.
class CScheduleServices : public CScheduleFileStore {
public:
    virtual void CreateFileTable(const std::string& scheduleId) = 0;
    virtual void CloseFileTable(const std::string& scheduleId) = 0;
    virtual void InsertFileData(const std::string& scheduleId, const std::wstring& path,
                                const std::wstring& name, std::uint64_t size,
                                const std::wstring& integrity) = 0;
    virtual bool ExistRealTimeThread(const std::string& scheduleId) = 0;
    virtual void InsertRealTimeFolderInfo(const std::string& scheduleId, const std::wstring& folder,
                                          bool tray) = 0;
    virtual void RunRealTimeThread(const std::string& scheduleId) = 0;
    // Hands the transfer's closed last-folder store to the last-folder watch.
    virtual bool CopyLastFolderDb(const std::string& transferId) = 0;
    virtual void RunLastFolderMonitoring() = 0;
};

// The upload of a failed transfer's log folder.
class CTransferLogUpload {
public:
    virtual ~CTransferLogUpload() = default;
    virtual bool InsertLogInfo(const std::string& transferId, const std::wstring& sendLogUrl,
                               const std::wstring& logPath) = 0;
};

struct CommandJobServices {
    std::shared_ptr<CMonitoringOutbox> monitoring;
    std::shared_ptr<CScheduleServices> schedules;
    std::shared_ptr<CTransferLogUpload> logUpload;
};

// False, with each service left out reported (as missing in the job
// named), unless all are there.
bool ServicesComplete(const CommandJobServices& services, const std::string& job);
