#pragma once

// The text forms in which request values are stored, and their readers.
// Readers return false for a text that does not convert and leave the output
// untouched then.

#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

// Decimal text: an optional "+" or "-" and one or more digits, nothing else.
// Signed results must lie in the type's range; for the unsigned type a "-"
// gives the negation modulo 2^64.
bool ParseStoredNumber(const std::string& text, std::int32_t& value);
bool ParseStoredNumber(const std::string& text, std::int64_t& value);
bool ParseStoredNumber(const std::string& text, std::uint64_t& value);

// A flag is decimal text of a 32-bit number; anything but 0 is true.
bool ParseStoredFlag(const std::string& text, bool& value);
inline std::string FormatStoredFlag(bool value)
{
    return value ? "1" : "0";
}

// "2026-Mar-07 14:05:09", with ".250000" only when there are microseconds.
// The month is read as a number or an English abbreviation; the special
// values are written and read as "not-a-date-time", "-infinity", "+infinity".
bool ParseStoredTime(const std::string& text, boost::posix_time::ptime& value);
std::string FormatStoredTime(const boost::posix_time::ptime& value);
