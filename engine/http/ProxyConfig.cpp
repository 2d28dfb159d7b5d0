/*
 * Answers which proxies a URL should go through, from settings its owner has put into a
 * CProxyInfo. The setters split their text into pieces and store them as proxy URLs by protocol
 * and as bypass entries. GetProxyUrl then takes either the auto-config branch or the stored URL
 * for the protocol, and lastly empties the list when the URL's host matches a bypass entry.
 */
#include "engine/http/ProxyConfig.h"

#include <boost/algorithm/string/predicate.hpp>

#include "common/util/TextConversion.h"
#include "engine/http/ResponseData.h"
#include "engine/http/TolvCURL.h"
#include "engine/http/UrlText.h"

namespace {

// Empty pieces are dropped, so ";a;;b;" split at ";" gives "a" and "b". After a trailing separator
// start equals the length, where substr still yields empty text instead of throwing.
std::vector<std::wstring> NonEmptyPieces(const std::wstring& text, wchar_t separator)
{
    std::vector<std::wstring> pieces;
    std::wstring::size_type start = 0;
    while (start <= text.size()) {
        std::wstring::size_type end = text.find(separator, start);
        std::wstring piece = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        if (!piece.empty())
            pieces.push_back(piece);
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    return pieces;
}

// Without a star the whole host must equal the entry, case included. With one, the texts between
// stars are looked for in turn: "*.test" matches "a.test", where ".test" is found at 1, but not
// the host ".test", where it is found at 0 and the star would stand for nothing.
bool EntryMatches(const std::wstring& host, const std::wstring& entry)
{
    if (entry.find(L'*') == std::wstring::npos)
        return entry == host;
    const std::vector<std::wstring> tokens = NonEmptyPieces(entry, L'*');
    if (tokens.empty())
        return true;
    std::size_t first = 0;
    std::wstring::size_type position = 0;
    // An entry that does not begin with a star ties its first text to the start of the host.
    if (entry[0] != L'*') {
        if (!boost::starts_with(host, tokens[0]))
            return false;
        first = 1;
    }
    for (std::size_t i = first; i < tokens.size(); ++i) {
        const std::wstring::size_type found = host.find(tokens[i], position);
        if (found == std::wstring::npos || found <= position)
            return false;
        position = found + tokens[i].size();
    }
    return true;
}

} // namespace

void CProxyInfo::Init()
{
    m_useProxy = false;
    m_autoDetect = false;
    m_proxyUrls.clear();
    m_byPass.clear();
}

std::wstring CProxyInfo::GetProxyURL(const std::wstring& protocol) const
{
    auto found = m_proxyUrls.find(protocol);
    if (found == m_proxyUrls.end())
        found = m_proxyUrls.find(L"ALL_PROTOCOL");
    return found == m_proxyUrls.end() ? std::wstring() : found->second;
}

void CProxyConfig::SetIEProxyUrl(const std::wstring& text)
{
    const std::vector<std::wstring> pieces = NonEmptyPieces(text, L';');
    // A single piece goes under the key GetProxyURL falls back to, so it serves protocols that
    // have no entry of their own.
    if (pieces.size() == 1) {
        m_info.SetProxyUrl(L"ALL_PROTOCOL", pieces[0]);
        return;
    }
    // "http=p:80;https=q:81" stores "p:80" under "http" and "q:81" under "https"; keys stored
    // earlier and not named here stay.
    for (const std::wstring& piece : pieces) {
        const std::wstring::size_type equals = piece.find(L'=');
        if (equals == std::wstring::npos)
            m_info.SetProxyUrl(piece, piece);
        else
            m_info.SetProxyUrl(piece.substr(0, equals), piece.substr(equals + 1));
    }
}

void CProxyConfig::SetProxyByPass(const std::wstring& text, const std::wstring&)
{
    for (const std::wstring& entry : NonEmptyPieces(text, L'*'))
        m_info.SetProxyByPass(entry);
}

bool CProxyConfig::ExcuteProxyByPass(const std::wstring& url, const std::vector<std::wstring>& entries) const
{
    const std::wstring host = Utf8ToWide(UrlHost(WideToUtf8(url)));
    for (const std::wstring& entry : entries)
        if (EntryMatches(host, entry))
            return true;
    return false;
}

std::vector<std::wstring> CProxyConfig::GetProxyUrl(const std::wstring& url, const std::wstring&,
                                                    const std::wstring& protocol,
                                                    const std::string& charset) const
{
    std::vector<std::wstring> proxies;
    // While an auto-config URL is set, the stored proxy URLs are not looked at and the list stays
    // empty, as ExcuteAutoConfigUrl writes nothing to found.
    if (m_info.IsAutoConfigURL()) {
        // The script is fetched but there is nothing to run it with here.
        CTolvCURL client("", 10, 30, false, "", "", true);
        client.SetURL(m_info.GetAuotConfigUrl(), true);
        CResponseData response(charset, false);
        client.SetResponseHeaderPtr(&response);
        client.SetDownloadDataPtr(&response, &WriteResponseData);
        std::wstring script;
        std::wstring found;
        if (client.Perform() == CURLE_OK && response.IsResponseOK())
            ExcuteAutoConfigUrl(url, response.GetResponseData(), script, found);
    } else if (m_info.IsProxyURL()) {
        proxies.push_back(m_info.GetProxyURL(protocol));
    }
    // Runs last so that a bypass match wins over whatever the branches above put in the list.
    if (ExcuteProxyByPass(url, m_info.GetProxyByPass()))
        proxies.clear();
    return proxies;
}

int CProxyConfig::GetIEProxyInfo()
{
    m_info.Init();
    return 0;
}

int CProxyConfig::GetOpera12ProxyInfo()
{
    m_info.Init();
    return 0;
}

int CProxyConfig::GetMacSystemProxyInfo()
{
    m_info.Init();
    return 0;
}
