#include "agent/httpkit/PageReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

// A text reply carries its text as one JSON string, escaped, whether the
// caller keeps the text, hands it over or gives it in pieces.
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
        const std::string_view text = one.text;
        EXPECT_EQ(PageTextResult(L"u1", L"downloadState", true, {text}), expected);
        EXPECT_EQ(PageTextResult(L"u1", L"downloadState", true, {"", text, ""}), expected);
        // Cut wherever a character ends, an escaped one too.
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            if (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
                continue;
            SCOPED_TRACE("cut at " + std::to_string(cut));
            EXPECT_EQ(PageTextResult(L"u1", L"downloadState", true, {text.substr(0, cut), text.substr(cut)}),
                      expected);
        }
    }
}
