#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/regex.hpp>

// The name test of the file searches: a Perl expression searched for anywhere
// in the name (ignoring case when asked), or, when the pattern is no valid
// expression or the search of one name fails, its ";"-separated wildcard
// masks compared with the whole name, always with their case. Pieces without
// "*" or "?" are no masks. An empty pattern matches every name.
class CNamePattern {
public:
    CNamePattern(const std::wstring& pattern, bool caseInsensitive);

    bool Matches(const std::wstring& name) const;

private:
    bool MatchesMask(const std::wstring& name) const;

    std::optional<boost::wregex> m_expression;
    std::vector<std::wstring> m_masks;
};
