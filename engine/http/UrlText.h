#pragma once

// The URL texts the HTTP client builds: escaping as libcurl does it, the
// normalised request URL and the normalised proxy entry, on UTF-8 text; and
// the pieces of a URL that the transfers compare and log. Pure functions.

#include <string>

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and
// two upper-case hex digits; with keepPlus a "+" stays as it is.
std::string UrlEscape(const std::string& text, bool keepPlus = false);
// "%" and two hex digits become that byte; anything else is kept.
std::string UrlUnescape(const std::string& text);

struct NormalisedUrl {
    std::string scheme;     // "http" when the URL names none
    std::string libraryUrl; // what the library is given
};

// The request URL as the library gets it: scheme, host, the port always
// written (the override, else the URL's, else 443 for https and 80), the
// path segments and the query. Each piece keeps the escapes it carries as
// they came ("%2B" stays "%2B", "%2F" stays in its segment) and "+", and
// every other byte that is not A-Z, a-z, 0-9, "-", ".", "_" or "~" is
// escaped; the query keeps its "=" and "&". plain true: query pieces
// without "=" are dropped and names are kept as they are.
NormalisedUrl NormaliseUrl(const std::string& url, bool plain, bool https, const std::string& portOverride);

struct NormalisedProxy {
    std::string proxy; // scheme://host:port[/path][?query]
    std::string port;  // the port text, which may be empty or not a number
};

// A proxy entry ("[scheme://]host[:port][/path][?query]"): without a port it
// takes 443 when the request is https, else 80; path and query escaped as
// the request URL's.
NormalisedProxy NormaliseProxyEntry(const std::string& entry, bool https);

// The host of a URL: after "://" when it has one, before the first "/" and
// then before the first ":".
std::string UrlHost(const std::string& url);

// scheme://host:port of a URL as the client sends it (lower case).
std::wstring UrlOrigin(const std::wstring& url, const std::wstring& portOverride);
// The URL without its query.
std::wstring WithoutQuery(const std::wstring& url);
// The request text for the log with the request line's query (a pre-signed
// URL's signature) cut off.
std::wstring WithoutRequestQuery(const std::wstring& requestText);
