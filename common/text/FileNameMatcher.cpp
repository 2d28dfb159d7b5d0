#include "common/text/FileNameMatcher.h"

namespace {

// Both strings count only up to their first NUL character.
std::wstring UpToNul(const std::wstring& text)
{
    return std::wstring(text.c_str());
}

} // namespace

CCompareConditionFileName::CCompareConditionFileName(const std::wstring& fileName,
                                                     const std::wstring& compareFileName)
    : m_fileName(UpToNul(fileName)), m_compareFileName(UpToNul(compareFileName))
{
}

bool CCompareConditionFileName::Run()
{
    m_result = Compare(m_compareFileName.c_str(), m_fileName.c_str()) == 1;
    return m_result;
}

int CCompareConditionFileName::Compare(const wchar_t* pattern, const wchar_t* fileName) const
{
    const wchar_t* pat = pattern;
    const wchar_t* name = fileName;

    // Literal run before the first "*": no backtracking possible yet.
    while (*name != L'\0' && *pat != L'*') {
        if (*pat != *name && *pat != L'?') {
            return 0;
        }
        ++pat;
        ++name;
    }

    // Backtrack only to the most recent "*": letting it swallow one more name
    // character at a time is enough for "*" and "?" alone.
    const wchar_t* patMark = nullptr;
    const wchar_t* nameMark = nullptr;
    while (*name != L'\0') {
        if (*pat == L'*') {
            ++pat;
            if (*pat == L'\0') {
                return 1;
            }
            patMark = pat;
            nameMark = name + 1;
        } else if (*pat == *name || *pat == L'?') {
            ++pat;
            ++name;
        } else {
            pat = patMark;
            name = nameMark;
            ++nameMark;
        }
    }

    while (*pat == L'*') {
        ++pat;
    }
    return *pat == L'\0' ? 1 : 0;
}

void CCompareConditionFileName::SetFileName(const std::wstring& fileName)
{
    m_fileName = UpToNul(fileName);
}

void CCompareConditionFileName::SetCompareFileName(const std::wstring& compareFileName)
{
    m_compareFileName = UpToNul(compareFileName);
}

std::wstring CCompareConditionFileName::GetFileName() const
{
    return m_fileName;
}

std::wstring CCompareConditionFileName::GetCompareFileName() const
{
    return m_compareFileName;
}
