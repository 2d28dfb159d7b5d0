#pragma once

// Which web pages may use the agent's local servers. A request that names
// where it comes from (an Origin or Referer header, or a Sec-Fetch-Site
// other than "none") is served only for an allowed origin: a loopback page
// (http or https on 127.0.0.1, [::1] or localhost, any port), one of the
// servers the agent is linked to ("host" and the callback URLs of
// "host.conf", read at each check) or an origin listed in "allowed_origins"
// of "server.conf" ("*" there allows every origin). Requests that name none
// (the tray, command-line tools) are served.
//
// A page on a name that resolves to this machine (DNS rebinding) sends its
// requests as same-origin ones, which name no origin; only its Host header
// shows it. So a request whose Host names another host than 127.0.0.1,
// [::1], localhost or the host of an allowed origin is refused as well.
// Requests without Host (HTTP/1.0 tools) are not affected.

#include <string>
#include <vector>

class COriginPolicy {
public:
    COriginPolicy() = default;
    explicit COriginPolicy(const std::vector<std::string>& listedOrigins);

    bool AllowsAnyOrigin() const { return m_anyOrigin; }
    // An origin "scheme://host[:port]" (scheme and host in any case; a
    // missing port is the scheme's default).
    bool IsAllowedOrigin(const std::string& origin) const;
    // The origin rule for one request; absent headers are null.
    bool AllowsRequest(const char* origin, const char* referer, const char* secFetchSite) const;
    // The Host rule: "host[:port]" (host in any case, any port); null when
    // the request has none.
    bool AllowsHost(const char* host) const;

    // The headers of a page request that the rules read; absent ones null.
    struct PageHeaders {
        const char* origin = nullptr;
        const char* referer = nullptr;
        const char* secFetchSite = nullptr;
        const char* host = nullptr;
    };
    // Both rules: empty when the request may be served, otherwise why not
    // (for the error log).
    std::string RefusalOf(const PageHeaders& headers) const;

    // The front of a referer: up to the first "/" after "://", or up to its
    // first "/" when it has no "://"; whole when there is no such "/".
    static std::string OriginOfReferer(const std::string& referer);

private:
    std::vector<std::string> m_listed;      // normalised
    std::vector<std::string> m_listedHosts; // lower case, IPv6 in brackets
    bool m_anyOrigin = false;
};
