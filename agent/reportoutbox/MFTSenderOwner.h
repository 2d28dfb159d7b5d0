#pragma once

// What a transfer's report sender asks of the outbox manager that owns it:
// the outbox rows and stored request properties, and the retry queue. The
// sender holds its owner weakly: once the owner is gone it ends.

#include <cstdint>
#include <list>
#include <memory>
#include <string>

class CMFTInfo;
class CPropertyDataBase;

class CMFTSenderOwner {
public:
    virtual ~CMFTSenderOwner() = default;
    virtual std::list<std::shared_ptr<CMFTInfo>>
    GetMftInfo(const std::string& transferId, const std::string& exclusion, std::int32_t count) = 0;
    virtual std::int32_t GetMftInfoCount(const std::string& transferId, const std::string& exclusion) = 0;
    virtual bool RemoveMftInfo(std::int32_t idx) = 0;
    virtual std::shared_ptr<CPropertyDataBase> GetPropertyData(const std::string& transferId) = 0;
    virtual bool RemovePropertyData(const std::string& transferId) = 0;
    virtual bool InsertTransferError(const std::string& transferId, bool transferError) = 0;
    virtual void PushFrontRetryTransferId(const std::string& transferId) = 0;
    virtual void PushBackRetryTransferId(const std::string& transferId) = 0;
    virtual void CompletedRetryMftTransfer() = 0;
    virtual void EraseMftTransferThread(const std::string& transferId) = 0;
};
