#include "tray/jobs/TrayJobServices.h"

#include "engine/commandjob/ProcessJobServices.h"
#include "tray/transfer/TransferManager.h"

namespace {

// The transfer manager's outbox; its sender runs on its own.
class CTrayMonitoringOutbox : public CMonitoringOutbox {
public:
    bool InsertPropertyData(const std::string& transferId,
                            std::shared_ptr<CPropertyDataBase> settings) override
    {
        const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
        return manager && manager->InsertPropertyData(transferId, settings, false);
    }
    bool RunMftTransferThread(const std::string&) override { return true; }
    bool ExistMftTransferThread(const std::string& transferId) override
    {
        const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
        return manager && manager->ExistPropertyData(transferId);
    }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo> record) override
    {
        const std::shared_ptr<CTransferManager> manager = CTransferManager::Instance();
        return manager && manager->PushMftTransferInfo(record);
    }
    void CanTerminateMftTransferThread(const std::string&) override {}
};

} // namespace

CommandJobServices TrayJobServices()
{
    return {std::make_shared<CTrayMonitoringOutbox>(), MakeProcessScheduleServices(),
            MakeProcessTransferLogUpload()};
}
