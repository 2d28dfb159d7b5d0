#pragma once

// The cloud connection's status frames and the account's verify key, shown
// and handed over by the user's tray through the tray manager.

#include "agent/cloud/CloudTray.h"

class CTrayManagerFrames : public CCloudTray {
public:
    bool SendShowNumberFrame(const std::wstring& userName, const std::wstring& trayUrl,
                             const std::string& uniqueCode, bool show) override;
    bool SendShowRegistered(const std::wstring& userName, const std::wstring& trayUrl) override;
    bool SendShowDisconnectServer(const std::wstring& userName) override;
    void GetVerifyKey(const std::wstring& userName, const std::string& verifyKey) override;
};
