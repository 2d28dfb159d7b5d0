#include "common/text/FileNameMatcher.h"
#include "common/util/TextConversion.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct MatchCase {
    std::wstring pattern;
    std::wstring name;
    bool matches;
};

// Keeps CTest's names short: gtest would otherwise dump the struct's bytes.
void PrintTo(const MatchCase& c, std::ostream* out)
{
    *out << WideToUtf8(c.pattern) << " ~ " << WideToUtf8(c.name);
}

class FileNameMatcherCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FileNameMatcherCases, MatchesWholeName)
{
    const MatchCase& c = GetParam();
    CCompareConditionFileName matcher(c.name, c.pattern);
    EXPECT_EQ(c.matches, matcher.Run());
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, FileNameMatcherCases,
    ::testing::Values(
        MatchCase{L"*", L"anything.txt", true}, MatchCase{L"*", L"", true}, MatchCase{L"", L"", true},
        MatchCase{L"", L"a", false}, MatchCase{L"*.txt", L"a.txt", true}, MatchCase{L"*.txt", L".txt", true},
        MatchCase{L"*.txt", L"a.TXT", false}, MatchCase{L"*.txt", L"a.txt.bak", false},
        MatchCase{L"?", L"a", true}, MatchCase{L"?", L".", true}, MatchCase{L"?", L"/", true},
        MatchCase{L"?", L"", false}, MatchCase{L"?", L"ab", false}, MatchCase{L"a*b*c", L"abc", true},
        MatchCase{L"a*b*c", L"aXbYc", true}, MatchCase{L"a*b*c", L"abbbc", true},
        MatchCase{L"a*b*c", L"acb", false}, MatchCase{L"*a", L"banana", true},
        MatchCase{L"*an", L"banana", false}, MatchCase{L"*ana*na", L"bananana", true},
        MatchCase{L"ab*", L"ab", true}, MatchCase{L"ab**", L"ab", true}, MatchCase{L"ab", L"abc", false},
        MatchCase{L"abc", L"ab", false}, MatchCase{L"[a].txt", L"[a].txt", true},
        MatchCase{L"[a].txt", L"a.txt", false}, MatchCase{L"a?c", L"a*c", true},
        MatchCase{L"a?c", L"a?c", true}, MatchCase{L"a*c", L"a?c", true}, MatchCase{L"?*?", L"x", false},
        MatchCase{L"*?*?*", L"xy", true}, MatchCase{L"report_*_2024.???", L"report_q1_final_2024.pdf", true},
        MatchCase{L"*\u00e9*", L"caf\u00e9.doc", true}, MatchCase{L"\u6587?", L"\u6587\u4ef6", true}));

// Plain recursive definition of the pattern language, to compare against.
bool ReferenceMatch(const wchar_t* pattern, const wchar_t* name)
{
    if (*pattern == L'\0') {
        return *name == L'\0';
    }
    if (*pattern == L'*') {
        return ReferenceMatch(pattern + 1, name) || (*name != L'\0' && ReferenceMatch(pattern, name + 1));
    }
    return *name != L'\0' && (*pattern == L'?' || *pattern == *name) && ReferenceMatch(pattern + 1, name + 1);
}

void AllStrings(const std::wstring& alphabet, size_t maxLength, std::vector<std::wstring>& out)
{
    out.push_back(L"");
    for (size_t begin = 0, length = 1; length <= maxLength; ++length) {
        const size_t end = out.size();
        for (size_t i = begin; i < end; ++i) {
            for (wchar_t c : alphabet) {
                out.push_back(out[i] + c);
            }
        }
        begin = end;
    }
}

TEST(FileNameMatcher, AgreesWithReferenceOnAllShortStrings)
{
    std::vector<std::wstring> patterns;
    std::vector<std::wstring> names;
    AllStrings(L"ab*?", 5, patterns);
    AllStrings(L"ab*", 5, names);
    CCompareConditionFileName matcher(L"", L"");
    for (const auto& pattern : patterns) {
        for (const auto& name : names) {
            ASSERT_EQ(ReferenceMatch(pattern.c_str(), name.c_str()) ? 1 : 0,
                      matcher.Compare(pattern.c_str(), name.c_str()))
                << "pattern '" << pattern << "' name '" << name << "'";
        }
    }
}

TEST(FileNameMatcher, CompareTakesPatternFirst)
{
    CCompareConditionFileName matcher(L"", L"");
    EXPECT_EQ(1, matcher.Compare(L"*.log", L"x.log"));
    EXPECT_EQ(0, matcher.Compare(L"x.log", L"*.log"));
}

TEST(FileNameMatcher, StringsEndAtFirstNul)
{
    const std::wstring nameWithNul(L"a.txt\0junk", 10);
    CCompareConditionFileName matcher(nameWithNul, L"*.txt");
    EXPECT_EQ(L"a.txt", matcher.GetFileName());
    EXPECT_TRUE(matcher.Run());
}

TEST(FileNameMatcher, SettersReplaceStoredStrings)
{
    CCompareConditionFileName matcher(L"a.txt", L"*.doc");
    EXPECT_FALSE(matcher.Run());
    matcher.SetCompareFileName(L"*.txt");
    EXPECT_EQ(L"*.txt", matcher.GetCompareFileName());
    EXPECT_TRUE(matcher.Run());
    matcher.SetFileName(L"b.doc");
    EXPECT_EQ(L"b.doc", matcher.GetFileName());
    EXPECT_FALSE(matcher.Run());
}

} // namespace
