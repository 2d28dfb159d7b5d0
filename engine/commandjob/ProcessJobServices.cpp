#include "engine/commandjob/ProcessJobServices.h"

#include "engine/database/TransferInfoDBManager.h"
#include "engine/monitor/FileDBManager.h"
#include "engine/monitor/LastFolderMonitoring.h"
#include "engine/monitor/RealTimeSchedule.h"
#include "engine/monitor/SendLogTransferManager.h"

namespace {

class CProcessScheduleServices : public CScheduleServices {
public:
    bool IsNewRealTimeFile(const std::string& scheduleId, const std::wstring& path,
                           std::uint64_t size) override
    {
        return CRealTimeScheduleThread::IsNewFile(scheduleId, path, size);
    }
    bool SelectFileSize(const std::string& scheduleId, const std::wstring& path, std::uint64_t& size) override
    {
        CFileData found;
        if (!CFileDBManager::Instance()->SelectFileData(scheduleId, path, found))
            return false;
        size = found.GetFileSize();
        return true;
    }
    void CreateFileTable(const std::string& scheduleId) override
    {
        CFileDBManager::Instance()->CreateFileTable(scheduleId);
    }
    void CloseFileTable(const std::string& scheduleId) override
    {
        CFileDBManager::Instance()->CloseFileTable(scheduleId);
    }
    void InsertFileData(const std::string& scheduleId, const std::wstring& path, const std::wstring& name,
                        std::uint64_t size, const std::wstring& integrity) override
    {
        CFileDBManager::Instance()->InsertFileData(scheduleId, path, name, size, integrity);
    }
    bool ExistRealTimeThread(const std::string& scheduleId) override
    {
        return CRealTimeScheduleManager::Instance()->ExistThread(scheduleId);
    }
    void InsertRealTimeFolderInfo(const std::string& scheduleId, const std::wstring& folder,
                                  bool tray) override
    {
        CRealTimeScheduleManager::Instance()->InsertRealTimeFolderInfo(scheduleId, folder, tray);
    }
    void RunRealTimeThread(const std::string& scheduleId) override
    {
        CRealTimeScheduleManager::Instance()->RunThread(scheduleId);
    }
    bool CopyLastFolderDb(const std::string& transferId) override
    {
        return CTransferInfoDBManager::Instance()->CopyLastFolderDb(transferId);
    }
    void RunLastFolderMonitoring() override { CLastFolderMonitoringManager::Instance()->RunThread(); }
};

class CProcessTransferLogUpload : public CTransferLogUpload {
public:
    bool InsertLogInfo(const std::string& transferId, const std::wstring& sendLogUrl,
                       const std::wstring& logPath) override
    {
        return CSendLogTransferManager::Instance()->InsertLogInfo(transferId, sendLogUrl, logPath);
    }
};

} // namespace

std::shared_ptr<CScheduleServices> MakeProcessScheduleServices()
{
    return std::make_shared<CProcessScheduleServices>();
}

std::shared_ptr<CTransferLogUpload> MakeProcessTransferLogUpload()
{
    return std::make_shared<CProcessTransferLogUpload>();
}
