#include "common/text/EntryRejections.h"

CEntryRejections::CEntryRejections(std::wstring what, std::function<void(const std::wstring&)> tell)
    : m_what(std::move(what)), m_tell(std::move(tell))
{
}

CEntryRejections::~CEntryRejections()
{
    if (m_count > 0 && m_tell)
        m_tell(Line());
}

void CEntryRejections::Add(const std::wstring& reason)
{
    if (m_first.size() < SHOWN)
        m_first.push_back(reason);
    ++m_count;
}

std::wstring CEntryRejections::Line() const
{
    if (m_count <= 1)
        return m_first.empty() ? std::wstring() : m_first.front();
    std::wstring line = std::to_wstring(m_count) + L" " + m_what + L": ";
    for (std::size_t i = 0; i < m_first.size(); ++i)
        line += (i == 0 ? L"" : L"; ") + m_first[i];
    if (m_count > m_first.size())
        line += L"; and " + std::to_wstring(m_count - m_first.size()) + L" more";
    return line;
}
