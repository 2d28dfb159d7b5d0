#include "common/text/StringTable.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonValue.h"

#include <utility>

struct CStringTable::Documents {
    WDocument table;   // the table in force
    WDocument builtIn; // fallback for ids the table in force lacks
};

namespace {

// Standard JSON only: one root value followed by white space, no comments,
// no trailing commas.
bool ParseTable(const std::wstring& text, WDocument& document)
{
    return ParseJson(document, text);
}

bool LookUp(const WDocument& document, const std::wstring& id, std::wstring& text)
{
    if (!document.IsObject()) {
        return false;
    }
    // FindMember walks the members in order, so a duplicated id gives its
    // first definition.
    const auto member = document.FindMember(
        WValue(rapidjson::StringRef(id.data(), static_cast<rapidjson::SizeType>(id.size()))));
    if (member == document.MemberEnd()) {
        return false;
    }
    text = JsonValueToWideString(member->value, std::wstring());
    return true;
}

std::wstring ReplacePlaceholder(const std::wstring& text, const std::wstring& placeholder,
                                const std::wstring& value)
{
    std::wstring result;
    result.reserve(text.size());
    std::wstring::size_type from = 0;
    for (;;) {
        const std::wstring::size_type at = text.find(placeholder, from);
        if (at == std::wstring::npos) {
            break;
        }
        result.append(text, from, at - from);
        result += value;
        from = at + placeholder.size();
    }
    result.append(text, from, std::wstring::npos);
    return result;
}

} // namespace

CStringTable::CStringTable()
    : m_language(L"en"), m_tableText(GetBuiltInStringTableText()), m_documents(std::make_unique<Documents>())
{
    ParseTable(m_tableText, m_documents->table);
    ParseTable(m_tableText, m_documents->builtIn);
}

CStringTable::~CStringTable() = default;

std::wstring CStringTable::GetString(const std::wstring& id) const
{
    std::wstring text;
    if (LookUp(m_documents->table, id, text)) {
        return text;
    }
    LookUp(m_documents->builtIn, id, text);
    return text;
}

std::wstring CStringTable::GetLanguage() const
{
    return m_language;
}

std::wstring CStringTable::GetStringTable() const
{
    return m_tableText;
}

bool CStringTable::SetStringTable(const std::wstring& language, const std::wstring& tableText)
{
    WDocument parsed;
    if (!ParseTable(tableText, parsed)) {
        return false;
    }
    m_documents->table.Swap(parsed);
    m_language = language;
    m_tableText = tableText;
    return true;
}

std::wstring FillStringPlaceholder(const std::wstring& text, const std::wstring& value)
{
    return ReplacePlaceholder(text, L"%s", value);
}

std::wstring FillNumberPlaceholder(const std::wstring& text, long long value)
{
    return ReplacePlaceholder(text, L"%d", std::to_wstring(value));
}
