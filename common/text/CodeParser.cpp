#include "common/text/CodeParser.h"

#include <algorithm>
#include <locale>
#include <vector>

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

// A known tag with its opening and closing markup, made once: a reply is
// searched for every tag, and a session reads three replies per file.
struct TagMarkup {
    std::wstring name;
    std::wstring open;
    std::wstring close;
    bool isCode;
};

const std::vector<TagMarkup>& KnownTagMarkup()
{
    static const std::vector<TagMarkup> markup = [] {
        std::vector<TagMarkup> tags;
        for (const wchar_t* tag : kKnownTags) {
            const std::wstring name = tag;
            tags.push_back({name, L"<" + name + L">", L"</" + name + L">",
                            name == L"file_code" || name == L"file_customerrorcode"});
        }
        return tags;
    }();
    return markup;
}

// Finds the first open and the first close markup of the text and gives the
// value's start and length (to the end of the text when the close comes
// first); false when either is missing.
bool FindBetween(const std::wstring& text, const std::wstring& openTag, const std::wstring& closeTag,
                 std::wstring::size_type& valueStart, std::wstring::size_type& valueLength)
{
    const std::wstring::size_type openPos = text.find(openTag);
    if (openPos == std::wstring::npos) {
        return false;
    }
    // Searched from the start on purpose: a stray closing tag before the
    // opening one must not make us pick up a later element.
    const std::wstring::size_type closePos = text.find(closeTag);
    if (closePos == std::wstring::npos) {
        return false;
    }
    valueStart = openPos + openTag.size();
    valueLength = closePos < valueStart ? std::wstring::npos : closePos - valueStart;
    return true;
}

} // namespace

bool CCodeParser::SetCode(const std::wstring& reply)
{
    bool hasCode = false;
    for (const TagMarkup& tag : KnownTagMarkup()) {
        std::wstring::size_type start = 0;
        std::wstring::size_type length = 0;
        if (!FindBetween(reply, tag.open, tag.close, start, length)) {
            continue;
        }
        m_codeData[tag.name].assign(reply, start, length);
        hasCode = hasCode || tag.isCode;
    }
    return hasCode;
}

bool CCodeParser::FindData(const std::wstring& text, const std::wstring& tag, std::wstring& value) const
{
    std::wstring::size_type start = 0;
    std::wstring::size_type length = 0;
    if (!FindBetween(text, L"<" + tag + L">", L"</" + tag + L">", start, length)) {
        return false;
    }
    value = text.substr(start, length);
    return true;
}

std::wstring CCodeParser::GetCodeData(const std::wstring& name) const
{
    // The readers ask by lower-case ASCII names, which lower-casing keeps:
    // those skip the locale, whose copy every thread's lookup would share.
    const bool lowerAscii = std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return c < 0x80 && !(c >= L'A' && c <= L'Z');
    });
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
