#include "agent/dispatcher/DispatcherServices.h"

#include "common/util/InstallSlot.h"
#include "engine/database/TransferInfoDBManager.h"

namespace {

class CDatabaseStoredRequests : public CStoredTransferRequests {
public:
    std::shared_ptr<CTransferBaseInfo> GetTransferInfo(const std::string& transferId) override
    {
        return CTransferInfoDBManager::Instance()->GetTransferInfo(transferId);
    }
    std::optional<std::int64_t> StoredRequester(bool upload, const std::string& transferId) override
    {
        return CTransferInfoDBManager::Instance()->StoredRequester(upload, transferId);
    }
};

InstallSlot<DispatcherEnvironment>& Installed()
{
    static InstallSlot<DispatcherEnvironment> installed("transfer dispatcher's environment");
    return installed;
}

} // namespace

bool EnvironmentComplete(const DispatcherEnvironment& environment)
{
    return NeighbourCheck("transfer dispatcher")
        .Require(environment.factory, "transfer job factory")
        .Require(environment.retryScheduler, "retry scheduler")
        .Require(environment.tray, "tray transfer control")
        .Require(environment.logSender, "transfer-error log sender")
        .Require(environment.storedRequests, "stored transfer requests")
        .Require(environment.relayNotices, "relay completion notices")
        .Complete();
}

std::shared_ptr<CStoredTransferRequests> MakeDatabaseStoredRequests()
{
    return std::make_shared<CDatabaseStoredRequests>();
}

DispatcherEnvironment InstalledDispatcherEnvironment()
{
    const std::shared_ptr<DispatcherEnvironment> installed = Installed().Get();
    return installed ? *installed : DispatcherEnvironment{};
}

void InstallDispatcherEnvironment(DispatcherEnvironment environment)
{
    const bool empty = !environment.factory && !environment.retryScheduler && !environment.tray &&
                       !environment.logSender && !environment.storedRequests && !environment.relayNotices;
    Installed().Install(empty ? nullptr : std::make_shared<DispatcherEnvironment>(std::move(environment)));
}
