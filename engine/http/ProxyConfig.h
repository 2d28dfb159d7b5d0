#pragma once

// Through which proxies a request to a URL goes. The system's and the
// browsers' proxy settings are not read on this platform and proxy
// auto-config scripts are not run: a configuration says "no proxy" unless its
// owner fills it.

#include <map>
#include <string>
#include <vector>

class CProxyInfo {
public:
    CProxyInfo() { Init(); }
    // Flags off, proxy URLs and bypass list emptied; the auto-config URL stays.
    void Init();

    bool UseProxy() const { return m_useProxy; }
    void SetUseProxy(bool use) { m_useProxy = use; }
    bool IsAutoDetect() const { return m_autoDetect; }
    void SetAutoDetect(bool autoDetect) { m_autoDetect = autoDetect; }
    void SetAutoConfigUrl(const std::wstring& url) { m_autoConfigUrl = url; }
    std::wstring GetAuotConfigUrl() const { return m_autoConfigUrl; }
    bool IsAutoConfigURL() const { return !m_autoConfigUrl.empty(); }

    // Inserts, or replaces the URL of an equal protocol key.
    void SetProxyUrl(const std::wstring& protocol, const std::wstring& url) { m_proxyUrls[protocol] = url; }
    // The protocol's URL, else the "ALL_PROTOCOL" one, else empty.
    std::wstring GetProxyURL(const std::wstring& protocol) const;
    bool IsProxyURL() const { return !m_proxyUrls.empty(); }
    void SetProxyByPass(const std::wstring& entry) { m_byPass.push_back(entry); }
    std::vector<std::wstring> GetProxyByPass() const { return m_byPass; }
    bool IsProxyByPass() const { return !m_byPass.empty(); }

private:
    bool m_useProxy = false;
    bool m_autoDetect = false;
    std::wstring m_autoConfigUrl;
    std::map<std::wstring, std::wstring> m_proxyUrls;
    std::vector<std::wstring> m_byPass;
};

class CProxyConfig {
public:
    CProxyConfig() = default;
    CProxyConfig(const std::wstring& browserInfo, const std::wstring& secondText)
        : m_browserInfo(browserInfo), m_secondText(secondText)
    {
    }

    void SetBrowserInfo(const std::wstring& browserInfo) { m_browserInfo = browserInfo; }
    void SetUserAgent(const std::wstring& userAgent) { m_userAgent = userAgent; }
    void SetUseProxy(bool use) { m_info.SetUseProxy(use); }
    bool GetUseProxy() const { return m_info.UseProxy(); }
    void SetAutoDetect(bool autoDetect) { m_info.SetAutoDetect(autoDetect); }
    bool GetAutoDetect() const { return m_info.IsAutoDetect(); }
    void SetAutoConfigUrl(const std::wstring& url) { m_info.SetAutoConfigUrl(url); }

    // "protocol=url;protocol=url", or one entry for every protocol.
    void SetIEProxyUrl(const std::wstring& text);
    // Entries separated by "*"; the second text is not used.
    void SetProxyByPass(const std::wstring& text, const std::wstring& unused);
    // True when the URL's host matches an entry ("*" matches any text).
    bool ExcuteProxyByPass(const std::wstring& url, const std::vector<std::wstring>& entries) const;
    // The proxies to try for the URL, in order; empty: none.
    std::vector<std::wstring> GetProxyUrl(const std::wstring& url, const std::wstring& localAddress,
                                          const std::wstring& protocol, const std::string& charset) const;

    // The system and browser lookups: nothing to read on this platform.
    int ExcuteProxyUrl() { return 0; }
    int GetIEProxyInfo();
    int GetFireFoxProxyInfo() { return 1; }
    int GetChromeProxyInfo() { return 0; }
    int GetOpera12ProxyInfo();
    int GetOpera15ProxyInfo() { return 0; }
    int GetSafariProxyInfo() { return 0; }
    int GetMacSystemProxyInfo();
    int ExcuteAutoConfigUrl(const std::wstring&, const std::wstring&, std::wstring&, std::wstring&) const
    {
        return 0;
    }

    const CProxyInfo& GetProxyInfo() const { return m_info; }

private:
    std::wstring m_browserInfo;
    std::wstring m_secondText;
    std::wstring m_userAgent;
    CProxyInfo m_info;
};
