#include "common/text/NamePattern.h"

#include "common/text/FileNameMatcher.h"
#include "common/util/Utility.h"

CNamePattern::CNamePattern(const std::wstring& pattern, bool caseInsensitive)
{
    for (const std::wstring& piece : Split(pattern, L";"))
        if (piece.find_first_of(L"*?") != std::wstring::npos)
            m_masks.push_back(piece);
    try {
        m_expression.emplace(pattern,
                             caseInsensitive ? boost::regex::perl | boost::regex::icase : boost::regex::perl);
    } catch (const std::exception&) {
        // Not an expression ("*.txt" begins with a repeat): the masks decide.
        m_expression.reset();
    }
}

bool CNamePattern::Matches(const std::wstring& name) const
{
    if (m_expression) {
        try {
            return boost::regex_search(name, *m_expression);
        } catch (const std::exception&) {
            // Too complex for this name: the masks decide instead.
        }
    }
    return MatchesMask(name);
}

bool CNamePattern::MatchesMask(const std::wstring& name) const
{
    for (const std::wstring& mask : m_masks)
        if (CCompareConditionFileName(name, mask).Run())
            return true;
    return false;
}
