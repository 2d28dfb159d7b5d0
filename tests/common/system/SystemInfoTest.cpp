#include "common/system/SystemInfo.h"

#include "common/util/TextConversion.h"

#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

using tolv::test::LoopbackServer;
using tolv::test::ScopedEnv;
using tolv::test::TempDir;
using tolv::test::WriteWholeFile;

TEST(SystemInfoNetworkTest, AddressesSkipLoopbackAndAgree)
{
    const std::set<std::wstring> addresses = GetLocalIpList();
    const std::wstring first = GetLocalIP();
    const std::regex dotted("(0|[1-9][0-9]{0,2})(\\.(0|[1-9][0-9]{0,2})){3}");
    for (const std::wstring& address : addresses) {
        const std::string text = WideToUtf8(address);
        EXPECT_TRUE(std::regex_match(text, dotted)) << text;
        EXPECT_NE(text.rfind("127.", 0), 0u) << text;
        EXPECT_NE(text, "0.0.0.0");
    }
    if (addresses.empty()) {
        EXPECT_EQ(first, L"");
        EXPECT_EQ(GetLocalMAC(), L"");
    } else {
        EXPECT_EQ(addresses.count(first), 1u);
    }
}

TEST(SystemInfoNetworkTest, HardwareAddressByExactAddressOnly)
{
    const std::regex mac("[0-9A-F]{2}(:[0-9A-F]{2}){5}");
    const std::wstring any = GetLocalMAC();
    if (!any.empty()) {
        EXPECT_TRUE(std::regex_match(WideToUtf8(any), mac)) << WideToUtf8(any);
    }

    EXPECT_EQ(GetLocalMAC(L"127.0.0.1"), L"");
    EXPECT_EQ(GetLocalMAC(L""), L"");
    for (const std::wstring& address : GetLocalIpList()) {
        const std::wstring found = GetLocalMAC(address);
        if (!found.empty()) {
            EXPECT_TRUE(std::regex_match(WideToUtf8(found), mac)) << WideToUtf8(found);
        }
        EXPECT_EQ(GetLocalMAC(L" " + address), L"");
        EXPECT_EQ(GetLocalMAC(address + L" "), L"");
    }
}

TEST(SystemInfoNetworkTest, CheckTcpPortSeesAListener)
{
    std::string port;
    {
        LoopbackServer listener([](int) {});
        ASSERT_GT(listener.port(), 0);
        port = std::to_string(listener.port());
        EXPECT_FALSE(CheckTcpPort(port));
        EXPECT_FALSE(CheckTcpPort("+" + port));
        // 65536 more is the same port once cut to 16 bits.
        EXPECT_FALSE(CheckTcpPort(std::to_string(listener.port() + 65536)));
    }
    EXPECT_TRUE(CheckTcpPort(port));
    EXPECT_TRUE(CheckTcpPort("+" + port));
}

TEST(SystemInfoNetworkTest, CheckTcpPortRejectsMalformedText)
{
    for (const char* text : {"", "abc", " 5033", "5033 ", "50a3", "+", "-", "2147483648", "99999999999"})
        EXPECT_FALSE(CheckTcpPort(text)) << '"' << text << '"';
}

TEST(SystemInfoProcTest, CpuModelFromFile)
{
    TempDir dir;
    struct Case {
        const char* content;
        const char* expected;
    } cases[] = {
        {"processor\t: 0\nmodel name\t: Example CPU\nmodel name\t: Second\n", " Example CPU"},
        {"processor\t: 0\nmodel name\t: A: B\n", " A: B"},
        {"Processor\t: ARMv7\nHardware\t: board\n", ""},
        {"model name\t:\nmodel name : Later\n", " Later"},
        {"model\t: short key\n", ""},
    };
    for (const Case& c : cases) {
        WriteWholeFile(dir.file("cpuinfo"), c.content);
        EXPECT_EQ(ReadCpuModel(dir.file("cpuinfo")), c.expected) << c.content;
    }
    EXPECT_EQ(ReadCpuModel(dir.file("missing")), "");
}

TEST(SystemInfoProcTest, FreeMemoryFromFile)
{
    TempDir dir;
    struct Case {
        const char* content;
        std::uint64_t expected;
    } cases[] = {
        {"MemTotal:       16000 kB\nMemFree:        812 kB\nMemAvailable:   9000 kB\n", 812},
        {"MemFree: 8 1 2 kB\n", 812},
        {"MemFree:\t812 kB\n", 0},
        {"MemFree:        kB\n", 0},
        {"MemTotal:       16000 kB\n", 0},
        {"MemFree: 77", 77},
    };
    for (const Case& c : cases) {
        WriteWholeFile(dir.file("meminfo"), c.content);
        EXPECT_EQ(ReadFreeMemory(dir.file("meminfo")), c.expected) << c.content;
    }
    EXPECT_EQ(ReadFreeMemory(dir.file("missing")), 0u);
}

TEST(SystemInfoProcTest, RealProcFilesAreRead)
{
    EXPECT_GT(GetFreeMemory(), 0u);
    EXPECT_EQ(GetCpuModel(), ReadCpuModel("/proc/cpuinfo"));
}

TEST(SystemInfoEnvTest, HomeDirTakesTheFirstSetVariable)
{
    {
        ScopedEnv home("HOME", "/home/u");
        ScopedEnv drive("HOMEDRIVE", "C:");
        EXPECT_EQ(GetHomeDir(), "/home/u");
    }
    {
        ScopedEnv home("HOME", "");
        ScopedEnv drive("HOMEDRIVE", "C:");
        ScopedEnv path("HOMEPATH", "\\Users\\u");
        EXPECT_EQ(GetHomeDir(), "C:");
    }
    {
        ScopedEnv home("HOME");
        ScopedEnv drive("HOMEDRIVE", "");
        ScopedEnv path("HOMEPATH", "\\Users\\u");
        EXPECT_EQ(GetHomeDir(), "\\Users\\u");
    }
    {
        ScopedEnv home("HOME");
        ScopedEnv drive("HOMEDRIVE");
        ScopedEnv path("HOMEPATH");
        EXPECT_EQ(GetHomeDir(), "");
    }
}

TEST(SystemInfoEnvTest, UserNameFromPortIsAlwaysEmpty)
{
    for (int port : {0, 5033, 65535, -1})
        EXPECT_EQ(GetUserNameFromPort(port), L"");
}
