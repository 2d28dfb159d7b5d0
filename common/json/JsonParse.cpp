#include "common/json/JsonParse.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/log/TolvLog.h"

namespace {

// What the parser will make of a text, read without making it.
// RapidJSON's sizes: a value is 16 bytes (a member two), a string of n
// units takes n + 1 units of its own rounded up to 8 bytes; the document's
// stack and the reader's string stack grow by half again and may be copied
// as they grow.
struct TextShape {
    bool tooDeep = false;
    bool nulEscape = false;
    // A \u escape of a surrogate that is not one of a pair, or (in wide
    // text) a character that is a surrogate itself.
    bool loneSurrogate = false;
    bool aboveUnicode = false; // a wide character above U+10FFFF
    // Every array's, object's and string's own block in the document.
    std::uint64_t treeBytes = 0;
    // Of the blocks of 8 KiB or more, each up to 64 KiB: the pool's 64 KiB
    // chunks leave unused what such a block did not fit into, up to its
    // size; smaller blocks leave less than an eighth of each chunk.
    std::uint64_t largeBlockBytes = 0;
    std::uint64_t longestString = 0; // source units between the quotes
    // The most values on the parser's stack at once: every value of every
    // array and object still open.
    std::uint64_t peakPending = 0;
};

constexpr std::uint64_t kValueBytes = 16;
constexpr std::uint64_t kPoolChunkBytes = 64 * 1024;

void AddBlock(TextShape& shape, std::uint64_t bytes)
{
    shape.treeBytes += bytes;
    if (bytes >= kPoolChunkBytes / 8)
        shape.largeBlockBytes += std::min(bytes, kPoolChunkBytes);
}

bool IsScalarStart(std::uint32_t c)
{
    return c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

enum class Utf16Unit { Other, High, Low };

// The UTF-16 unit that the four hex digits after the "u" of an escape at
// text[at] name.
template <typename Ch> Utf16Unit EscapedUnit(const Ch* text, std::size_t length, std::size_t at)
{
    if (length - at < 5)
        return Utf16Unit::Other;
    std::uint32_t value = 0;
    for (std::size_t i = at + 1; i <= at + 4; ++i) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Ch>>(text[i]));
        std::uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            return Utf16Unit::Other;
        value = value * 16 + digit;
    }
    if (value >= 0xD800 && value <= 0xDBFF)
        return Utf16Unit::High;
    if (value >= 0xDC00 && value <= 0xDFFF)
        return Utf16Unit::Low;
    return Utf16Unit::Other;
}

// Brackets inside strings do not nest; a backslash escapes the next
// character of a string. Stops once the depth limit is passed. Unit is the
// code unit of the document's strings: UTF-8 text read for a wide document
// counts one unit a character.
template <typename Ch, typename Unit = Ch>
TextShape ReadShape(const Ch* text, std::size_t length, int depthLimit)
{
    constexpr std::uint64_t unitBytes = sizeof(Unit);
    constexpr bool countCharacters = sizeof(Ch) == 1 && sizeof(Unit) > 1;
    std::uint64_t characters = 0; // up to and with the current one
    TextShape shape;
    std::vector<std::uint64_t> open; // values pushed inside each open container
    std::uint64_t pending = 0;
    bool inString = false;
    bool escaped = false;
    bool expectValue = true;
    std::size_t stringStart = 0;
    // Where the "u" of the escape that completes a pair must stand.
    std::size_t pairedLowAt = 0;
    const auto valueStarts = [&] {
        expectValue = false;
        if (!open.empty())
            ++open.back();
        shape.peakPending = std::max(shape.peakPending, ++pending);
    };
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Ch>>(text[i]));
        if (countCharacters && (c & 0xC0) != 0x80)
            ++characters;
        if constexpr (sizeof(Ch) > 1) {
            if (c >= 0xD800 && c <= 0xDFFF)
                shape.loneSurrogate = true;
            else if (c > 0x10FFFF)
                shape.aboveUnicode = true;
        }
        if (inString) {
            if (escaped) {
                escaped = false;
                if (c == 'u' && length - i > 4 && text[i + 1] == Ch('0') && text[i + 2] == Ch('0') &&
                    text[i + 3] == Ch('0') && text[i + 4] == Ch('0'))
                    shape.nulEscape = true;
                if (c == 'u') {
                    const Utf16Unit unit = EscapedUnit(text, length, i);
                    if (unit == Utf16Unit::High) {
                        // Its pair is the very next escape, as in "\uD83D\uDE00".
                        if (length - i > 6 && text[i + 5] == Ch('\\') && text[i + 6] == Ch('u') &&
                            EscapedUnit(text, length, i + 6) == Utf16Unit::Low)
                            pairedLowAt = i + 6;
                        else
                            shape.loneSurrogate = true;
                    } else if (unit == Utf16Unit::Low && i != pairedLowAt) {
                        shape.loneSurrogate = true;
                    }
                }
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                const std::uint64_t units = countCharacters ? characters - 1 - stringStart : i - stringStart;
                AddBlock(shape, (unitBytes * (units + 1) + 7) / 8 * 8);
                shape.longestString = std::max(shape.longestString, units);
            }
            continue;
        }
        if (c == '"') {
            valueStarts();
            inString = true;
            stringStart = countCharacters ? characters : i + 1;
        } else if (c == '[' || c == '{') {
            valueStarts();
            expectValue = true;
            open.push_back(0);
            if (open.size() > static_cast<std::size_t>(depthLimit)) {
                shape.tooDeep = true;
                return shape;
            }
        } else if (c == ']' || c == '}') {
            if (!open.empty()) {
                AddBlock(shape, kValueBytes * open.back());
                pending -= open.back();
                open.pop_back();
            }
        } else if (c == ',' || c == ':') {
            expectValue = true;
        } else if (expectValue && IsScalarStart(c)) {
            valueStarts();
        }
    }
    return shape;
}

