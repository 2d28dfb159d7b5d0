/*
 * Takes URL, proxy and request texts apart at their delimiters, then escapes the pieces one by one
 * or cuts away what is not wanted. NormaliseUrl and NormaliseProxyEntry both split off the scheme
 * first and the query next, and leave the rest to PathText and QueryText. UrlOrigin cuts its
 * result out of NormaliseUrl's, so it follows any change made there. Nothing is rejected: a
 * missing piece becomes a default or an empty text.
 */
#include "engine/http/UrlText.h"

#include <cctype>
#include <cstring>
#include <vector>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>

#include "common/util/TextConversion.h"

namespace {

// Splits at every separator, empty pieces kept.
std::vector<std::string> SplitAll(const std::string& text, char separator)
{
    // "a//b" split at "/" gives "a", "" and "b"; an empty text gives one empty piece, so the
    // result is never empty.
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return pieces;
        start = end + 1;
    }
}

bool IsUnreserved(unsigned char c)
{
    // In the default C locale isalnum takes ASCII letters and digits only, so each byte of a
    // multi-byte UTF-8 character is escaped.
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void AppendEscaped(std::string& out, unsigned char c)
{
    static const char digits[] = "0123456789ABCDEF";
    // The byte 0x2F gives "%2F": the high half, 2, picks "2" and the low half, 15, picks "F". The
    // unsigned type keeps both indexes within 0 to 15.
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 0x0F];
}

bool IsEscapeAt(const std::string& text, std::size_t i)
{
    // Both digits must lie inside the text, so "%4" at its very end is no escape.
    return text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
           std::isxdigit(static_cast<unsigned char>(text[i + 2]));
}

// Escapes the bytes a URL may not carry as they are and keeps the escapes
// it carries as they came: decoding them first would send "%2B" as "+",
// which servers read as a space. "+" itself and the bytes of alsoKept stay.
std::string EscapeKeepingEscapes(const std::string& text, const char* alsoKept = "")
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Tested first, since a "%" reaching the last branch becomes "%25": "%41" stays as it is,
        // but "100%" turns into "100%25". The loop's own step adds the third character to the two
        // skipped here.
        if (IsEscapeAt(text, i)) {
            out.append(text, i, 3);
            i += 2;
        } else if (IsUnreserved(c) || c == '+' || (c != '\0' && std::strchr(alsoKept, c))) {
            // NUL is kept away from strchr in the test above because strchr would find the list's
            // terminator and let the byte through unescaped.
            out += static_cast<char>(c);
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

// Non-empty path segments, each escaped and followed by "/"; the final "/"
// goes again unless the path itself ends with one.
std::string PathText(const std::string& path)
{
    std::string out;
    for (const std::string& segment : SplitAll(path, '/'))
        if (!segment.empty())
            out += EscapeKeepingEscapes(segment) + "/";
    // "a//b" has become "a/b/" here and ends as "a/b", while "a/b/" keeps its last slash.
    if (!path.empty() && path.back() != '/' && !out.empty())
        out.pop_back();
    return out;
}

// Not plain: the whole query, its "=" and "&" kept. Plain: the pairs with a
// "=" only, each name as it is.
std::string QueryText(const std::string& query, bool plain)
{
    if (!plain)
        return EscapeKeepingEscapes(query, "=&");
    std::string out;
    for (const std::string& piece : SplitAll(query, '&')) {
        // Only the first "=" divides a piece. In plain mode "a=b=c&d" gives "a=b%3Dc": the value's
        // own "=" is escaped and "d" is dropped.
        const std::string::size_type equals = piece.find('=');
        if (piece.empty() || equals == std::string::npos)
            continue;
        out += piece.substr(0, equals) + "=" + EscapeKeepingEscapes(piece.substr(equals + 1)) + "&";
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

} // namespace

// Escapes "%" as well, so a text that already carries escapes is escaped twice: "%2B" becomes
// "%252B". EscapeKeepingEscapes is the one that leaves them alone.
std::string UrlEscape(const std::string& text, bool keepPlus)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (IsUnreserved(c) || (keepPlus && c == '+'))
            out += static_cast<char>(c);
        else
            AppendEscaped(out, c);
    }
    return out;
}

