#include "agent/reportoutbox/MFTMonitoringOutbox.h"

#include "agent/commandjob/CommandJobEnvironment.h"
#include "agent/reportoutbox/MFTManager.h"

namespace {

class AgentMonitoringOutbox : public CMonitoringOutbox {
public:
    bool InsertPropertyData(const std::string& transferId,
                            std::shared_ptr<CPropertyDataBase> settings) override
    {
        return CMFTManager::Instance()->InsertPropertyData(transferId, settings, false);
    }
    bool RunMftTransferThread(const std::string& transferId) override
    {
        return CMFTManager::Instance()->RunMftTransferThread(transferId, false, false);
    }
    bool ExistMftTransferThread(const std::string& transferId) override
    {
        return CMFTManager::Instance()->ExistMftTransferThread(transferId);
    }
    bool PushMftTransferInfo(std::shared_ptr<CMFTTransferInfo> record) override
    {
        return CMFTManager::Instance()->PushMftTransferInfo(record);
    }
    void CanTerminateMftTransferThread(const std::string& transferId) override
    {
        CMFTManager::Instance()->CanTerminateMftTransferThread(transferId, true);
    }
};

} // namespace

std::shared_ptr<CMonitoringOutbox> MakeAgentMonitoringOutbox()
{
    return std::make_shared<AgentMonitoringOutbox>();
}
