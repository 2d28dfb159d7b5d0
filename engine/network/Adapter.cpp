#include "engine/network/Adapter.h"

#include "common/constants/ProtocolNames.h"
#include "common/system/SystemInfo.h"
#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"

#include <iterator>
#include <utility>

namespace {

// One GET of the probe URL bound to the local address; any complete reply
// counts, whatever its status.
bool ServerAnswersFrom(const std::wstring& probeUrl, const std::wstring& localAddress)
{
    CTolvCURL client("", 10, 30, false, "", "", true);
    client.SetURL(probeUrl, true);
    client.SetHeader(L"Accept", Utf8ToWide(TRANSFER_SERVER_ACCEPT));
    client.SetHeader(L"Cache-Control", L"no-cache");
    client.SetInterface(localAddress);
    CResponseData response("UTF-8", false);
    client.SetResponseHeaderPtr(&response);
    client.SetDownloadDataPtr(&response, &WriteResponseData);
    return client.Perform() == CURLE_OK;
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
    const std::wstring probe = ProbeUrl(url);
    for (auto it = m_adapterList.begin(); it != m_adapterList.end();) {
        if (ServerAnswersFrom(probe, *it))
            ++it;
        else
            it = m_adapterList.erase(it);
    }
}
