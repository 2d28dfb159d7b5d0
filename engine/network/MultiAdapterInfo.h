#pragma once

#include "common/util/LockedField.h"

#include <set>
#include <string>

// One local address as the relay module sees it: the URLs reachable through
// it and the number of transfers running through it now.
class CMultiAdapterInfo {
public:
    CMultiAdapterInfo() = default;
    explicit CMultiAdapterInfo(const std::wstring& ipAddress);

    void SetIpAddress(const std::wstring& ipAddress);
    std::wstring GetIpAddress();

    void IncTransferringCount();
    void DecTransferringCount();
    int GetTransferringCount();

    void PushEnableUrl(const std::wstring& url);
    void EraseEnableUrl(const std::wstring& url);
    bool ExistEnableUrl(const std::wstring& url);

private:
    LockedField<std::wstring> m_ipAddress;
    LockedField<int> m_transferringCount{0};
    LockedField<std::set<std::wstring>> m_enableUrls;
};
