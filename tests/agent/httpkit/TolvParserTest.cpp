// The request parser on requests without sockets: query strings, raw and
// multipart bodies, bodies cut into chunks anywhere, and a bounded run of
// random bodies.
#include "agent/httpkit/TolvParser.h"

#include "common/util/TextConversion.h"
#include "tests/agent/support/FakeConnection.h"

#include <gtest/gtest.h>
#include <random>

using tolv::test::FakeConnection;

namespace {

// The parser with its fields open to the tests.
class OpenParser : public CTolvParser {
public:
    using CTolvParser::m_isMultipart;
    // The fields by name, as GetValue reads them.
    std::map<std::wstring, std::wstring> Fields() const
    {
        std::map<std::wstring, std::wstring> fields;
        for (const auto& field : m_fields)
            fields[field.first] = GetValue(field.first);
        return fields;
    }
    std::string Held()
    {
        std::lock_guard<std::mutex> lock(m_postMutex);
        const char* data = m_post.GetData();
        return data == nullptr ? std::string() : std::string(data, m_post.GetWrittenSize());
    }
};

std::string Part(const std::string& boundary, const std::string& name, const std::string& value)
{
    return boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

TEST(TolvParserTest, QueryStrings)
{
    struct Case {
        const char* query;
        std::map<std::string, std::string> expected;
    } cases[] = {
        {"", {}},
        {"a=1&a=2&&b&=x&c=d=e", {{"a", "2"}, {"b", ""}, {"", "x"}, {"c", "d=e"}}},
        {"q=%41%2B+%zz", {{"q", "A++%zz"}}},
        {"x=1%26y%3D2", {{"x", "1"}, {"y", "2"}}},
    };
    for (const Case& c : cases) {
        FakeConnection connection("GET", "/image");
        connection.SetQuery(c.query);
        CTolvParser parser;
        ASSERT_TRUE(parser.Parse(&connection)) << c.query;
        for (const auto& entry : c.expected)
            EXPECT_EQ(parser.GetQuery(entry.first), entry.second) << c.query << " " << entry.first;
        EXPECT_EQ(parser.GetQuery("absent"), "");
    }

    FakeConnection longQuery("GET", "/image");
    longQuery.SetQuery("k=" + std::string(20000, 'v'));
    CTolvParser parser;
    ASSERT_TRUE(parser.Parse(&longQuery));
    EXPECT_EQ(parser.GetQuery("k").size(), 12287u - 2) << "decoded text is cut at 12,287 bytes";

    // Text that is not clean is refused, never cut or repaired.
    for (const char* query : {"id=a%00b", "id=%FF%FEx", "id=%C3", "%00=1", "a=1&b=%ED%A0%80"}) {
        FakeConnection connection("GET", "/image");
        connection.SetQuery(query);
        CTolvParser refused;
        EXPECT_FALSE(refused.Parse(&connection)) << query;
        EXPECT_EQ(refused.GetQuery("id"), "") << query;
    }
}

TEST(TolvParserTest, MethodsAndContentLength)
{
    FakeConnection noQuery("GET", "/x");
    OpenParser parser;
    EXPECT_TRUE(parser.Parse(&noQuery));

    FakeConnection postQuery("POST", "/x");
    postQuery.SetQuery("a=1");
    OpenParser notRead;
    EXPECT_TRUE(notRead.Parse(&postQuery));
    EXPECT_EQ(notRead.GetQuery("a"), "") << "the query of a POST is not parsed";

    FakeConnection getBody("GET", "/x", "a=1");
    OpenParser getParser;
    EXPECT_TRUE(getParser.Parse(&getBody));
    EXPECT_EQ(getParser.GetFormData(), "");

    struct Case {
        const char* length;
        bool accepted;
    } lengths[] = {{"0", true},
                   {"+0", true},
                   {"", false},
                   {"-1", false},
                   {" 1", false},
                   {"1x", false},
                   {"18446744073709551616", false},
                   {"18446744073709551615x", false}};
    for (const Case& c : lengths) {
        FakeConnection connection("POST", "/x");
        connection.SetHeader("Content-Length", c.length);
        OpenParser lengthParser;
        EXPECT_EQ(lengthParser.Parse(&connection), c.accepted) << c.length;
        EXPECT_TRUE(lengthParser.Fields().empty());
        EXPECT_EQ(lengthParser.GetFormData(), "");
    }

    FakeConnection raw("POST", "/x", "a=1&b=2");
    OpenParser rawParser;
    EXPECT_TRUE(rawParser.Parse(&raw));
    EXPECT_FALSE(rawParser.m_isMultipart);
    EXPECT_EQ(rawParser.Fields(), (std::map<std::wstring, std::wstring>{{L"a", L"1"}, {L"b", L"2"}}));
    EXPECT_EQ(rawParser.GetFormData(), "a=1&b=2");

    FakeConnection shortBody("POST", "/x", "abc");
    shortBody.SetHeader("Content-Length", "10");
    OpenParser shortParser;
    EXPECT_FALSE(shortParser.Parse(&shortBody)) << "a body that ends early fails";
}

// A body that is no multipart form is read as a URL-encoded form: split at
// "&" and the first "=", then percent-decoded, "+" a blank.
TEST(TolvParserTest, UrlEncodedBodies)
{
    struct Case {
        std::string body;
        std::map<std::wstring, std::wstring> fields; // empty: refused
    } cases[] = {
        {"_action=version&_param=%7B%22a%22%3A1%7D", {{L"_action", L"version"}, {L"_param", L"{\"a\":1}"}}},
        {"a=x+y%2Bz&b=1%26c%3D2", {{L"a", L"x y+z"}, {L"b", L"1&c=2"}}},
        {"a=1=2&&b&a%20b=%C3%A9", {{L"a", L"1=2"}, {L"b", L""}, {L"a b", L"\u00e9"}}},
        {"a=1&a=2", {{L"a", L"2"}}},
        {"a=%00", {}},
        {"a=b%FFc", {}},
        {"%FE=1", {}},
        {"a=1&b=%E2%82", {}},
    };
    for (const Case& c : cases) {
        FakeConnection connection("POST", "/command", c.body);
        OpenParser parser;
        EXPECT_EQ(parser.Parse(&connection), !c.fields.empty()) << c.body;
        if (!c.fields.empty()) {
            EXPECT_EQ(parser.Fields(), c.fields) << c.body;
            EXPECT_EQ(parser.GetFormData(), c.body);
        }
    }
}

TEST(TolvParserTest, MultipartFields)
{
    const std::string b = "--XyZ";
    struct Case {
        std::string body;
        std::map<std::wstring, std::wstring> fields;
        std::string held;
    } cases[] = {
        {Part(b, "x", "1") + Part(b, "y", "") + b + "--\r\n", {{L"x", L"1"}, {L"y", L""}}, ""},
        {Part(b, "x", "1") + Part(b, "x", "2") + b + "--\r\n", {{L"x", L"2"}}, ""},
        {Part(b, "x", "1") + Part(b, "y", "2") + b + "--", {{L"x", L"1"}}, Part(b, "y", "2") + b + "--"},
        {Part(b, "x", "1") + b + "\r\nContent-Disposition: form-data; name=\"_file\"; filename=\"f\"\r\n" +
             "Content-Type: text/plain\r\n\r\nDATA\r\n" + Part(b, "after", "no") + b + "--\r\n",
         {{L"x", L"1"}},
         ""},
        {b + "\r\nContent-Disposition: form-data; name=\"open\r\n" + Part(b, "next", "v") + b + "--\r\n",
         {{L"", L""}, {L"next", L"v"}},
         ""},
        {b +
             "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\nContent-Type: "
             "text/plain\r\n\r\nBODY\r\n" +
             b + "--\r\n",
         {{L"f\"; filename=\"a.txt", L"BODY"}},
         ""},
    };
    for (const Case& c : cases) {
        OpenParser parser;
        FakeConnection connection("POST", "/response", c.body);
        ASSERT_TRUE(parser.Parse(&connection)) << c.body;
        EXPECT_EQ(parser.Fields(), c.fields) << c.body;
        if (!c.held.empty()) {
            EXPECT_EQ(parser.Held(), c.held);
        }
    }
    OpenParser withFile;
    FakeConnection fileBody("POST", "/x", cases[3].body);
    ASSERT_TRUE(withFile.Parse(&fileBody));
    EXPECT_EQ(withFile.Held().substr(0, b.size() + 2), b + "\r\n") << "the rest waits for a subclass";
    EXPECT_EQ(withFile.GetValue(L"absent"), L"");
    EXPECT_EQ(withFile.Fields().size(), 1u);

    // A name or value that is not clean text refuses the request: a NUL is
    // not where the value ends, a byte that is no UTF-8 is not left out.
    const std::string refused[] = {
        Part(b, "z", std::string("a\0b", 3)) + b + "--\r\n",
        Part(b, "u", "\xc3\xa9\xff!") + b + "--\r\n",
        Part(b, "x", "1") + Part(b, std::string("n\0m", 3), "v") + b + "--\r\n",
        Part(b, "\xfe", "v") + b + "--\r\n",
    };
    for (const std::string& body : refused) {
        OpenParser parser;
        FakeConnection connection("POST", "/response", body);
        EXPECT_FALSE(parser.Parse(&connection)) << body;
    }
}

TEST(TolvParserTest, AnySplitGivesTheSameFields)
{
    const std::string b = "------WebKitFormBoundary7MA4YWxk";
    const std::string body = Part(b, "_action", "port") + Part(b, "_userName", "\xea\xb9\x80") +
                             Part(b, "_port", "40123") + b + "--\r\n";
    OpenParser whole;
    ASSERT_TRUE(whole.Parsing(body.data(), body.size()));
    ASSERT_EQ(whole.Fields().size(), 3u);
    // The delimiter is read from the first chunk, so splits start after it.
    for (std::size_t cut = b.size() + 2; cut < body.size(); ++cut) {
        OpenParser split;
        ASSERT_TRUE(split.Parsing(body.data(), cut));
        ASSERT_TRUE(split.Parsing(body.data() + cut, body.size() - cut));
        EXPECT_EQ(split.Fields(), whole.Fields()) << "cut at " << cut;
        EXPECT_EQ(split.Held(), "") << "cut at " << cut;
    }
}

TEST(TolvParserTest, BodyBuffer)
{
    CUnperfectedPost post;
    EXPECT_EQ(post.GetData(), nullptr);
    post.PushData("abcdef", 6);
    post.Remove_First_Of(2);
    post.Remove_Last_Of(1);
    EXPECT_EQ(std::string(post.GetData(), post.GetWrittenSize()), "cde");
    post.Remove_First_Of(3);
    EXPECT_EQ(post.GetData(), nullptr);
    post.Reset("xy", 2);
    post.Remove_Last_Of(2);
    EXPECT_EQ(post.GetData(), nullptr);
    post.Reset("xy", 2);
    post.Reset(nullptr, 5);
    EXPECT_EQ(post.GetWrittenSize(), 0u);
}

TEST(TolvParserTest, BodiesHeldInMemoryAreBounded)
{
    const std::string big(CTolvParser::MAX_HELD_BODY_BYTES + 1, 'a');
    FakeConnection connection("POST", "/response", big);
    OpenParser parser;
    EXPECT_FALSE(parser.Parse(&connection));
    EXPECT_EQ(parser.GetFormData(), "");
}

// Random bodies, cut at random places. Bounded in count; the seed is fixed.
// Well-formed forms give their fields whatever the cuts; any other bytes
// are taken without harm.
TEST(TolvParserTest, BoundedFuzzOfBodies)
{
    std::mt19937 random(20240611);
    auto feed = [&](OpenParser& parser, const std::string& body, std::size_t firstChunk) {
        std::size_t at = 0;
        while (at < body.size()) {
            const std::size_t size = at == 0 ? firstChunk : 1 + random() % 64;
            const std::size_t count = std::min(size, body.size() - at);
            parser.Parsing(body.data() + at, count);
            at += count;
        }
    };
    const std::string valueBytes[] = {"a", "b", "c", " ",  "X",  "Y",  "Z", "0", "1", "9",
                                      "=", "&", "%", "\"", "\r", "\n", ";", "-", "_", "\xc3\xa9"};
    for (int round = 0; round < 300; ++round) {
        const std::string b = "--" + std::to_string(random());
        std::string body;
        std::map<std::wstring, std::wstring> expected;
        const int fields = 1 + static_cast<int>(random() % 6);
        for (int i = 0; i < fields; ++i) {
            std::string value;
            const int length = static_cast<int>(random() % 30);
            for (int j = 0; j < length; ++j)
                value += valueBytes[random() % (sizeof valueBytes / sizeof valueBytes[0])];
            const std::string name = "f" + std::to_string(i);
            body += Part(b, name, value);
            expected[std::wstring(name.begin(), name.end())] = Utf8ToWide(value);
        }
        body += b + "--\r\n";
        OpenParser parser;
        feed(parser, body, b.size() + 2 + random() % 64);
        EXPECT_EQ(parser.Fields(), expected) << body;
    }

    const std::string garbage[] = {"--B",
                                   "\r\n",
                                   "Content-Disposition: form-data; name=\"",
                                   "\"",
                                   "\r\n\r\n",
                                   "--B--\r\n",
                                   "_file",
                                   "\"; filename=\"",
                                   "Content-Type: ",
                                   "x",
                                   "\xc3",
                                   std::string(1, '\0'),
                                   "=",
                                   "&"};
    for (int round = 0; round < 300; ++round) {
        std::string body;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < count; ++i)
            body += garbage[random() % (sizeof garbage / sizeof garbage[0])];
        OpenParser parser;
        feed(parser, body, 1 + random() % 64);
        EXPECT_LE(parser.Fields().size(), static_cast<std::size_t>(count));
        EXPECT_LE(parser.Held().size(), body.size());
    }
}

} // namespace
