#include "agent/httpkit/OriginPolicy.h"

#include "engine/config/TolvagentConfig.h"

#include "common/util/TextConversion.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace {

struct OriginParts {
    std::string scheme;
    std::string host;
    std::string port;
};

// False for text that is no "scheme://host[:port]" (an optional trailing
// "/" is allowed).
bool SplitOrigin(const std::string& text, OriginParts& parts)
{
    std::string origin = boost::algorithm::trim_copy(text);
    if (!origin.empty() && origin.back() == '/')
        origin.pop_back();
    const std::string::size_type separator = origin.find("://");
    if (separator == std::string::npos || separator == 0)
        return false;
    parts.scheme = boost::algorithm::to_lower_copy(origin.substr(0, separator));
    std::string rest = origin.substr(separator + 3);
    if (rest.empty() || rest.find('/') != std::string::npos || rest.find('@') != std::string::npos)
        return false;
    std::string::size_type portColon = std::string::npos;
    if (rest[0] == '[') {
        const std::string::size_type close = rest.find(']');
        if (close == std::string::npos)
            return false;
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return false;
            portColon = close + 1;
        }
    } else {
        portColon = rest.find(':');
    }
    parts.host = boost::algorithm::to_lower_copy(rest.substr(0, portColon));
    parts.port = portColon == std::string::npos ? std::string() : rest.substr(portColon + 1);
    if (parts.host.empty())
        return false;
    for (char c : parts.port) {
        if (c < '0' || c > '9')
            return false;
    }
    if (parts.port.empty()) {
        if (parts.scheme == "http")
            parts.port = "80";
        else if (parts.scheme == "https")
            parts.port = "443";
    }
    while (parts.port.size() > 1 && parts.port[0] == '0')
        parts.port.erase(0, 1);
    return true;
}

// One spelling per origin, for comparison; empty when it is none.
std::string Normalise(const std::string& text)
{
    OriginParts parts;
    if (!SplitOrigin(text, parts))
        return std::string();
    return parts.scheme + "://" + parts.host + ":" + parts.port;
}

bool IsLoopbackName(const std::string& host)
{
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

bool IsLoopbackPage(const std::string& text)
{
    OriginParts parts;
    if (!SplitOrigin(text, parts) || (parts.scheme != "http" && parts.scheme != "https"))
        return false;
    return IsLoopbackName(parts.host);
}

// The origins of the servers the agent is linked to, read at each check.
std::vector<OriginParts> LinkedServers()
{
    std::shared_ptr<CTolvagentConfig> config = CTolvagentConfig::Instance();
    const std::string linked[] = {config->GetHost(), WideToUtf8(config->GetOriginCallbackUrl()),
                                  WideToUtf8(config->GetDestinationCallbackUrl())};
    std::vector<OriginParts> servers;
    for (const std::string& url : linked) {
        OriginParts parts;
        if (!url.empty() && SplitOrigin(COriginPolicy::OriginOfReferer(url), parts))
            servers.push_back(parts);
    }
    return servers;
}

bool IsLinkedServer(const std::string& normalised)
{
    for (const OriginParts& server : LinkedServers()) {
        if (server.scheme + "://" + server.host + ":" + server.port == normalised)
            return true;
    }
    return false;
}

// The host of a Host header value in lower case ("[...]" kept for IPv6);
// empty when it is none.
std::string HostOfHeader(const std::string& value)
{
    const std::string text = boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(value));
    std::string::size_type end = std::string::npos;
    if (!text.empty() && text[0] == '[') {
        end = text.find(']');
        if (end == std::string::npos)
            return std::string();
        ++end;
    } else {
        end = text.find(':');
    }
    const std::string host = text.substr(0, end);
    if (end != std::string::npos && end < text.size()) {
        if (text[end] != ':')
            return std::string();
        for (std::string::size_type i = end + 1; i < text.size(); ++i) {
            if (text[i] < '0' || text[i] > '9')
                return std::string();
        }
    }
    return host;
}

} // namespace

COriginPolicy::COriginPolicy(const std::vector<std::string>& listedOrigins)
{
    for (const std::string& origin : listedOrigins) {
        if (boost::algorithm::trim_copy(origin) == "*") {
            m_anyOrigin = true;
            continue;
        }
        OriginParts parts;
        if (SplitOrigin(origin, parts)) {
            m_listed.push_back(parts.scheme + "://" + parts.host + ":" + parts.port);
            m_listedHosts.push_back(parts.host);
        }
    }
}

bool COriginPolicy::IsAllowedOrigin(const std::string& origin) const
{
    if (m_anyOrigin)
        return true;
    const std::string normalised = Normalise(origin);
    if (normalised.empty())
        return false;
    if (IsLoopbackPage(origin))
        return true;
    for (const std::string& listed : m_listed) {
        if (listed == normalised)
            return true;
    }
    return IsLinkedServer(normalised);
}

bool COriginPolicy::AllowsRequest(const char* origin, const char* referer, const char* secFetchSite) const
{
    const bool fetchedByPage = secFetchSite != nullptr && std::string(secFetchSite) != "none";
    if (origin == nullptr && referer == nullptr && !fetchedByPage)
        return true;
    if (m_anyOrigin)
        return true;
    if (origin != nullptr)
        return IsAllowedOrigin(origin);
    if (referer != nullptr)
        return IsAllowedOrigin(OriginOfReferer(referer));
    return false;
}

bool COriginPolicy::AllowsHost(const char* host) const
{
    if (host == nullptr || m_anyOrigin)
        return true;
    const std::string name = HostOfHeader(host);
    if (name.empty())
        return false;
    if (IsLoopbackName(name))
        return true;
    for (const std::string& listed : m_listedHosts) {
        if (listed == name)
            return true;
    }
    for (const OriginParts& server : LinkedServers()) {
        if (server.host == name)
            return true;
    }
    return false;
}

std::string COriginPolicy::RefusalOf(const PageHeaders& headers) const
{
    if (!AllowsRequest(headers.origin, headers.referer, headers.secFetchSite))
        return std::string("page origin not allowed: ") + (headers.origin != nullptr ? headers.origin
                                                           : headers.referer != nullptr
                                                               ? headers.referer
                                                               : "(fetch metadata only)");
    if (!AllowsHost(headers.host))
        return std::string("page host not allowed: ") + headers.host;
    return std::string();
}

std::string COriginPolicy::OriginOfReferer(const std::string& referer)
{
    const std::string::size_type separator = referer.find("://");
    const std::string::size_type slash =
        separator == std::string::npos ? referer.find('/') : referer.find('/', separator + 3);
    return slash == std::string::npos ? referer : referer.substr(0, slash);
}
