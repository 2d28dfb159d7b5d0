#include "agent/httpkit/PageReplies.h"

#include <gtest/gtest.h>

#include <string>

// A text reply carries its text as one JSON string, escaped, whether the
// caller keeps the text or hands it over.
TEST(PageRepliesTest, ATextReplyCarriesItsTextAsOneString)
{
    const struct {
        std::string text;
        std::string value;
    } cases[] = {
        {"", R"("")"},
        {R"({"files":[{"name":"a \"b\""}]})", R"("{\"files\":[{\"name\":\"a \\\"b\\\"\"}]}")"},
        {"line\nnext\ttab\x01", R"("line\nnext\ttab\u0001")"},
        {"\xc3\xa9t\xc3\xa9 / \xe5\xae\x8c", "\"\xc3\xa9t\xc3\xa9 / \xe5\xae\x8c\""},
    };
    for (const auto& one : cases) {
        const std::string expected =
            R"({"uuid":"u1","action":"downloadState","result":{"success":true,"value":)" + one.value + "}}";
        EXPECT_EQ(PageTextResult(L"u1", L"downloadState", true, one.text), expected);
        std::string handed = one.text;
        EXPECT_EQ(PageTextResult(L"u1", L"downloadState", true, std::move(handed)), expected);
    }
}
