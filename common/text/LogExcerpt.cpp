#include "common/text/LogExcerpt.h"

#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace {

template <typename Char> std::basic_string<Char> Widened(const std::string& ascii)
{
    return std::basic_string<Char>(ascii.begin(), ascii.end());
}

// A character's first unit: not a UTF-8 continuation byte (wide text has none).
template <typename Char> bool StartsCharacter(Char unit)
{
    return sizeof(Char) > 1 || (static_cast<unsigned char>(unit) & 0xC0) != 0x80;
}

template <typename Char> std::basic_string<Char> Excerpt(std::basic_string_view<Char> text)
{
    std::basic_string<Char> shown;
    std::size_t characters = 0;
    std::size_t at = 0;
    for (; at < text.size(); ++at) {
        const Char unit = text[at];
        if (StartsCharacter(unit) && characters++ == LOG_EXCERPT_CHARACTERS)
            break;
        const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Char>>(unit));
        if (code < 0x20 || code == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(code));
            shown += Widened<Char>(escaped);
        } else {
            shown += unit;
        }
    }
    if (at < text.size())
        shown += Widened<Char>("... (" + std::to_string(text.size() - at) + " more " +
                               (sizeof(Char) > 1 ? "characters" : "bytes") + ")");
    return shown;
}

} // namespace

std::string LogExcerpt(std::string_view text)
{
    return Excerpt(text);
}

std::wstring LogExcerpt(std::wstring_view text)
{
    return Excerpt(text);
}
