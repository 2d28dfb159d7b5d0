#include "engine/network/Adapter.h"

#include "common/constants/ProtocolNames.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"

#include <curl/curl.h>
#include <iterator>
#include <memory>
#include <utility>

namespace {

struct CurlCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

size_t DiscardBody(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// One GET of the probe URL bound to the local address; any complete reply
// counts, whatever its status.
bool ServerAnswersFrom(const std::string& probeUrl, const std::string& localAddress)
{
    std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
    if (!handle)
        return false;
    CURL* curl = handle.get();
    std::unique_ptr<curl_slist, HeaderListFree> headers;
    const std::string accept = std::string("Accept: ") + TRANSFER_SERVER_ACCEPT;
    for (const char* header : {accept.c_str(), "Cache-Control: no-cache"})
        headers.reset(curl_slist_append(headers.release(), header));
    curl_easy_setopt(curl, CURLOPT_URL, probeUrl.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_INTERFACE, ("host!" + localAddress).c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
    return curl_easy_perform(curl) == CURLE_OK;
}

} // namespace

CAdapter::CAdapter(std::set<std::wstring> addresses) : m_adapterList(std::move(addresses)) {}

void CAdapter::FindAdapterList()
{
    m_adapterList = GetLocalIpList();
}

std::set<std::wstring> CAdapter::GetAdapterList() const
{
    return m_adapterList;
}

std::wstring CAdapter::GetAdapterList(int n) const
{
    if (m_adapterList.empty() || n < 0)
        return std::wstring();
    auto it = m_adapterList.begin();
    std::advance(it, static_cast<std::size_t>(n) % m_adapterList.size());
    return *it;
}

std::wstring CAdapter::ProbeUrl(const std::wstring& url)
{
    std::wstring scheme = L"http://";
    std::wstring rest = url;
    std::wstring::size_type separator = url.find(L"://");
    if (separator != std::wstring::npos) {
        scheme = url.substr(0, separator + 3);
        rest = url.substr(separator + 3);
    }
    std::wstring::size_type slash = rest.find(L'/');
    if (slash != std::wstring::npos)
        rest = rest.substr(0, slash + 1);
    return scheme + rest;
}

void CAdapter::CheckValidAdapterList(const std::wstring& url)
{
    if (url.empty() || m_adapterList.size() <= 1)
        return;
    std::string probe = WideToUtf8(ProbeUrl(url));
    for (auto it = m_adapterList.begin(); it != m_adapterList.end();) {
        if (ServerAnswersFrom(probe, WideToUtf8(*it)))
            ++it;
        else
            it = m_adapterList.erase(it);
    }
}
