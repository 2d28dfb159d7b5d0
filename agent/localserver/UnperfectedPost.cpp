#include "agent/localserver/UnperfectedPost.h"

#include "common/constants/ProtocolNames.h"
#include "common/util/TextConversion.h"

#include <cwchar>
#include <string_view>

namespace {

// value: the text after the part's headers, less the CR LF before the next
// separator.
std::wstring WithoutLineEnd(const std::wstring& text)
{
    return text.size() < 2 ? text : text.substr(0, text.size() - 2);
}

// Name up to `end`, value after the first header end that follows it.
bool ReadFieldAfterHeader(const std::wstring& text, std::wstring::size_type nameStart, const wchar_t* marker,
                          std::wstring& name, std::wstring& value)
{
    const std::wstring::size_type end = text.find(marker, nameStart);
    if (end == std::wstring::npos)
        return false;
    name = text.substr(nameStart, end - nameStart);
    const std::wstring after = text.substr(end + std::wcslen(marker));
    const std::wstring::size_type contentStart = after.find(POST_CONTENT_END);
    if (contentStart != std::wstring::npos)
        value = WithoutLineEnd(after.substr(contentStart + std::wcslen(POST_CONTENT_END)));
    return true;
}

} // namespace

void CUnperfectedPost::PushData(const char* data, std::uint64_t count)
{
    if (data != nullptr && count > 0)
        m_data.insert(m_data.end(), data, data + count);
}

void CUnperfectedPost::Clear()
{
    std::vector<char>().swap(m_data);
}

void CUnperfectedPost::Reset(const char* data, std::uint64_t count)
{
    if (data == nullptr || count == 0) {
        Clear();
        return;
    }
    m_data.assign(data, data + count);
}

void CUnperfectedPost::Remove_First_Of(std::uint64_t count)
{
    if (count >= m_data.size())
        Clear();
    else
        m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(count));
}

void CUnperfectedPost::Remove_Last_Of(std::uint64_t count)
{
    if (count >= m_data.size())
        Clear();
    else
        m_data.resize(m_data.size() - count);
}

bool CUnperfectedPost::CreatePostData(std::wstring& name, std::wstring& value, const std::string& delimiter)
{
    if (m_data.empty() || delimiter.empty())
        return false;
    const std::string_view held(m_data.data(), m_data.size());
    if (held.find(delimiter) == std::string_view::npos)
        return false;
    const std::string separator = delimiter + "\r\n";
    const std::string closing = delimiter + "--\r\n";
    const std::string_view::size_type start = held.find(separator);
    if (start == std::string_view::npos)
        return false;
    const std::string_view::size_type next = held.find(separator, start + separator.size());
    if (next != std::string_view::npos) {
        if (!ParsingPostData(std::string(held.substr(start, next - start)), name, value))
            return false;
        Remove_First_Of(next);
        return true;
    }
    const std::string_view::size_type close = held.find(closing);
    if (close == std::string_view::npos || close < start)
        return false;
    if (!ParsingPostData(std::string(held.substr(start, close - start)), name, value))
        return false;
    Clear();
    return true;
}

bool CUnperfectedPost::ParsingPostData(const std::string& part, std::wstring& name, std::wstring& value)
{
    const std::wstring text = Utf8ToWide(part);
    const std::wstring::size_type start = text.find(POST_NAME_START);
    if (start == std::wstring::npos || text.find(POST_FILENAME_FILED) != std::wstring::npos)
        return false;
    const std::wstring::size_type nameStart = start + std::wcslen(POST_NAME_START);
    const std::wstring::size_type nameEnd = text.find(POST_NAME_END, nameStart);
    if (nameEnd != std::wstring::npos) {
        name = text.substr(nameStart, nameEnd - nameStart);
        value = WithoutLineEnd(text.substr(nameEnd + std::wcslen(POST_NAME_END)));
        return true;
    }
    if (ReadFieldAfterHeader(text, nameStart, POST_CONTENTTYPE_FILED, name, value))
        return true;
    ReadFieldAfterHeader(text, nameStart, POST_CONTENTLENGTH_FILED, name, value);
    return true;
}
