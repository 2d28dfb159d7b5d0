// The kit's text rules: listening lists, request paths, answer heads and
// percent-decoding.
#include "agent/httpkit/KitText.h"
#include "agent/httpkit/HttpKit.h"

#include <gtest/gtest.h>

namespace {

TEST(KitTextTest, ListeningLists)
{
    struct Case {
        const char* text;
        bool valid;
        std::vector<std::tuple<int, bool, bool>> listeners; // port, tls, required
    } cases[] = {
        {"5033, 5055, 5543s, 5624s",
         true,
         {{5033, false, true}, {5055, false, false}, {5543, true, true}, {5624, true, false}}},
        {"8080", true, {{8080, false, true}}},
        {"443s,80", true, {{443, true, true}, {80, false, true}}},
        {"", false, {}},
        {"5033,,5055", false, {}},
        {"0", false, {}},
        {"65536", false, {}},
        {"50x", false, {}},
    };
    for (const Case& c : cases) {
        std::vector<KitListener> listeners;
        EXPECT_EQ(ParseListeningPorts(c.text, listeners), c.valid) << c.text;
        if (!c.valid)
            continue;
        ASSERT_EQ(listeners.size(), c.listeners.size()) << c.text;
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            EXPECT_EQ(listeners[i].port, std::get<0>(c.listeners[i])) << c.text;
            EXPECT_EQ(listeners[i].tls, std::get<1>(c.listeners[i])) << c.text;
            EXPECT_EQ(listeners[i].required, std::get<2>(c.listeners[i])) << c.text;
        }
    }
}

TEST(KitTextTest, RequestPaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/code", "/code"},
        {"//code", "/code"},
        {"/a/./b/../code", "/a/code"},
        {"/../../code", "/code"},
        {"/%63ode", "/code"},
        {"/a%2F..%2Fcode", "/code"},
        {"/", "/"},
        {"", "/"},
        {"/dir/", "/dir/"},
        {"/x%zz", "/x%zz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseRequestPath(c.first), c.second) << c.first;
}

TEST(KitTextTest, AnswerHeads)
{
    AnswerHead sized = ReadAnswerHead("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_TRUE(sized.complete);
    EXPECT_TRUE(sized.hasContentLength);
    EXPECT_EQ(sized.contentLength, 5u);
    EXPECT_FALSE(sized.connectionClose);
    EXPECT_EQ(sized.headLength, 38u);

    AnswerHead closing = ReadAnswerHead("HTTP/1.1 200 OK\r\nconnection: Close\r\ncontent-length: 0\r\n\r\n");
    EXPECT_TRUE(closing.connectionClose);
    EXPECT_FALSE(ReadAnswerHead("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n").hasContentLength);
    EXPECT_FALSE(ReadAnswerHead("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n").complete);
    EXPECT_TRUE(ReadAnswerHead("HTTP/1.1 100 Continue\r\n\r\n").interim);
    EXPECT_TRUE(ReadAnswerHead("HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n").connectionClose);
}

TEST(KitTextTest, PercentDecoding)
{
    char out[8];
    EXPECT_EQ(mg_url_decode("a%41+b", 6, out, sizeof out, 0), 4);
    EXPECT_STREQ(out, "aA+b");
    EXPECT_EQ(mg_url_decode("a%41+b", 6, out, sizeof out, 1), 4);
    EXPECT_STREQ(out, "aA b");
    EXPECT_EQ(mg_url_decode("%4", 2, out, sizeof out, 0), 2);
    EXPECT_STREQ(out, "%4");
    EXPECT_EQ(mg_url_decode("abcdefghij", 10, out, sizeof out, 0), -1);
    EXPECT_STREQ(out, "abcdefg");
}

} // namespace
