/*
 * Tests helpers for paths, percent encoding, splitting, UUID texts and byte mixing, mostly with
 * tables of input and expected result. The expected values fix the edge cases that callers see,
 * such as doubled slashes, broken escapes and empty pieces. URLEncode and URLDecode hand back a C
 * buffer that the caller must free, so the tests go through Encoded and Decoded or hold the buffer
 * in a MallocText.
 */
#include "common/util/Utility.h"

#include "common/util/TextConversion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <set>

namespace {

// The buffers are released with std::free; the default deleter of unique_ptr would use delete,
// which does not match.
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using MallocText = std::unique_ptr<char, FreeDeleter>;

// Owns the buffer and returns a copy. A null result fails the test and becomes an empty text, as a
// std::string must not be built from null.
std::string Encoded(const char* text)
{
    MallocText result(URLEncode(text));
    EXPECT_NE(result, nullptr);
    return result ? std::string(result.get()) : std::string();
}

// Copies up to the first NUL, so a decoded %00 ends the text: ab%00cd gives ab.
std::string Decoded(const char* text)
{
    MallocText result(URLDecode(text));
    EXPECT_NE(result, nullptr);
    return result ? std::string(result.get()) : std::string();
}

struct JoinCase {
    const char* first;
    const char* second;
    const char* expected;
};

// One slash goes in when both parts have text, the first does not end in a slash and the second
// does not start with one. Nothing is taken away: /data/ and /file keep both slashes. A backslash
// does not count as a separator, and dots are not resolved.
const JoinCase JOIN_CASES[] = {
    {"/data", "file", "/data/file"},
    {"/data/", "file", "/data/file"},
    {"/data", "/file", "/data/file"},
    {"/data/", "/file", "/data//file"},
    {"", "file", "file"},
    {"", "/file", "/file"},
    {"dir", "", "dir"},
    {"", "", ""},
    {"C:\\tmp", "x", "C:\\tmp/x"},
    {"a/./..", "b", "a/./../b"},
};

} // namespace

TEST(UtilityJoinTest, EveryOverloadAppliesTheSameRule)
{
    for (const JoinCase& c : JOIN_CASES) {
        SCOPED_TRACE(std::string(c.first) + " + " + c.second);
        const std::string first = c.first, second = c.second;
        // The table is ASCII, so one expected text serves the wide and the narrow overloads.
        const std::wstring expected = Utf8ToWide(c.expected);
        EXPECT_EQ(AppendPath(Utf8ToWide(first), Utf8ToWide(second)), expected);
        EXPECT_EQ(AppendPath(Utf8ToWide(first), second), expected);
        EXPECT_EQ(AppendPath(first, Utf8ToWide(second)), expected);
        EXPECT_EQ(AppendPath(first, second), expected);
        EXPECT_EQ(AppendPathToString(first, second), c.expected);
        EXPECT_EQ(AppendPathToString(Utf8ToWide(first), second), c.expected);
        EXPECT_EQ(AppendPathToString(first, Utf8ToWide(second)), c.expected);
        EXPECT_EQ(AppendPathToString(Utf8ToWide(first), Utf8ToWide(second)), c.expected);
    }
}

TEST(UtilityJoinTest, ConvertsBetweenUtf8AndWideText)
{
    const std::string folder = "/d\xC3\xA9p\xC3\xB4t";       // /dépôt
    const std::string name = "\xE6\x97\xA5\xE6\x9C\xAC.txt"; // 日本.txt
    const std::wstring wideJoin = L"/d\u00e9p\u00f4t/\u65e5\u672c.txt";
    EXPECT_EQ(AppendPath(folder, name), wideJoin);
    EXPECT_EQ(AppendPath(L"/d\u00e9p\u00f4t", name), wideJoin);
    EXPECT_EQ(AppendPath(folder, std::wstring(L"\u65e5\u672c.txt")), wideJoin);
    EXPECT_EQ(AppendPathToString(std::wstring(L"/d\u00e9p\u00f4t"), std::wstring(L"\u65e5\u672c.txt")),
              folder + "/" + name);

    // Ill-formed UTF-8 is dropped on the way to wide text; the narrow join
    // keeps the bytes.
    EXPECT_EQ(AppendPath(std::string("a\xFF"), std::string("b")), L"a/b");
    EXPECT_EQ(AppendPathToString(std::string("a\xFF"), std::string("b")), "a\xFF/b");
}

TEST(UtilityPathTest, ExtractFilePathCutsAtTheLastSeparator)
{
    // The separator stays in the result, and a name without one gives an empty path. A backslash
    // goes before a slash: C:\dir\sub/file.txt is cut after dir\, although the slash comes later.
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"/a/b/c.txt", L"/a/b/"},
        {L"c.txt", L""},
        {L"/c.txt", L"/"},
        {L"C:\\dir\\sub/file.txt", L"C:\\dir\\"},
        {L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExtractFilePath(c.first), c.second) << c.first;
}

TEST(UtilityPathTest, ConvertFilePathTurnsBackslashesIntoSlashes)
{
    EXPECT_EQ(ConvertFilePath(L"C:\\a\\b c\\d.txt"), L"C:/a/b c/d.txt");
    EXPECT_EQ(ConvertFilePath(L"/already/fine"), L"/already/fine");
}

