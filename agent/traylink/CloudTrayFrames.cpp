#include "agent/traylink/CloudTrayFrames.h"

#include "agent/traylink/TolvtrayManager.h"

bool CTrayManagerFrames::SendShowNumberFrame(const std::wstring& userName, const std::wstring& trayUrl,
                                             const std::string& uniqueCode, bool show)
{
    return CTolvtrayManager::Instance()->SendShowNumberFrame(userName, trayUrl, uniqueCode, show);
}

bool CTrayManagerFrames::SendShowRegistered(const std::wstring& userName, const std::wstring& trayUrl)
{
    return CTolvtrayManager::Instance()->SendShowRegistered(userName, trayUrl);
}

bool CTrayManagerFrames::SendShowDisconnectServer(const std::wstring& userName)
{
    return CTolvtrayManager::Instance()->SendShowDisconnectServer(userName);
}

void CTrayManagerFrames::GetVerifyKey(const std::wstring& userName, const std::string& verifyKey)
{
    CTolvtrayManager::Instance()->GetVerifyKey(userName, verifyKey);
}
