#include "engine/records/StoredValueText.h"

#include <array>
#include <cctype>
#include <limits>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

// Sign and magnitude of decimal text; false when the text is not decimal or
// the magnitude does not fit 64 bits.
bool ParseDecimal(const std::string& text, bool& negative, std::uint64_t& magnitude)
{
    std::size_t position = 0;
    negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        position = 1;
    }
    if (position == text.size()) {
        return false;
    }
    std::uint64_t result = 0;
    for (; position < text.size(); ++position) {
        const char c = text[position];
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    magnitude = result;
    return true;
}

template <typename Signed> bool ParseSigned(const std::string& text, Signed& value)
{
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!ParseDecimal(text, negative, magnitude)) {
        return false;
    }
    const std::uint64_t maxPositive = static_cast<std::uint64_t>(std::numeric_limits<Signed>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) {
            return false;
        }
        value = magnitude == maxPositive + 1 ? std::numeric_limits<Signed>::min()
                                             : static_cast<Signed>(-static_cast<Signed>(magnitude));
        return true;
    }
    if (magnitude > maxPositive) {
        return false;
    }
    value = static_cast<Signed>(magnitude);
    return true;
}

bool ParseUnsignedField(const std::string& text, int& value)
{
    if (text.empty() || text.size() > 9) {
        return false;
    }
    int result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        result = result * 10 + (c - '0');
    }
    value = result;
    return true;
}

bool ParseMonth(const std::string& text, int& month)
{
    static const std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                        "jul", "aug", "sep", "oct", "nov", "dec"};
    if (ParseUnsignedField(text, month)) {
        return true;
    }
    if (text.size() != 3) {
        return false;
    }
    std::string lower;
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
        if (lower == kMonths[i]) {
            month = static_cast<int>(i) + 1;
            return true;
        }
    }
    return false;
}

} // namespace

bool ParseStoredNumber(const std::string& text, std::int32_t& value)
{
    return ParseSigned(text, value);
}

bool ParseStoredNumber(const std::string& text, std::int64_t& value)
{
    return ParseSigned(text, value);
}

bool ParseStoredNumber(const std::string& text, std::uint64_t& value)
{
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!ParseDecimal(text, negative, magnitude)) {
        return false;
    }
    value = negative ? (~magnitude + 1) : magnitude;
    return true;
}

bool ParseStoredFlag(const std::string& text, bool& value)
{
    std::int32_t number = 0;
    if (!ParseStoredNumber(text, number)) {
        return false;
    }
    value = number != 0;
    return true;
}

bool ParseStoredTime(const std::string& text, boost::posix_time::ptime& value)
{
    using namespace boost::posix_time;
    if (text == "not-a-date-time") {
        value = ptime(boost::date_time::not_a_date_time);
        return true;
    }
    if (text == "-infinity") {
        value = ptime(boost::date_time::neg_infin);
        return true;
    }
    if (text == "+infinity") {
        value = ptime(boost::date_time::pos_infin);
        return true;
    }

    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) {
        return false;
    }
    const std::string date = text.substr(0, blank);
    const std::string clock = text.substr(blank + 1);

    const std::size_t dash1 = date.find('-');
    const std::size_t dash2 = dash1 == std::string::npos ? dash1 : date.find('-', dash1 + 1);
    if (dash2 == std::string::npos) {
        return false;
    }
    int year = 0, month = 0, day = 0;
    if (!ParseUnsignedField(date.substr(0, dash1), year) ||
        !ParseMonth(date.substr(dash1 + 1, dash2 - dash1 - 1), month) ||
        !ParseUnsignedField(date.substr(dash2 + 1), day)) {
        return false;
    }

    std::string hms = clock;
    std::string fraction;
    const std::size_t dot = clock.find('.');
    if (dot != std::string::npos) {
        hms = clock.substr(0, dot);
        fraction = clock.substr(dot + 1);
        if (fraction.empty()) {
            return false;
        }
        for (char c : fraction) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
    }
    const std::size_t colon1 = hms.find(':');
    const std::size_t colon2 = colon1 == std::string::npos ? colon1 : hms.find(':', colon1 + 1);
    if (colon2 == std::string::npos) {
        return false;
    }
    int hours = 0, minutes = 0, seconds = 0;
    if (!ParseUnsignedField(hms.substr(0, colon1), hours) ||
        !ParseUnsignedField(hms.substr(colon1 + 1, colon2 - colon1 - 1), minutes) ||
        !ParseUnsignedField(hms.substr(colon2 + 1), seconds) || hours > 23 || minutes > 59 || seconds > 59) {
        return false;
    }
    // Microsecond resolution: further digits are cut off.
    fraction.resize(6, '0');
    int microseconds = 0;
    ParseUnsignedField(fraction, microseconds);

    try {
        const boost::gregorian::date day_(static_cast<unsigned short>(year),
                                          static_cast<unsigned short>(month),
                                          static_cast<unsigned short>(day));
        value = ptime(day_,
                      time_duration(hours, minutes, seconds) + boost::posix_time::microseconds(microseconds));
    } catch (const std::out_of_range&) {
        return false;
    }
    return true;
}

std::string FormatStoredTime(const boost::posix_time::ptime& value)
{
    // The simple form already omits a zero fraction and names special values.
    return boost::posix_time::to_simple_string(value);
}
