// The name test of the file searches: expressions searched in the name,
// wildcard masks where the pattern is no expression.

#include "common/text/NamePattern.h"

#include <gtest/gtest.h>

namespace {

TEST(NamePatternTest, ExpressionsOrElseWildcardMasks)
{
    const struct {
        const wchar_t* pattern;
        bool caseInsensitive;
        const wchar_t* name;
        bool matches;
    } cases[] = {
        {L"", false, L"anything", true},
        {L"report", false, L"my_report_2.doc", true},
        {L"REPORT", false, L"my_report_2.doc", false},
        {L"REPORT", true, L"my_report_2.doc", true},
        {L"^my", false, L"my_report_2.doc", true},
        {L"doc$", false, L"my_report_2.doc.bak", false},
        {L"*.txt", false, L"notes.txt", true},
        {L"*.txt", false, L"notes.TXT", false},
        {L"*.txt", true, L"notes.TXT", false},
        {L"*.txt", false, L"notes.txt.bak", false},
        {L"*.txt;readme", false, L"readme", false},
        {L"*.txt;a*", false, L"a.txt", true},
        {L"*.txt;a*", false, L"abc", true},
        {L"?.txt", false, L"a.txt", true},
        {L"?.txt", false, L"ab.txt", false},
        {L"*(", false, L"x(", true},
        {L"(unclosed", false, L"(unclosed", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CNamePattern(c.pattern, c.caseInsensitive).Matches(c.name), c.matches)
            << c.pattern << " " << c.name;
    }
}

} // namespace
