#include "engine/commandjob/CommandJobServices.h"

namespace {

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

CommandJobServices StandInJobServices()
{
    return {std::make_shared<CNoMonitoringOutbox>(), std::make_shared<CNoRelayNotices>(),
            std::make_shared<CNoScheduleServices>(), std::make_shared<CNoTransferLogUpload>()};
}
