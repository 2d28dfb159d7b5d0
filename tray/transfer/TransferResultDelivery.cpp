#include "tray/transfer/TransferResultDelivery.h"

#include "common/util/TextConversion.h"
#include "tray/app/TrayConstants.h"
#include "tray/app/TrayProcess.h"

namespace {

bool PostResult(const AgentFormFields& fields, std::wstring* body = nullptr)
{
    auto process = CTrayProcess::Instance();
    return process->PostToAgent(
        process->AgentUrl(IOT_TRAYTRANSFERREULT_HTTP_URL, IOT_TRAYTRANSFERREULT_HTTPS_URL), fields, body);
}

AgentFormFields ResultFields(const char* action, int transferType, const std::string& transferId)
{
    return {
        {"_action", action}, {"_transferType", std::to_string(transferType)}, {"_transferId", transferId}};
}

AgentFormFields WithParam(AgentFormFields fields, const char* name, const std::wstring& value)
{
    fields.emplace_back(name, WideToUtf8(value));
    return fields;
}

} // namespace

bool CTransferResultDelivery::StartInfoDelivery(int transferType, const std::string& transferId)
{
    return PostResult(ResultFields("resultStart", transferType, transferId));
}

bool CTransferResultDelivery::CompletedInfoDelivery(int transferType, const std::string& transferId,
                                                    const std::wstring& param)
{
    return PostResult(WithParam(ResultFields("resultCompleted", transferType, transferId), "_param", param));
}

bool CTransferResultDelivery::CancelInfoDelivery(int transferType, const std::string& transferId,
                                                 const std::wstring& param)
{
    return PostResult(WithParam(ResultFields("resultCancel", transferType, transferId), "_param", param));
}

bool CTransferResultDelivery::ErrorInfoDelivery(int transferType, const std::string& transferId,
                                                const std::wstring& param)
{
    return PostResult(WithParam(ResultFields("resultError", transferType, transferId), "_param", param));
}

bool CTransferResultDelivery::PauseInfoDelivery(int transferType, const std::string& transferId)
{
    return PostResult(ResultFields("resultPause", transferType, transferId));
}

bool CTransferResultDelivery::EraseTransferThread(int transferType, const std::string& transferId,
                                                  const std::wstring& scheduleId)
{
    return PostResult(
        WithParam(ResultFields("eraseTransferThread", transferType, transferId), "_scheduleId", scheduleId));
}

bool CTransferResultDelivery::GetDownloadTransferIds(const std::string& transferId, std::string& ids)
{
    std::wstring body;
    if (!PostResult({{"_action", "getDownloadTransferIds"}, {"_transferId", transferId}}, &body))
        return false;
    ids = WideToUtf8(body);
    return true;
}