TEST(UtilityPathTest, PlainFolderNameStaysOneLevelBelowItsBase)
{
    // A plain name is not empty, is neither . nor .. and holds no slash or NUL. A backslash is an
    // ordinary character here. A NUL would cut the name short in a C path call: a\0b would reach
    // it as a.
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"T-2024-0001", true},
        {"...", true},
        {"a.b", true},
        {".hidden", true},
        {"a\\b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"/abs", false},
        {"../up", false},
        {"name/", false},
        {std::string("a\0b", 3), false},
        {std::string("\0", 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFolderName(c.name), c.plain) << "[" << c.name << "]";
}

TEST(UtilityEncodeTest, PostDataEncodeEscapesOnlyItsCharacters)
{
    // The equals sign stays, so a key=value pair keeps its shape, while & and + inside it are
    // escaped.
    EXPECT_EQ(PostDataEncode(L"a b&c=d+e"), L"a%20b%26c=d%2Be");
    EXPECT_EQ(PostDataEncode(L"#$%@^"), L"%23%24%25%40%5E");
    // Works on wide characters and leaves those outside ASCII as they are, unlike URLEncode, which
    // escapes their UTF-8 bytes.
    EXPECT_EQ(PostDataEncode(L"/?=\u00e9\u65e5"), L"/?=\u00e9\u65e5");
}

TEST(UtilityEncodeTest, URLEncode)
{
    // Stricter than PostDataEncode: the dash, underscore, tilde and slash are escaped too.
    // Letters, digits, the dot and the at sign pass.
    EXPECT_EQ(Encoded("a-b c"), "a%2Db%20c");
    EXPECT_EQ(Encoded("AZaz09.@"), "AZaz09.@");
    EXPECT_EQ(Encoded("\xC3\xA9"), "%C3%A9");
    EXPECT_EQ(Encoded("_~/"), "%5F%7E%2F");
    EXPECT_EQ(Encoded(""), "");
    // Counts the characters that need an escape: two spaces here.
    EXPECT_EQ(numOfEncodingChar(" a b"), 2);
    EXPECT_EQ(numOfEncodingChar(""), 0);
}

TEST(UtilityEncodeTest, URLDecode)
{
    // A plus stays a plus. A broken escape loses its percent sign and a hex digit right after it:
    // %4z gives z, %zz gives zz and %4 gives nothing. In %%41 the first percent is dropped and the
    // second starts a valid escape, which gives A.
    const std::pair<const char*, const char*> cases[] = {
        {"My%20File", "My File"},
        {"a+b", "a+b"},
        {"%e9", "\xE9"},
        {"%4z", "z"},
        {"%zz", "zz"},
        {"100%", "100"},
        {"%%41", "A"},
        {"%4", ""},
        {"%C3%a9", "\xC3\xA9"},
        {"ab%00cd", "ab"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decoded(c.first), c.second) << c.first;
    EXPECT_EQ(numOfPercent("%41%42"), 2);
    EXPECT_EQ(numOfPercent(""), 0);
}

TEST(UtilityEncodeTest, DecodeReversesEncode)
{
    const char* text = "R\xC3\xA9sum\xC3\xA9 2024 (final)_v~1.pdf";
    MallocText encoded(URLEncode(text));
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(Decoded(encoded.get()), text);
}

TEST(UtilitySplitTest, KeepsEmptyPieces)
{
    using List = std::vector<std::wstring>;
    // Four separators make five pieces, so a separator at either end leaves an empty piece there.
    EXPECT_EQ(Split(L"a;b;;c;", L";"), (List{L"a", L"b", L"", L"c", L""}));
    EXPECT_EQ(Split(L";a", L";"), (List{L"", L"a"}));
    EXPECT_EQ(Split(L"", L";"), (List{L""}));
    EXPECT_EQ(Split(L"abc", L";"), (List{L"abc"}));
    EXPECT_EQ(Split(L"a||b||", L"||"), (List{L"a", L"b", L""}));
    // The search goes from left to right and goes on after each match: the first two bars split
    // and the third belongs to the next piece.
    EXPECT_EQ(Split(L"a|||b", L"||"), (List{L"a", L"|b"}));
    // An empty separator gives back the whole text as one piece.
    EXPECT_EQ(Split(L"abc", L""), (List{L"abc"}));
}

TEST(UtilityUuidTest, RandomVersionFourTexts)
{
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string text = CreateUUIDString();
        EXPECT_TRUE(std::regex_match(text, form)) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);

    const std::wstring wide = CreateUUIDWideString();
    // 32 hex digits and 4 dashes.
    ASSERT_EQ(wide.size(), 36u);
    EXPECT_TRUE(std::regex_match(WideToUtf8(wide), form));
}

TEST(UtilityMixTest, InterleavesBytes)
{
    // Takes a byte from each text in turn, the first text leading, then the rest of the longer
    // one: a1b2c3 and then 45.
    EXPECT_EQ(MixString("abc", "12345"), "a1b2c345");
    EXPECT_EQ(MixString("abc", "xy"), "axbyc");
    EXPECT_EQ(MixString("", "xy"), "xy");
    EXPECT_EQ(MixString("ab", "cd"), "acbd");
}

TEST(UtilityMiscTest, GetUniversalNameIsAlwaysEmpty)
{
    // The starting values show that the call leaves both output arguments untouched.
    std::wstring remote = L"keep", connection = L"this";
    EXPECT_EQ(GetUniversalName(L"/mnt/share/file", remote, connection), L"");
    EXPECT_EQ(remote, L"keep");
    EXPECT_EQ(connection, L"this");
}
