#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Small stateless helpers for paths and short texts. Narrow text is UTF-8,
// wide text holds one code point per wchar_t. The path separator is "/".

// Joins two path parts with exactly the separator they lack: no "/" is added
// when either side already has one, and none is ever removed.
std::wstring AppendPath(const std::wstring& first, const std::wstring& second);
std::wstring AppendPath(const std::wstring& first, const std::string& second);
std::wstring AppendPath(const std::string& first, const std::wstring& second);
std::wstring AppendPath(const std::string& first, const std::string& second);

// The same joins, answered as UTF-8.
std::string AppendPathToString(const std::string& first, const std::string& second);
std::string AppendPathToString(const std::wstring& first, const std::string& second);
std::string AppendPathToString(const std::string& first, const std::wstring& second);
std::string AppendPathToString(const std::wstring& first, const std::wstring& second);

// The folder part of a path including its final separator, or empty. A path
// holding any backslash is cut at its last backslash.
std::wstring ExtractFilePath(const std::wstring& path);

// A count, size or offset as decimal text.
std::wstring UnsignedText(std::uint64_t value);

// The part of a path after its last "/", or the whole path when it has none.
std::wstring LastPathComponent(const std::wstring& path);

// The folder part of a path before its last "/": "/" for a path right under
// the root, empty when the path has no "/".
std::wstring ParentFolderOf(const std::wstring& path);

// The path without one trailing "/", unless that "/" is its first one (the
// root, or a path such as "a/").
std::wstring WithoutTrailingSlash(std::wstring path);

// True when the name is one folder level of its own, so that joining it to a
// base folder stays one folder below that base: not empty, not "." or "..",
// no "/" and no NUL. Transfer ids that name folders are checked with it.
bool IsPlainFolderName(const std::string& name);

// Every backslash replaced by "/".
std::wstring ConvertFilePath(const std::wstring& path);

// Escapes the few characters that break a form value (space # $ % & + @ ^).
std::wstring PostDataEncode(const std::wstring& value);

// Percent-coding of a NUL-terminated byte string. The result is a new
// NUL-terminated buffer from malloc that the caller releases with free; null
// when the buffer cannot be allocated. A null text counts as empty.
char* URLEncode(const char* text);
char* URLDecode(const char* text);

// Value of one hexadecimal digit (either case), or -1.
int HexValue(unsigned char c);

// Number of bytes URLEncode escapes, and number of percent signs.
int32_t numOfEncodingChar(const char* text);
int32_t numOfPercent(const char* text);

// Splits on the whole delimiter; empty pieces stay, so the list always has
// one element more than the delimiter occurs. An empty delimiter gives the
// text as the only element.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter);

// Random version-4 UUID text, 36 lower-case characters (8-4-4-4-12). Throws
// boost::uuids::entropy_error when the system's random source fails.
std::string CreateUUIDString();
std::wstring CreateUUIDWideString();

// Interleaves the bytes of two texts, then appends the rest of the longer one.
std::string MixString(const std::string& first, const std::string& second);

// Network-path lookup; there is none on this platform, so the answer is always
// empty and both reference arguments are left unchanged.
std::wstring GetUniversalName(const std::wstring& path, std::wstring& remoteName,
                              std::wstring& connectionName);
