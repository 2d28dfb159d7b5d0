#include "engine/network/MultiAdapterManager.h"

#include "common/system/SystemInfo.h"

#include <gtest/gtest.h>

namespace {

TEST(MultiAdapterManagerTest, IdleAddressesFirstThenTheLeastBusy)
{
    CMultiAdapterManager manager({L"10.0.0.2", L"10.0.0.1", L"10.0.0.3"});
    const std::wstring url = L"https://dest.example/relay";
    manager.PushEnableUrl(L"10.0.0.1", url);
    manager.PushEnableUrl(L"10.0.0.2", url);

    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.1");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.1");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
    manager.DecTransferringCount(L"10.0.0.2");
    manager.DecTransferringCount(L"10.0.0.2");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
}

TEST(MultiAdapterManagerTest, UnreachableUrlsAndUnknownAddresses)
{
    CMultiAdapterManager manager({L"10.0.0.1", L"10.0.0.2"});
    const std::wstring url = L"https://dest.example/relay";
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"");
    manager.PushEnableUrl(L"10.9.9.9", url); // not an address of the machine: ignored
    manager.DecTransferringCount(L"10.9.9.9");
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"");

    manager.PushEnableUrl(L"10.0.0.2", url);
    manager.EraseEnableUrl(L"10.0.0.2", url);
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"");
    manager.PushEnableUrl(L"10.0.0.2", url);
    EXPECT_EQ(manager.GetOptimumIpAddress(url + L"/other"), L"") << "URLs compare as exact texts";
    EXPECT_EQ(manager.GetOptimumIpAddress(url), L"10.0.0.2");
}

TEST(MultiAdapterManagerTest, AddressesByIndex)
{
    CMultiAdapterManager manager({L"10.0.0.9", L"10.0.0.10"});
    ASSERT_EQ(manager.GetAdpaterCount(), 2);
    EXPECT_EQ(manager.GetIpAddress(0), L"10.0.0.10");
    EXPECT_EQ(manager.GetIpAddress(1), L"10.0.0.9");
    EXPECT_EQ(manager.GetIpAddress(2), L"");
}

TEST(MultiAdapterManagerTest, OneInstanceWithTheMachinesAddresses)
{
    std::shared_ptr<CMultiAdapterManager> manager = CMultiAdapterManager::Instance();
    EXPECT_EQ(manager, CMultiAdapterManager::Instance());
    EXPECT_EQ(manager->GetAdpaterCount(), static_cast<int>(GetLocalIpList().size()));
    CMultiAdapterManager::FreeInstance();
    EXPECT_NE(manager, CMultiAdapterManager::Instance());
    CMultiAdapterManager::FreeInstance();
}

} // namespace
