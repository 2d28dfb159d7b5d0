#pragma once

// A value from outside (a name, path, URL, field or reply) as a log line
// quotes it: at most LOG_EXCERPT_CHARACTERS of it, control characters shown
// as \xNN so that it stays on its line, and what was left out counted. A
// request of any size grows the log by a few hundred bytes per line.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t LOG_EXCERPT_CHARACTERS = 200;

// UTF-8 in, UTF-8 out; a cut never splits a character.
std::string LogExcerpt(std::string_view text);
std::wstring LogExcerpt(std::wstring_view text);
