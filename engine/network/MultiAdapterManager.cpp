#include "engine/network/MultiAdapterManager.h"

#include "common/system/SystemInfo.h"

#include <climits>
#include <iterator>
#include <mutex>

CMultiAdapterManager::CMultiAdapterManager() : CMultiAdapterManager(GetLocalIpList()) {}

CMultiAdapterManager::CMultiAdapterManager(const std::set<std::wstring>& addresses)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    for (const std::wstring& address : addresses)
        m_adapters.emplace(address, std::make_shared<CMultiAdapterInfo>(address));
}

int CMultiAdapterManager::GetAdpaterCount()
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    return static_cast<int>(m_adapters.size());
}

std::wstring CMultiAdapterManager::GetIpAddress(unsigned int n)
{
    std::shared_lock<std::shared_mutex> lock(m_mutex);
    if (n >= m_adapters.size())
        return std::wstring();
    return std::next(m_adapters.begin(), n)->second->GetIpAddress();
}

void CMultiAdapterManager::PushEnableUrl(const std::wstring& ipAddress, const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto it = m_adapters.find(ipAddress);
    if (it != m_adapters.end())
        it->second->PushEnableUrl(url);
}

void CMultiAdapterManager::EraseEnableUrl(const std::wstring& ipAddress, const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto it = m_adapters.find(ipAddress);
    if (it != m_adapters.end())
        it->second->EraseEnableUrl(url);
}

std::wstring CMultiAdapterManager::GetOptimumIpAddress(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    std::shared_ptr<CMultiAdapterInfo> best;
    int bestCount = INT_MAX;
    for (const auto& entry : m_adapters) {
        const std::shared_ptr<CMultiAdapterInfo>& info = entry.second;
        if (!info->ExistEnableUrl(url))
            continue;
        int count = info->GetTransferringCount();
        if (count == 0) {
            best = info;
            break;
        }
        if (count < bestCount) {
            best = info;
            bestCount = count;
        }
    }
    if (!best)
        return std::wstring();
    best->IncTransferringCount();
    return best->GetIpAddress();
}

void CMultiAdapterManager::DecTransferringCount(const std::wstring& ipAddress)
{
    std::unique_lock<std::shared_mutex> lock(m_mutex);
    auto it = m_adapters.find(ipAddress);
    if (it != m_adapters.end())
        it->second->DecTransferringCount();
}
