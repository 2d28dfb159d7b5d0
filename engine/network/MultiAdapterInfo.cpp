#include "engine/network/MultiAdapterInfo.h"

CMultiAdapterInfo::CMultiAdapterInfo(const std::wstring& ipAddress) : m_ipAddress(ipAddress) {}

void CMultiAdapterInfo::SetIpAddress(const std::wstring& ipAddress)
{
    m_ipAddress.Set(ipAddress);
}

std::wstring CMultiAdapterInfo::GetIpAddress()
{
    return m_ipAddress.Get();
}

void CMultiAdapterInfo::IncTransferringCount()
{
    m_transferringCount.Update([](int& count) { ++count; });
}

void CMultiAdapterInfo::DecTransferringCount()
{
    m_transferringCount.Update([](int& count) { --count; });
}

int CMultiAdapterInfo::GetTransferringCount()
{
    return m_transferringCount.Get();
}

void CMultiAdapterInfo::PushEnableUrl(const std::wstring& url)
{
    m_enableUrls.Update([&](std::set<std::wstring>& urls) { urls.insert(url); });
}

void CMultiAdapterInfo::EraseEnableUrl(const std::wstring& url)
{
    m_enableUrls.Update([&](std::set<std::wstring>& urls) { urls.erase(url); });
}

bool CMultiAdapterInfo::ExistEnableUrl(const std::wstring& url)
{
    return m_enableUrls.Read([&](const std::set<std::wstring>& urls) { return urls.count(url) != 0; });
}
