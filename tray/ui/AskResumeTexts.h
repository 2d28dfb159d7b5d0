#pragma once

// What the ask-resume question shows and answers, without the toolkit: sizes
// as short texts, names shortened to the room they get, the date line and
// the answer sent back.

#include <cstdint>
#include <string>

class CStringTable;

// Answer codes of the question.
enum eAskResumeAnswer {
    ASK_RESUME_OVERWRITE = 101,
    ASK_RESUME_RESUME = 102,
    ASK_RESUME_SAVE_AS = 103,
    ASK_RESUME_SAVE_AUTO = 104,
    ASK_RESUME_SKIP = 105,
    ASK_RESUME_CANCEL = 5101,
};

// value / unit with the unit's suffix (KB .. EB); unit 0 chooses by the
// value, another unit that is no such divisor has no suffix. Digits are cut,
// never rounded: 1535 gives 1.49KB.
std::wstring GetFormatSize(std::uint64_t value, std::int64_t unit, int decimals);
std::wstring GetFormatSize(std::int64_t value, std::int64_t unit, int decimals);
// The question's size text: below 1 KB the bytes (the table's
// "ID_ASK_BYTES"), else two decimals of the unit.
std::wstring AskSizeText(std::uint64_t size, const CStringTable& table);

// The file name cut to the room left in the sentence: the start that fits,
// "...", and the last (extension length + 5) characters.
std::wstring ShortenedFileName(const std::wstring& name, std::size_t extensionLength, int room,
                               int nameWidth);
// The automatic name cut likewise; its tail is what follows the existing
// file's base name, plus four characters.
std::wstring ShortenedAutoName(const std::wstring& autoName, std::size_t baseLength, int room, int nameWidth);

struct AskDateFields {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;
    int weekday = 0; // 0 Sunday .. 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
};
// The date line in the table's language ("kr" year first).
std::wstring AskDateLine(const AskDateFields& date, const CStringTable& table);

// Every "%s" of the text replaced by value.
std::wstring ReplaceEveryPlaceholder(std::wstring text, const std::wstring& value);

// The ask-resume answer as compact JSON; the chosen path only for Save as.
std::string AskResumeAnswer(int type, bool checkAll, const std::wstring& fileName);