std::string UrlUnescape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsEscapeAt(text, i)) {
            // IsEscapeAt has checked both digits, so stoi cannot throw. The text is decoded once
            // only: "%2541" gives "%41", not "A".
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

NormalisedUrl NormaliseUrl(const std::string& url, bool plain, bool https, const std::string& portOverride)
{
    NormalisedUrl result;
    std::string rest = url;
    result.scheme = "http";
    const std::string::size_type separator = url.find("://");
    if (separator != std::string::npos) {
        result.scheme = url.substr(0, separator);
        rest = url.substr(separator + 3);
    }
    std::string query;
    // The query goes first, so that a "/" or ":" inside it is not taken for the start of the path
    // or the port.
    const std::string::size_type question = rest.find('?');
    if (question != std::string::npos) {
        query = rest.substr(question + 1);
        rest.erase(question);
    }
    std::string authority = rest;
    std::string path;
    const std::string::size_type slash = rest.find('/');
    if (slash != std::string::npos) {
        authority = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    }
    std::string host = authority;
    // The default follows the caller's https flag, not the scheme found in the URL, so the two
    // have to agree.
    std::string port = https ? "443" : "80";
    // Searched in the authority alone; a colon in the path cannot be mistaken for the port's.
    const std::string::size_type colon = authority.find(':');
    if (colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    // Replaces the port even when the URL names one.
    if (!portOverride.empty())
        port = portOverride;

    result.libraryUrl = EscapeKeepingEscapes(result.scheme) + "://" + EscapeKeepingEscapes(host) + ":" +
                        port + "/" + PathText(path);
    if (!query.empty())
        result.libraryUrl += "?" + QueryText(query, plain);
    return result;
}

NormalisedProxy NormaliseProxyEntry(const std::string& entry, bool https)
{
    NormalisedProxy result;
    std::string scheme = "http";
    std::string rest = entry;
    const std::string::size_type separator = entry.find("://");
    if (separator != std::string::npos) {
        scheme = entry.substr(0, separator);
        rest = entry.substr(separator + 3);
    }
    std::string query;
    const std::string::size_type question = rest.find('?');
    if (question != std::string::npos) {
        query = rest.substr(question + 1);
        rest.erase(question);
    }
    std::string host;
    std::string path;
    const std::string::size_type colon = rest.find(':');
    if (colon != std::string::npos) {
        host = rest.substr(0, colon);
        const std::string afterColon = rest.substr(colon + 1);
        const std::string::size_type slash = afterColon.find('/');
        // For "host:3128/p" the port is "3128" and the path "p". Without a slash the position is
        // npos, and substr then takes all that follows the colon.
        result.port = afterColon.substr(0, slash);
        path = slash == std::string::npos ? std::string() : afterColon.substr(slash + 1);
    } else {
        const std::string::size_type slash = rest.find('/');
        host = rest.substr(0, slash);
        result.port = https ? "443" : "80";
        path = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    result.proxy = UrlEscape(scheme) + "://" + UrlEscape(host) + ":" + result.port;
    // Unlike the request URL, an entry without a path gets no "/" after its port.
    if (!path.empty())
        result.proxy += "/" + PathText(path);
    if (!query.empty())
        result.proxy += "?" + QueryText(query, false);
    return result;
}

std::string UrlHost(const std::string& url)
{
    std::string rest = url;
    const std::string::size_type separator = url.find("://");
    if (separator != std::string::npos)
        rest = url.substr(separator + 3);
    // Cut at the slash before the colon, so a colon in the path does no harm: "host:8080/x"
    // becomes "host:8080", then "host". When a delimiter is absent, find gives npos and the whole
    // text stays.
    rest = rest.substr(0, rest.find('/'));
    return rest.substr(0, rest.find(':'));
}

std::wstring UrlOrigin(const std::wstring& url, const std::wstring& portOverride)
{
    const std::string narrow = WideToUtf8(url);
    const bool https = boost::istarts_with(narrow, "https://");
    const std::string library = NormaliseUrl(narrow, false, https, WideToUtf8(portOverride)).libraryUrl;
    const std::string::size_type separator = library.find("://");
    // Starts behind "://", as the scheme's own slashes would match otherwise. For a host "Host"
    // reached by https with no port named, what is left ends in "host:443".
    const std::string::size_type pathStart =
        separator == std::string::npos ? std::string::npos : library.find('/', separator + 3);
    return Utf8ToWide(boost::to_lower_copy(library.substr(0, pathStart)));
}

std::wstring WithoutQuery(const std::wstring& url)
{
    return url.substr(0, url.find(L'?'));
}

std::wstring WithoutRequestQuery(const std::wstring& requestText)
{
    const std::wstring::size_type lineEnd = requestText.find(L'\n');
    // A "?" after the first line end belongs to the headers or the body and leaves the text
    // unchanged. With a single line lineEnd is npos, the largest value, so the comparison still
    // holds and rfind below searches from the end.
    const std::wstring::size_type question = requestText.find(L'?');
    if (question == std::wstring::npos || question > lineEnd)
        return requestText;
    // The last space of the line precedes the version, so spaces within the query are cut with it:
    // "GET /a?b=1 HTTP/1.1" becomes "GET /a HTTP/1.1".
    const std::wstring::size_type versionStart = requestText.rfind(L' ', lineEnd);
    if (versionStart == std::wstring::npos || versionStart < question)
        return requestText;
    return requestText.substr(0, question) + requestText.substr(versionStart);
}
