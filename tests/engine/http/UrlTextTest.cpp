/*
 * Checks the text work behind request addresses: normalising and escaping a URL, resolving a
 * relative path, building query fragments and normalising a proxy entry. Most tests are tables
 * that pair an input with the exact text expected. A recurring rule is that a separator depends on
 * how the address so far ends, and a default port on whether the request uses https.
 */
#include "engine/http/UrlText.h"
#include "engine/http/TolvCURL.h"

#include <gtest/gtest.h>

namespace {

// One URL with its settings and the result expected for it. The plain flag decides what becomes of
// query pieces without "=": they are dropped when it is set and kept when it is not.
struct UrlCase {
    const char* url;
    bool plain;
    // When empty, the port comes from the URL itself or else from the https flag.
    const char* port;
    const char* library;
};

TEST(NormaliseUrlTest, WritesThePortAndEscapesEachPiece)
{
    const UrlCase cases[] = {
        // The examples of the request setup.
        {"http://srv/app/put.jsp?name=a%20b&k=1", false, "", "http://srv:80/app/put.jsp?name=a%20b&k=1"},
        {"https://srv:8443/dl/file name.txt?_Action=get&n=x y&bad&p=%41", true, "",
         "https://srv:8443/dl/file%20name.txt?_Action=get&n=x%20y&p=%41"},
        {"http://srv/app", false, "9000", "http://srv:9000/app"},
        {"http://srv", false, "", "http://srv:80/"},
        {"https://srv", false, "", "https://srv:443/"},
        {"http://srv:8080?x=1", false, "", "http://srv:8080/?x=1"},
        {"http://srv/a:b", false, "", "http://srv:80/a%3Ab"},
        {"http://srv/a//b/", false, "", "http://srv:80/a/b/"},
        {"srv/a", false, "", "http://srv:80/a"},
        // Plain: pieces without "=" go, a query of only such pieces leaves "?".
        {"http://srv/x?flag&other", true, "", "http://srv:80/x?"},
        // Not plain: what came in escaped goes out escaped, in its own piece.
        {"http://srv/a%2Fb/c", false, "", "http://srv:80/a%2Fb/c"},
        {"http://srv/p?v=a%26b%3Dc&w=1", false, "", "http://srv:80/p?v=a%26b%3Dc&w=1"},
        {"http://srv/p?v=a+b", false, "", "http://srv:80/p?v=a+b"},
        {"http://srv/a+b?q=1+1", false, "", "http://srv:80/a+b?q=1+1"},
        {"http://srv/%3F?x=%3F", false, "", "http://srv:80/%3F?x=%3F"},
        {"http://srv/caf\xc3\xa9?n=\xc3\xa9", false, "", "http://srv:80/caf%C3%A9?n=%C3%A9"},
        {"http://srv/p?a=1&&b=2", false, "", "http://srv:80/p?a=1&&b=2"},
        {"http://srv/p?a#frag", false, "", "http://srv:80/p?a%23frag"},
        // Escapes are sent as they came, never decoded first: "%2B" is no "+".
        {"http://srv/a%2Bb%2f?sig=ab%2Bcd%2F%3D&v=%zz", false, "",
         "http://srv:80/a%2Bb%2f?sig=ab%2Bcd%2F%3D&v=%25zz"},
        {"https://srv/o%20k.bin?sig=a%2Bb c", true, "", "https://srv:443/o%20k.bin?sig=a%2Bb%20c"},
    };
    for (const UrlCase& c : cases) {
        // The flag is taken from the prefix, so "srv/a", which has no scheme, counts as http and
        // gets port 80.
        const bool https = std::string(c.url).rfind("https://", 0) == 0;
        EXPECT_EQ(NormaliseUrl(c.url, c.plain, https, c.port).libraryUrl, c.library) << c.url;
    }
    EXPECT_EQ(NormaliseUrl("srv/a", false, false, "").scheme, "http");
    EXPECT_EQ(NormaliseUrl("https://srv", false, true, "").scheme, "https");
}

// Letters, digits and "-._~" pass unescaped, and the second argument lets "+" through too.
// Unescaping accepts hex digits in either case but leaves "%zz" and the cut-off "%4" as they are.
TEST(NormaliseUrlTest, EscapingIsLibcurlsAndUnescapingKeepsBrokenSequences)
{
    EXPECT_EQ(UrlEscape("aZ09-._~ /:?&=+%"), "aZ09-._~%20%2F%3A%3F%26%3D%2B%25");
    EXPECT_EQ(UrlEscape("a+b", true), "a+b");
    EXPECT_EQ(UrlUnescape("%41%2f%zz%4"), "A/%zz%4");
}

// A relative path starting with "/" replaces the whole path, a full URL replaces everything, and a
// bare name replaces what follows the last slash: "/app/start.jsp" with "next.jsp" gives
// "/app/next.jsp". A host without a path first gets a slash, and an empty relative path changes
// nothing.
TEST(SetUrlTest, JoinsRelativePaths)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* relative;
        const wchar_t* joined;
    } cases[] = {
        {L"http://srv:8080/app/start.jsp", L"/api/x.jsp", L"http://srv:8080/api/x.jsp"},
        {L"http://srv:8080/app/start.jsp", L"https://other/y", L"https://other/y"},
        {L"http://srv/app/start.jsp", L"next.jsp", L"http://srv/app/next.jsp"},
        {L"http://srv", L"next.jsp", L"http://srv/next.jsp"},
        {L"http://srv", L"/root", L"http://srv/root"},
        {L"http://srv/a", L"", L"http://srv/a"},
    };
    for (const Case& c : cases) {
        // A new client per case, because a rejected address leaves the previous one in place and
        // could hide a failure.
        CTolvCURL client("", 10, 30, false, "", "", true);
        client.SetURL(c.url, false, L"", c.relative);
        EXPECT_EQ(client.GetURL(), c.joined) << c.url << " + " << c.relative;
    }
    CTolvCURL client("", 10, 30, false, "", "", true);
    client.SetURL(L"http://srv/kept", false);
    // Without a scheme the call has no effect, so the address set before it survives.
    client.SetURL(L"no-scheme/here", false, L"", L"rel");
    EXPECT_EQ(client.GetURL(), L"http://srv/kept");
}

