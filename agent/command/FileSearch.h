#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/json/JsonValue.h"

// The file searches of the management commands. Version 1 tests the entries
// directly inside a folder, version 2 every file and empty entry below it.
// A name matches when the pattern, as a Perl expression, occurs in it, or,
// when the pattern is no expression, when one of its ";"-separated wildcard
// masks covers the whole name.

enum class SearchVersion { One, Two };

struct SearchRequest {
    std::wstring path;
    std::wstring pattern;
    bool caseInsensitive = false;
    bool onlyFolder = false; // version 1: folders only
};

SearchRequest ReadSearchRequest(const WValue& param);

// Hands one interim result to the sender and gives back its answer text;
// false when it could not be delivered. The search goes on only after a
// delivered result answered "true" (in any letter case).
using InterimDelivery = std::function<bool(const std::wstring& result, std::wstring& answer)>;

// Runs one search and returns its final text (final, not-found or error
// result). With a delivery the search sends interim results while it runs:
// version 1 after 500 ms, 1 s, 1.5 s ... up to every 5 s, version 2 every
// 5 s, timed by the local clock of CTolvClock. Nothing throws.
std::wstring RunFileSearch(SearchVersion version, const SearchRequest& request,
                           const InterimDelivery* delivery);

// What a skipped HTTP search answers.
inline constexpr const char* SEARCH_DEFAULT_TEXT =
    "{\"totalFileSize\":0, \"finished\":true, \"fileList\":[]}";

// The HTTP form: parses "_param"; false when it does not parse. Otherwise
// `uuid` is its "uuid" and `reply` the UTF-8 result, or the default text
// when its "action" is not `action`.
bool RunHttpFileSearch(SearchVersion version, const std::wstring& action, const std::wstring& paramText,
                       std::wstring& uuid, std::string& reply);