template <typename Ch> std::uint64_t DocumentBytes(const TextShape& shape)
{
    const std::uint64_t pool =
        shape.treeBytes + shape.treeBytes / 8 + shape.largeBlockBytes + kPoolChunkBytes;
    const std::uint64_t documentStack = 3 * kValueBytes * shape.peakPending;
    const std::uint64_t readerStack = 3 * sizeof(Ch) * shape.longestString;
    return pool + documentStack + readerStack + 64 * 1024;
}

void LogRefused(const std::string& why)
{
    LogErrorLine("JSON text " + why + " refused");
}

// The shape's refusals; true when the text may be parsed.
bool MayParse(const TextShape& shape, bool holdsNul)
{
    if (shape.tooDeep) {
        LogRefused("nested deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels");
        return false;
    }
    if (holdsNul || shape.nulEscape) {
        LogRefused("holding a NUL");
        return false;
    }
    // Every reader would drop such a character when the text is converted,
    // and see the text around it joined into another name.
    if (shape.loneSurrogate) {
        LogRefused("holding a lone surrogate");
        return false;
    }
    if (shape.aboveUnicode) {
        LogRefused("holding a character above U+10FFFF");
        return false;
    }
    return true;
}

} // namespace

bool ParseJson(rapidjson::Document& document, const std::string& text)
{
    const bool holdsNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    if (!MayParse(ReadShape(text.data(), text.size(), JSON_MAX_DEPTH), holdsNul)) {
        document.Parse("", 0); // null, with a parse error, like any invalid text
        return false;
    }
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
    return !document.HasParseError();
}

bool ParseJson(WDocument& document, const std::wstring& text)
{
    const bool holdsNul = std::wcslen(text.c_str()) != text.size();
    if (!MayParse(ReadShape(text.data(), text.size(), JSON_MAX_DEPTH), holdsNul)) {
        document.Parse(L"");
        return false;
    }
    // The length-taking Parse does not compile for wide documents in the
    // RapidJSON we build against; the text holds no NUL before its end.
    document.Parse(text.c_str());
    return !document.HasParseError();
}

bool ParseJson(WDocument& document, std::string_view text)
{
    const bool holdsNul = std::memchr(text.data(), '\0', text.size()) != nullptr;
    if (!MayParse(ReadShape(text.data(), text.size(), JSON_MAX_DEPTH), holdsNul)) {
        document.Parse(L"");
        return false;
    }
    document.Parse<rapidjson::kParseValidateEncodingFlag, rapidjson::UTF8<>>(text.data(), text.size());
    return !document.HasParseError();
}

std::uint64_t JsonWideDocumentBytes(std::string_view text)
{
    return DocumentBytes<wchar_t>(ReadShape<char, wchar_t>(text.data(), text.size(), JSON_MAX_DEPTH));
}

std::uint64_t JsonDocumentBytes(std::string_view text)
{
    return DocumentBytes<char>(ReadShape(text.data(), text.size(), JSON_MAX_DEPTH));
}

std::uint64_t JsonDocumentBytes(std::wstring_view text)
{
    return DocumentBytes<wchar_t>(ReadShape(text.data(), text.size(), JSON_MAX_DEPTH));
}
