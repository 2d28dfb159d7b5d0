#include "common/util/TextConversion.h"

#include <cstdint>

#include <boost/locale/encoding_utf.hpp>

// Most texts converted are paths, names and field values of plain ASCII,
// many per file of a transfer: those are copied unit for unit, and only a
// text with another character goes through the full conversion.

namespace {

// The length up to the first NUL when every character before it is ASCII;
// npos when one is not.
template <typename Char, typename Unit> std::size_t AsciiLength(std::basic_string_view<Char> text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto unit = static_cast<Unit>(text[i]);
        if (unit == 0)
            return i;
        if (unit >= 0x80)
            return std::basic_string_view<Char>::npos;
    }
    return text.size();
}

} // namespace

std::wstring Utf8ToWide(const std::string& utf8)
{
    const std::size_t length = AsciiLength<char, unsigned char>(utf8);
    if (length == std::string::npos)
        return boost::locale::conv::utf_to_utf<wchar_t>(utf8.c_str(), boost::locale::conv::skip);
    return std::wstring(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(length));
}

void AppendUtf8AsWide(std::string_view utf8, std::wstring& out)
{
    const std::size_t length = AsciiLength<char, unsigned char>(utf8);
    if (length != std::string_view::npos) {
        out.append(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(length));
        return;
    }
    // Up to the first NUL, as Utf8ToWide's text.
    const std::string_view text = utf8.substr(0, utf8.find('\0'));
    out += boost::locale::conv::utf_to_utf<wchar_t>(text.data(), text.data() + text.size(),
                                                    boost::locale::conv::skip);
}

std::string WideToUtf8(const std::wstring& wide)
{
    // One pass: copied while it is ASCII, converted whole once it is not.
    std::string utf8(wide.size(), '\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const auto unit = static_cast<std::uint32_t>(wide[i]);
        if (unit == 0) {
            utf8.resize(i);
            return utf8;
        }
        if (unit >= 0x80)
            return boost::locale::conv::utf_to_utf<char>(wide.c_str(), boost::locale::conv::skip);
        utf8[i] = static_cast<char>(unit);
    }
    return utf8;
}
