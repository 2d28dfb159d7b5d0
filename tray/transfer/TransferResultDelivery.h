#pragma once

// Reports of the transfers the tray runs itself to the agent's
// "/trayTransferResult" route: one form post per report, no retry.

#include <string>

class CTransferResultDelivery {
public:
    bool StartInfoDelivery(int transferType, const std::string& transferId);
    bool CompletedInfoDelivery(int transferType, const std::string& transferId, const std::wstring& param);
    bool CancelInfoDelivery(int transferType, const std::string& transferId, const std::wstring& param);
    bool ErrorInfoDelivery(int transferType, const std::string& transferId, const std::wstring& param);
    bool PauseInfoDelivery(int transferType, const std::string& transferId);
    bool EraseTransferThread(int transferType, const std::string& transferId, const std::wstring& scheduleId);
    // The agent's other download ids ("'a','b'"); ids keeps its content on
    // failure.
    bool GetDownloadTransferIds(const std::string& transferId, std::string& ids);
};
