#pragma once

// The status frames of the cloud connection as the user's tray shows them,
// and the account's verify key handed to the tray. Each call is true when
// the tray showed the frame. A connection without one shows nothing.

#include <string>

class CCloudTray {
public:
    virtual ~CCloudTray() = default;
    virtual bool SendShowNumberFrame(const std::wstring& userName, const std::wstring& trayUrl,
                                     const std::string& uniqueCode, bool show) = 0;
    virtual bool SendShowRegistered(const std::wstring& userName, const std::wstring& trayUrl) = 0;
    virtual bool SendShowDisconnectServer(const std::wstring& userName) = 0;
    virtual void GetVerifyKey(const std::wstring& userName, const std::string& verifyKey) = 0;
};

// The tray status frames of the cloud connection.
enum eTaskBarFrameType {
    TASKBAR_FRAME_NUMBER = 1,
    TASKBAR_FRAME_REGISTERED = 3,
    TASKBAR_FRAME_DISCONNECTED = 5,
};