TEST(QueryFragmentTest, RangeAndCustomValueFragments)
{
    // The original start offset is written only for a slice transfer; the next call passes 7 with
    // the flag off and it does not appear.
    EXPECT_EQ(CTolvCURL::GetFileSizeQueryString(L"http://s/d?_Action=get", 0, 1048575, true, 524288),
              L"&_StartOffset=0&_EndOffset=1048575&_IsSliceTransfer=true&_OrigStartOffset=524288");
    EXPECT_EQ(CTolvCURL::GetFileSizeQueryString(L"http://s/d?", 5, 9, false, 7),
              L"_StartOffset=5&_EndOffset=9");
    EXPECT_EQ(CTolvCURL::GetFileSizeQueryString(L"", 0, 1, false, 0), L"_StartOffset=0&_EndOffset=1");
    // The fragment starts with "&" even though this address has no "?" yet. Only an empty address
    // or one ending in "?" leaves the separator out.
    EXPECT_EQ(CTolvCURL::GetFileSizeQueryString(L"http://s/d", 0, 1, false, 0),
              L"&_StartOffset=0&_EndOffset=1");
    // Just the last character counts, so a "?" at the end suppresses the "&" although the query
    // already has a value.
    EXPECT_EQ(CTolvCURL::GetFileSizeQueryString(L"http://s/d?a=1?", 0, 1, false, 0),
              L"_StartOffset=0&_EndOffset=1");

    // The map is sorted by key, so "a" comes out before "b" whatever the order of insertion.
    const std::map<std::wstring, std::wstring> values{{L"b", L"x"}, {L"a", L"1"}};
    EXPECT_EQ(CTolvCURL::GetCustomValueQueryString(L"http://s/d?", values), L"a=1&b=x");
    EXPECT_EQ(CTolvCURL::GetCustomValueQueryString(L"http://s/d?_k=1", values), L"&a=1&b=x");
    EXPECT_EQ(CTolvCURL::GetCustomValueQueryString(L"", values), L"a=1&b=x");
    // No values means no text at all, not even a separator.
    EXPECT_EQ(CTolvCURL::GetCustomValueQueryString(L"http://s/d", {}), L"");
}

// A missing scheme becomes http, while a given one such as socks5 is kept. The default port
// follows the https flag and not the proxy's own scheme, hence 443 for socks5. A colon with
// nothing after it counts as a port that was given, so it stays empty and no default is filled in.
TEST(ProxyEntryTest, NormalisesSchemeHostPortPathAndQuery)
{
    struct Case {
        const char* entry;
        bool https;
        const char* proxy;
        const char* port;
    } cases[] = {
        {"proxy.example", false, "http://proxy.example:80", "80"},
        {"proxy.example", true, "http://proxy.example:443", "443"},
        {"socks5://proxy.example", true, "socks5://proxy.example:443", "443"},
        {"proxy.example:3128", true, "http://proxy.example:3128", "3128"},
        {"proxy.example:3128/a b/c?x=1&y=2", false, "http://proxy.example:3128/a%20b/c?x=1&y=2", "3128"},
        {"proxy.example:3128/dir/", false, "http://proxy.example:3128/dir/", "3128"},
        {"proxy.example:/p", false, "http://proxy.example:/p", ""},
        {"proxy.example/p", false, "http://proxy.example:80/p", "80"},
        {"p:1?q=a b", false, "http://p:1?q=a%20b", "1"},
    };
    for (const Case& c : cases) {
        NormalisedProxy proxy = NormaliseProxyEntry(c.entry, c.https);
        EXPECT_EQ(proxy.proxy, c.proxy) << c.entry;
        EXPECT_EQ(proxy.port, c.port) << c.entry;
    }
}

} // namespace
