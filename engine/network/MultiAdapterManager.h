#pragma once

#include "common/util/Singleton.h"
#include "engine/network/MultiAdapterInfo.h"

#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

// Process-wide record of which local address reaches which URL and how busy
// each address is, so that relayed transfers spread over the addresses. The
// address set is read once, when the manager is created, and kept for the
// life of the process.
class CMultiAdapterManager : public CSingleton<CMultiAdapterManager> {
public:
    // One record per local address of the machine.
    CMultiAdapterManager();
    // One record per given address (also for tests).
    explicit CMultiAdapterManager(const std::set<std::wstring>& addresses);
    // Makes a manager of exactly these addresses the process's one.
    static void InstallInstance(const std::set<std::wstring>& addresses)
    {
        CSingleton<CMultiAdapterManager>::InstallInstance(std::make_shared<CMultiAdapterManager>(addresses));
    }

    int GetAdpaterCount();
    std::wstring GetIpAddress(unsigned int n);
    void PushEnableUrl(const std::wstring& ipAddress, const std::wstring& url);
    void EraseEnableUrl(const std::wstring& ipAddress, const std::wstring& url);
    // The first idle address in text order that reaches the URL, else the
    // least busy such address (the earlier on a tie), counted one busier;
    // empty when no address reaches the URL.
    std::wstring GetOptimumIpAddress(const std::wstring& url);
    void DecTransferringCount(const std::wstring& ipAddress);

private:
    std::shared_mutex m_mutex;
    std::map<std::wstring, std::shared_ptr<CMultiAdapterInfo>> m_adapters;
};
