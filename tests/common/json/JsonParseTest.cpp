#include "common/json/JsonParse.h"

#include <gtest/gtest.h>

#include "tests/support/LogFixtures.h"

namespace {

std::string Nested(int depth)
{
    return std::string(depth, '[') + std::string(depth, ']');
}

class JsonParseTest : public tolv::test::CapturedLogTest {};

TEST_F(JsonParseTest, NestingIsBoundedOutsideStrings)
{
    const std::string deepString = "\"" + std::string(1000, '[') + "\"";
    const struct {
        std::string text;
        bool parsed;
    } cases[] = {
        {Nested(JSON_MAX_DEPTH), true},
        {Nested(JSON_MAX_DEPTH + 1), false},
        {"{\"a\":" + Nested(JSON_MAX_DEPTH - 1) + "}", true},
        {"{\"a\":" + Nested(JSON_MAX_DEPTH) + "}", false},
        // Brackets inside strings do not nest, escaped quotes do not end them.
        {"[" + deepString + "]", true},
        {"[\"\\\"" + std::string(1000, '{') + "\"]", true},
        // Depth counts the deepest point, not the number of brackets.
        {"[" + std::string(1000, ' ') + "[],[],[]" + "]", true},
        {Nested(1000000), false},
        {"{", false},
        {"", false},
    };
    for (const auto& c : cases) {
        rapidjson::Document narrow;
        EXPECT_EQ(ParseJson(narrow, c.text), c.parsed) << c.text.substr(0, 40);
        EXPECT_EQ(narrow.HasParseError(), !c.parsed);
        WDocument wide;
        EXPECT_EQ(ParseJson(wide, std::wstring(c.text.begin(), c.text.end())), c.parsed) << c.text.substr(0, 40);
        EXPECT_EQ(wide.HasParseError(), !c.parsed);
        if (!c.parsed) {
            EXPECT_TRUE(wide.IsNull());
        }
    }
    EXPECT_NE(ErrorLog().find("JSON text nested deeper than 128 levels refused"), std::string::npos);
}

} // namespace
