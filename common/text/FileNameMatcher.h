#pragma once

#include <string>

// Decides whether a file name matches a wildcard pattern: "*" stands for any
// run of characters (none included), "?" for exactly one. Every other
// character, brackets and "/" included, matches only itself, case-sensitively.
class CCompareConditionFileName {
public:
    CCompareConditionFileName(const std::wstring& fileName, const std::wstring& compareFileName);
    ~CCompareConditionFileName() = default;

    // Matches the stored file name against the stored pattern and keeps the result.
    bool Run();

    // 1 when the whole name is covered by the whole pattern, otherwise 0.
    // Both are NUL-terminated.
    int Compare(const wchar_t* pattern, const wchar_t* fileName) const;

    void SetFileName(const std::wstring& fileName);
    void SetCompareFileName(const std::wstring& compareFileName);
    std::wstring GetFileName() const;
    std::wstring GetCompareFileName() const;

private:
    std::wstring m_fileName;
    std::wstring m_compareFileName;
    bool m_result = false;
};
