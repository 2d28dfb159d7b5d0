#include "common/text/CodeParser.h"

#include <algorithm>
#include <array>
#include <locale>
#include <string_view>
#include <unordered_map>

namespace {

// Extraction order matters only for SetCode's result; the list is the whole
// vocabulary of tags the readers and the relay use.
const wchar_t* const kKnownTags[] = {
    L"file_code",
    L"file_customerrorcode",
    L"file_custommsg",
    L"file_customdetail",
    L"file_confirm",
    L"file_cancel",
    L"file_customvalue",
    L"file_progress",
    L"file_session",
    L"file_index",
    L"file_origfilename",
    L"file_savefilename",
    L"file_filesize",
    L"file_folder",
    L"file_clientpath",
    L"file_savepath",
    L"file_max_post_size",
    L"file_error_info",
    L"server_alive",
    L"file_neednewupload",
    L"file_skip",
    L"file_componentname",
    L"server_host",
    L"server_id",
    L"server_groupid",
    L"server_latitude",
    L"server_longitude",
    L"redirect_port",
    L"file_resumeinfo",
    L"file_uploadid",
    L"file_etag",
    L"file_presignedurl",
    L"file_endpoint",
    L"file_blockid",
    L"file_savefoldertree",
    L"meta_key",
    L"meta_iv",
    L"yel_customvalue",
    L"encrypt_key",
    L"receiver_id",
};

constexpr std::size_t kKnownTagCount = sizeof kKnownTags / sizeof kKnownTags[0];

// The known tags by name, made once: a session reads three replies a file.
const std::unordered_map<std::wstring_view, std::size_t>& KnownTagIndex()
{
    static const std::unordered_map<std::wstring_view, std::size_t> index = [] {
        std::unordered_map<std::wstring_view, std::size_t> names;
        for (std::size_t i = 0; i < kKnownTagCount; ++i)
            names.emplace(kKnownTags[i], i);
        return names;
    }();
    return index;
}

bool IsCodeTag(std::wstring_view name)
{
    return name == L"file_code" || name == L"file_customerrorcode";
}

// The length of a value that starts at valueStart and ends at the first
// closing markup; a closing markup before the opening one lets the value
// run to the end of the text.
std::wstring::size_type ValueLength(std::wstring::size_type valueStart, std::wstring::size_type closePos)
{
    return closePos < valueStart ? std::wstring::npos : closePos - valueStart;
}

} // namespace

bool CCodeParser::SetCode(const std::wstring& reply)
{
    // One pass over the reply's markup finds the first opening and the
    // first closing markup of every known tag, as a search of the whole
    // reply for each would: every such markup starts at a '<' and its name
    // runs to the next '>'.
    constexpr std::wstring::size_type npos = std::wstring::npos;
    std::array<std::wstring::size_type, kKnownTagCount> firstOpen;
    std::array<std::wstring::size_type, kKnownTagCount> firstClose;
    firstOpen.fill(npos);
    firstClose.fill(npos);
    const std::unordered_map<std::wstring_view, std::size_t>& index = KnownTagIndex();
    const std::wstring_view text(reply);
    for (std::wstring::size_type at = text.find(L'<'); at != npos; at = text.find(L'<', at + 1)) {
        const bool closing = at + 1 < text.size() && text[at + 1] == L'/';
        const std::wstring::size_type nameStart = at + (closing ? 2 : 1);
        const std::wstring::size_type nameEnd = text.find(L'>', nameStart);
        if (nameEnd == npos) {
            break;
        }
        const auto known = index.find(text.substr(nameStart, nameEnd - nameStart));
        if (known == index.end()) {
            continue;
        }
        std::wstring::size_type& first = closing ? firstClose[known->second] : firstOpen[known->second];
        if (first == npos) {
            first = at;
        }
    }
    bool hasCode = false;
    for (std::size_t i = 0; i < kKnownTagCount; ++i) {
        if (firstOpen[i] == npos || firstClose[i] == npos) {
            continue;
        }
        const std::wstring_view name(kKnownTags[i]);
        const std::wstring::size_type valueStart = firstOpen[i] + name.size() + 2;
        m_codeData[std::wstring(name)].assign(reply, valueStart, ValueLength(valueStart, firstClose[i]));
        hasCode = hasCode || IsCodeTag(name);
    }
    return hasCode;
}

bool CCodeParser::FindData(const std::wstring& text, const std::wstring& tag, std::wstring& value) const
{
    const std::wstring openTag = L"<" + tag + L">";
    const std::wstring::size_type openPos = text.find(openTag);
    if (openPos == std::wstring::npos) {
        return false;
    }
    // Searched from the start on purpose: a stray closing tag before the
    // opening one must not make us pick up a later element.
    const std::wstring::size_type closePos = text.find(L"</" + tag + L">");
    if (closePos == std::wstring::npos) {
        return false;
    }
    const std::wstring::size_type valueStart = openPos + openTag.size();
    value = text.substr(valueStart, ValueLength(valueStart, closePos));
    return true;
}

std::wstring CCodeParser::GetCodeData(const std::wstring& name) const
{
    // The readers ask by lower-case ASCII names, which lower-casing keeps:
    // those skip the locale, whose copy every thread's lookup would share.
    const bool lowerAscii = std::all_of(name.begin(), name.end(),
                                        [](wchar_t c) { return c < 0x80 && !(c >= L'A' && c <= L'Z'); });
    if (lowerAscii) {
        const auto it = m_codeData.find(name);
        return it == m_codeData.end() ? std::wstring() : it->second;
    }
    const std::locale loc;
    const auto& ctype = std::use_facet<std::ctype<wchar_t>>(loc);
    std::wstring key = name;
    for (wchar_t& c : key) {
        c = ctype.tolower(c);
    }
    const auto it = m_codeData.find(key);
    return it == m_codeData.end() ? std::wstring() : it->second;
}

void CCodeParser::SetData(const std::wstring& tag, const std::wstring& value)
{
    m_codeData[tag] = value;
}
