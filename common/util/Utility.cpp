/*
 * Joins and cuts paths, percent-codes text, splits and mixes strings and makes UUID texts, with no
 * state kept between calls. The path joins all end in the JoinPath template; overloads with mixed
 * text kinds convert first, and the ones that answer in the other kind convert the result.
 * URLEncode and its counting helper rely on the same byte test, which keeps the buffer size and
 * the written bytes in step. The C-string functions turn a null pointer into an empty text before
 * reading it.
 */
#include "common/util/Utility.h"

#include "common/util/TextConversion.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

template <typename CharT>
std::basic_string<CharT> JoinPath(const std::basic_string<CharT>& first,
                                  const std::basic_string<CharT>& second)
{
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    const CharT slash = static_cast<CharT>('/');
    // Both parts are non-empty here, which back() and front() need. "a" and "b" give "a/b", while
    // "a/" and "/b" give "a//b".
    if (first.back() != slash && second.front() != slash) {
        std::basic_string<CharT> result = first;
        result += slash;
        result += second;
        return result;
    }
    return first + second;
}

// Everything else is escaped, including "-", "_" and "/". URLEncode sizes its buffer through
// numOfEncodingChar, so both must keep using this one test.
bool IsUrlSafeByte(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '@';
}

const char* OrEmpty(const char* text)
{
    return text ? text : "";
}

} // namespace

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::wstring AppendPath(const std::wstring& first, const std::wstring& second)
{
    return JoinPath(first, second);
}

std::wstring AppendPath(const std::wstring& first, const std::string& second)
{
    return JoinPath(first, Utf8ToWide(second));
}

std::wstring AppendPath(const std::string& first, const std::wstring& second)
{
    return JoinPath(Utf8ToWide(first), second);
}

std::wstring AppendPath(const std::string& first, const std::string& second)
{
    return Utf8ToWide(AppendPathToString(first, second));
}

std::string AppendPathToString(const std::string& first, const std::string& second)
{
    return JoinPath(first, second);
}

// Goes through wide text and back, so the result ends at the first NUL and loses ill-formed
// sequences, unlike the all-narrow overload, which keeps every byte.
std::string AppendPathToString(const std::wstring& first, const std::string& second)
{
    return WideToUtf8(AppendPath(first, second));
}

std::string AppendPathToString(const std::string& first, const std::wstring& second)
{
    return WideToUtf8(AppendPath(first, second));
}

std::string AppendPathToString(const std::wstring& first, const std::wstring& second)
{
    return WideToUtf8(AppendPath(first, second));
}

std::wstring ExtractFilePath(const std::wstring& path)
{
    // "a\b/c" gives "a\", because a slash counts only when the path has no backslash.
    std::wstring::size_type cut = path.rfind(L'\\');
    if (cut == std::wstring::npos)
        cut = path.rfind(L'/');
    if (cut == std::wstring::npos)
        return std::wstring();
    return path.substr(0, cut + 1);
}

std::wstring UnsignedText(std::uint64_t value)
{
    return std::to_wstring(value);
}

std::wstring LastPathComponent(const std::wstring& path)
{
    const std::wstring::size_type last = path.rfind(L'/');
    return last == std::wstring::npos ? path : path.substr(last + 1);
}

std::wstring ParentFolderOf(const std::wstring& path)
{
    const std::wstring::size_type last = path.rfind(L'/');
    if (last == std::wstring::npos)
        return std::wstring();
    // "/a" gives "/", "a/b" gives "a", and "a/b/" gives "a/b".
    return last == 0 ? std::wstring(L"/") : path.substr(0, last);
}

std::wstring WithoutTrailingSlash(std::wstring path)
{
    const std::wstring::size_type last = path.rfind(L'/');
    // One slash goes per call: "a/b/" becomes "a/b" and "a//" becomes "a/", while in "a/" the last
    // slash is also the first and stays.
    if (last != std::wstring::npos && last + 1 == path.size() && last != path.find(L'/'))
        path.erase(last);
    return path;
}

