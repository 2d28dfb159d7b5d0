#pragma once

#include <memory>
#include <string>

// Texts shown to users, looked up by id ("ID_ASK_BTN_CANCEL", ...). A table
// starts with the built-in English texts; a page may hand in a table of its
// own (a JSON object of id to text) with a language code. An id the page's
// table lacks still gets its built-in text.
//
// Texts may hold "%s" and "%d" placeholders. Since a page's texts are outside
// input, they must never be passed to printf-style formatting; fill them with
// FillStringPlaceholder / FillNumberPlaceholder below.
class CStringTable {
public:
    CStringTable();
    ~CStringTable();
    CStringTable(const CStringTable&) = delete;
    CStringTable& operator=(const CStringTable&) = delete;

    // The text of the id (exact, case-sensitive), or empty when neither the
    // table in force nor the built-in table has it.
    std::wstring GetString(const std::wstring& id) const;
    std::wstring GetLanguage() const;
    // The JSON text of the table in force.
    std::wstring GetStringTable() const;
    // Takes the table when the text is valid JSON; otherwise keeps the
    // current table and language and returns false.
    bool SetStringTable(const std::wstring& language, const std::wstring& tableText);

private:
    struct Documents;

    std::wstring m_language;
    std::wstring m_tableText;
    std::unique_ptr<Documents> m_documents;
};

// The built-in English table as JSON text.
std::wstring GetBuiltInStringTableText();

// Replace every "%s" (or "%d") of a table text with the value, as plain text.
// Inserted values are not scanned again, so a value holding "%s" stays as it is.
std::wstring FillStringPlaceholder(const std::wstring& text, const std::wstring& value);
std::wstring FillNumberPlaceholder(const std::wstring& text, long long value);
