#include "engine/http/ProxyConfig.h"

#include <gtest/gtest.h>

namespace {

TEST(ProxyConfigTest, ADefaultConfigurationUsesNoProxy)
{
    CProxyConfig configuration;
    EXPECT_EQ(configuration.ExcuteProxyUrl(), 0);
    EXPECT_FALSE(configuration.GetUseProxy());
    EXPECT_TRUE(configuration.GetProxyUrl(L"http://srv/x", L"10.0.0.1", L"http", "UTF-8").empty());
    EXPECT_EQ(configuration.GetFireFoxProxyInfo(), 1);
    EXPECT_EQ(configuration.GetChromeProxyInfo(), 0);
}

TEST(ProxyConfigTest, ProxyListTextFillsTheProtocolMap)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* protocol;
        const wchar_t* proxy;
    } cases[] = {
        {L"proxy:3128", L"https", L"proxy:3128"},
        {L"http=p1:80", L"ftp", L"http=p1:80"}, // one piece: whole, for every protocol
        {L"http=p1:80;https=p2:443", L"https", L"p2:443"},
        {L"http=p1:80;https=p2:443", L"ftp", L""},
        {L"http=p1:80;http=p3:81", L"http", L"p3:81"},
        {L"a;b", L"a", L"a"},
        {L";;", L"http", L""},
        {L"http=p1;;https=p2", L"http", L"p1"},
    };
    for (const Case& c : cases) {
        CProxyConfig configuration;
        configuration.SetIEProxyUrl(c.text);
        EXPECT_EQ(configuration.GetProxyInfo().GetProxyURL(c.protocol), c.proxy)
            << c.text << " / " << c.protocol;
    }
    CProxyConfig empty;
    empty.SetIEProxyUrl(L";;");
    EXPECT_FALSE(empty.GetProxyInfo().IsProxyURL());
}

TEST(ProxyConfigTest, BypassEntriesMatchTheHostOnly)
{
    struct Case {
        const wchar_t* entry;
        const wchar_t* url;
        bool bypass;
    } cases[] = {
        {L"srv.example", L"http://srv.example:8080/x", true},
        {L"srv.example", L"https://srv.example/x", true},
        {L"srv.example", L"http://SRV.example/x", false},
        {L"*example", L"http://srv.example/", true},
        {L"*example", L"http://example.org/", false},
        {L"*example", L"http://other.org/", false},
        {L"srv*", L"http://srv.example/", true},
        {L"srv*", L"http://my.srv/", false},
        {L"10.*.*.1", L"http://10.2.3.1/", true},
        {L"10.*.*.1", L"http://11.2.3.1/", false},
        {L"***", L"http://anything/", true},
        {L"srv.example", L"srv.example/path", true},
    };
    for (const Case& c : cases) {
        CProxyConfig configuration;
        EXPECT_EQ(configuration.ExcuteProxyByPass(c.url, {c.entry}), c.bypass) << c.entry << " / " << c.url;
    }
    CProxyConfig configuration;
    configuration.SetProxyByPass(L"a.example*b.example", L"unused");
    EXPECT_EQ(configuration.GetProxyInfo().GetProxyByPass(),
              (std::vector<std::wstring>{L"a.example", L"b.example"}));
}

TEST(ProxyConfigTest, LookupGivesTheProtocolsProxyUnlessBypassedOrAutoConfigured)
{
    CProxyConfig configuration;
    configuration.SetIEProxyUrl(L"proxy:3128");
    EXPECT_EQ(configuration.GetProxyUrl(L"http://srv/x", L"", L"ftp", "UTF-8"),
              std::vector<std::wstring>{L"proxy:3128"});
    configuration.SetProxyByPass(L"srv", L"");
    EXPECT_TRUE(configuration.GetProxyUrl(L"http://srv/x", L"", L"http", "UTF-8").empty());
    EXPECT_EQ(configuration.GetProxyUrl(L"http://other/x", L"", L"http", "UTF-8").size(), 1u);

    // A script is fetched but not run here: no proxy comes of it.
    CProxyConfig scripted;
    scripted.SetIEProxyUrl(L"proxy:3128");
    scripted.SetAutoConfigUrl(L"http://127.0.0.1:1/proxy.pac");
    EXPECT_TRUE(scripted.GetProxyUrl(L"http://other/x", L"", L"http", "UTF-8").empty());

    CProxyInfo info;
    info.SetUseProxy(true);
    info.SetAutoConfigUrl(L"http://pac");
    info.SetProxyUrl(L"http", L"p");
    info.Init();
    EXPECT_FALSE(info.UseProxy());
    EXPECT_FALSE(info.IsProxyURL());
    EXPECT_EQ(info.GetAuotConfigUrl(), L"http://pac");
}

} // namespace
