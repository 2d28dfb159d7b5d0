#include "common/text/CodeParser.h"

#include <locale>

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

const std::wstring kFileCodeTag = L"file_code";
const std::wstring kCustomErrorCodeTag = L"file_customerrorcode";

} // namespace

bool CCodeParser::SetCode(const std::wstring& reply)
{
    bool hasCode = false;
    for (const wchar_t* tag : kKnownTags) {
        std::wstring value;
        if (!FindData(reply, tag, value)) {
            continue;
        }
        m_codeData[tag] = value;
        if (tag == kFileCodeTag || tag == kCustomErrorCodeTag) {
            hasCode = true;
        }
    }
    return hasCode;
}

bool CCodeParser::FindData(const std::wstring& text, const std::wstring& tag, std::wstring& value) const
{
    const std::wstring openTag = L"<" + tag + L">";
    const std::wstring closeTag = L"</" + tag + L">";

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

    const std::wstring::size_type valueStart = openPos + openTag.size();
    if (closePos < valueStart) {
        value = text.substr(valueStart);
    } else {
        value = text.substr(valueStart, closePos - valueStart);
    }
    return true;
}

std::wstring CCodeParser::GetCodeData(const std::wstring& name) const
{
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
