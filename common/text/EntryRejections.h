#pragma once

// The entries of one list (a request's files, an archive's entries) that
// were left out, told in one log line however many there are: the reasons
// of the first few, and how many there were in all. The line is told when
// the object goes, so every way out of the list's loop tells it.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CEntryRejections {
public:
    static constexpr std::size_t SHOWN = 3;

    // what: the entries as the line counts them ("file entries left out");
    // tell: where the line goes.
    CEntryRejections(std::wstring what, std::function<void(const std::wstring&)> tell);
    ~CEntryRejections();
    CEntryRejections(const CEntryRejections&) = delete;
    CEntryRejections& operator=(const CEntryRejections&) = delete;

    // reason: the whole line an entry alone would have had, with what it
    // quotes excerpted (LogExcerpt).
    void Add(const std::wstring& reason);
    std::size_t Count() const { return m_count; }
    // One reason as it is; more as "<count> <what>: <first>; <second>;
    // <third>; and <n> more". Empty when none.
    std::wstring Line() const;

private:
    std::wstring m_what;
    std::function<void(const std::wstring&)> m_tell;
    std::size_t m_count = 0;
    std::vector<std::wstring> m_first;
};
