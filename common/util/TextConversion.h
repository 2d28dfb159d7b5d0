#pragma once

#include <string>
#include <string_view>

// The one conversion between the programs' two kinds of text: UTF-8 bytes and
// wide text (one code point per wchar_t). Both take their input up to the
// first NUL and drop whatever cannot be converted (ill-formed or cut-off
// sequences, surrogates, values above U+10FFFF).
std::wstring Utf8ToWide(const std::string& utf8);
// The same appended to out, for a caller that reserved room for a long text
// and would otherwise hold it twice.
void AppendUtf8AsWide(std::string_view utf8, std::wstring& out);
std::string WideToUtf8(const std::wstring& wide);