bool IsPlainFolderName(const std::string& name)
{
    // The explicit length 2 keeps the NUL in the search set; built from the plain literal, the
    // string would stop after the slash.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::wstring ConvertFilePath(const std::wstring& path)
{
    std::wstring result = path;
    for (wchar_t& c : result) {
        if (c == L'\\')
            c = L'/';
    }
    return result;
}

std::wstring PostDataEncode(const std::wstring& value)
{
    std::wstring result;
    result.reserve(value.size());
    for (wchar_t c : value) {
        switch (c) {
        case L' ':
            result += L"%20";
            break;
        case L'#':
            result += L"%23";
            break;
        case L'$':
            result += L"%24";
            break;
        // The percent sign is escaped too, so text that already holds "%20" comes out as "%2520".
        case L'%':
            result += L"%25";
            break;
        case L'&':
            result += L"%26";
            break;
        case L'+':
            result += L"%2B";
            break;
        case L'@':
            result += L"%40";
            break;
        case L'^':
            result += L"%5E";
            break;
        default:
            result += c;
            break;
        }
    }
    return result;
}

int32_t numOfEncodingChar(const char* text)
{
    // Counts bytes, not characters: a letter stored as two UTF-8 bytes adds 2.
    int32_t count = 0;
    for (const char* p = OrEmpty(text); *p; ++p) {
        if (!IsUrlSafeByte(static_cast<unsigned char>(*p)))
            ++count;
    }
    return count;
}

int32_t numOfPercent(const char* text)
{
    int32_t count = 0;
    for (const char* p = OrEmpty(text); *p; ++p) {
        if (*p == '%')
            ++count;
    }
    return count;
}

char* URLEncode(const char* text)
{
    text = OrEmpty(text);
    const std::size_t length = std::strlen(text);
    // Each escaped byte grows from one to three, hence two extra, plus one for the NUL: "a b"
    // needs 3 + 2 + 1 = 6 for "a%20b".
    const std::size_t size = length + 2 * static_cast<std::size_t>(numOfEncodingChar(text)) + 1;
    char* result = static_cast<char*>(std::malloc(size));
    if (!result)
        return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char* out = result;
    for (const char* p = text; *p; ++p) {
        // Unsigned, so that c >> 4 stays within 0 to 15 as an index for bytes from 0x80 up; 0xC3
        // becomes "%C3".
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsUrlSafeByte(c)) {
            *out++ = static_cast<char>(c);
        } else {
            *out++ = '%';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0x0F];
        }
    }
    *out = '\0';
    return result;
}

char* URLDecode(const char* text)
{
    text = OrEmpty(text);
    const std::size_t length = std::strlen(text);
    // Each byte written uses up at least one byte read, so the decoded text never outgrows the
    // input.
    char* result = static_cast<char*>(std::malloc(length + 1));
    if (!result)
        return nullptr;
    char* out = result;
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '%') {
            *out++ = static_cast<char>(c);
            ++i;
            continue;
        }
        // The end of the text counts like a non-hex digit, so no read passes it. "%zz" gives "zz",
        // "%4G" gives "G" and "%41" gives "A".
        const int high = i + 1 < length ? HexValue(static_cast<unsigned char>(text[i + 1])) : -1;
        if (high < 0) {
            // A lone percent sign is dropped; the byte after it is read again.
            i += 1;
            continue;
        }
        const int low = i + 2 < length ? HexValue(static_cast<unsigned char>(text[i + 2])) : -1;
        if (low < 0) {
            // Half an escape: the percent sign and its one digit are dropped.
            i += 2;
            continue;
        }
        *out++ = static_cast<char>(high * 16 + low);
        i += 3;
    }
    *out = '\0';
    return result;
}

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter)
{
    std::vector<std::wstring> parts;
    // find() matches an empty delimiter at start without moving on, so the loop below would not
    // end.
    if (delimiter.empty()) {
        parts.push_back(text);
        return parts;
    }
    std::wstring::size_type start = 0;
    for (;;) {
        const std::wstring::size_type found = text.find(delimiter, start);
        if (found == std::wstring::npos)
            break;
        parts.push_back(text.substr(start, found - start));
        start = found + delimiter.size();
    }
    // What follows the last delimiter, possibly empty: "a,b," split on "," gives "a", "b" and "".
    parts.push_back(text.substr(start));
    return parts;
}

std::string CreateUUIDString()
{
    // The pure generator reads the system's random source (getrandom) for
    // every UUID; the mt19937 one would only seed from it.
    return boost::uuids::to_string(boost::uuids::random_generator_pure()());
}

std::wstring CreateUUIDWideString()
{
    return Utf8ToWide(CreateUUIDString());
}

std::string MixString(const std::string& first, const std::string& second)
{
    const std::size_t shorter = std::min(first.size(), second.size());
    std::string result;
    result.reserve(first.size() + second.size());
    for (std::size_t i = 0; i < shorter; ++i) {
        result += first[i];
        result += second[i];
    }
    // At most one of the two appends adds anything: "abc" and "12345" give "a1b2c345".
    result.append(first, shorter, std::string::npos);
    result.append(second, shorter, std::string::npos);
    return result;
}

std::wstring GetUniversalName(const std::wstring& /*path*/, std::wstring& /*remoteName*/,
                              std::wstring& /*connectionName*/)
{
    return std::wstring();
}
