#include "engine/network/MultiAdapterInfo.h"

#include <mutex>

CMultiAdapterInfo::CMultiAdapterInfo(const std::wstring& ipAddress) : m_ipAddress(ipAddress) {}

void CMultiAdapterInfo::SetIpAddress(const std::wstring& ipAddress)
{
    std::unique_lock<std::shared_mutex> lock(m_ipAddressMutex);
    m_ipAddress = ipAddress;
}

std::wstring CMultiAdapterInfo::GetIpAddress()
{
    std::shared_lock<std::shared_mutex> lock(m_ipAddressMutex);
    return m_ipAddress;
}

void CMultiAdapterInfo::IncTransferringCount()
{
    std::unique_lock<std::shared_mutex> lock(m_transferringCountMutex);
    ++m_transferringCount;
}

void CMultiAdapterInfo::DecTransferringCount()
{
    std::unique_lock<std::shared_mutex> lock(m_transferringCountMutex);
    --m_transferringCount;
}

int CMultiAdapterInfo::GetTransferringCount()
{
    std::shared_lock<std::shared_mutex> lock(m_transferringCountMutex);
    return m_transferringCount;
}

void CMultiAdapterInfo::PushEnableUrl(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_enableUrlMutex);
    m_enableUrls.insert(url);
}

void CMultiAdapterInfo::EraseEnableUrl(const std::wstring& url)
{
    std::unique_lock<std::shared_mutex> lock(m_enableUrlMutex);
    m_enableUrls.erase(url);
}

bool CMultiAdapterInfo::ExistEnableUrl(const std::wstring& url)
{
    std::shared_lock<std::shared_mutex> lock(m_enableUrlMutex);
    return m_enableUrls.count(url) != 0;
}
