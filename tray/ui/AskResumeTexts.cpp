#include "tray/ui/AskResumeTexts.h"

#include "common/json/JsonWriter.h"
#include "common/text/StringTable.h"
#include "common/util/TextConversion.h"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/filesystem/path.hpp>
#include <cwchar>

namespace {

struct SizeUnit {
    std::int64_t divisor;
    const wchar_t* suffix;
};

constexpr SizeUnit SIZE_UNITS[] = {
    {std::int64_t(1) << 10, L"KB"}, {std::int64_t(1) << 20, L"MB"}, {std::int64_t(1) << 30, L"GB"},
    {std::int64_t(1) << 40, L"TB"}, {std::int64_t(1) << 50, L"PB"}, {std::int64_t(1) << 60, L"EB"},
};

template <typename Value> std::wstring FormatSize(Value value, std::int64_t unit, int decimals)
{
    std::int64_t divisor = unit;
    std::wstring suffix;
    if (unit == 0) {
        const SizeUnit* chosen = &SIZE_UNITS[0];
        for (const SizeUnit& candidate : SIZE_UNITS)
            if (value >= static_cast<Value>(candidate.divisor))
                chosen = &candidate;
        // Below 2^20 it stays KB, also for zero and negative values.
        if (value < static_cast<Value>(SIZE_UNITS[1].divisor))
            chosen = &SIZE_UNITS[0];
        divisor = chosen->divisor;
        suffix = chosen->suffix;
    } else {
        for (const SizeUnit& candidate : SIZE_UNITS)
            if (candidate.divisor == unit)
                suffix = candidate.suffix;
    }
    const Value whole = value / static_cast<Value>(divisor);
    std::wstring text = std::to_wstring(static_cast<std::int32_t>(whole));
    if (decimals < 1)
        return text + suffix;
    const double fraction =
        static_cast<double>(value) / static_cast<double>(divisor) - static_cast<double>(whole);
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i)
        scale *= 10.0;
    std::wstring digits = std::to_wstring(static_cast<std::int64_t>(fraction * scale));
    if (digits.size() < static_cast<std::size_t>(decimals))
        digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), L'0');
    return text + L"." + digits + suffix;
}

// The start that fits, "..." and the tail.
std::wstring Shortened(const std::wstring& name, std::size_t tailLength, double keepFraction,
                       std::int64_t less)
{
    const std::wstring tail = name.substr(name.size() - std::min(tailLength, name.size()));
    std::int64_t keep = static_cast<std::int64_t>(keepFraction * static_cast<double>(name.size())) - less;
    keep = std::clamp<std::int64_t>(keep, 0, static_cast<std::int64_t>(name.size()));
    return name.substr(0, static_cast<std::size_t>(keep)) + L"..." + tail;
}

std::wstring TwoDigits(int value)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"%02d", value);
    return text;
}

} // namespace

std::wstring GetFormatSize(std::uint64_t value, std::int64_t unit, int decimals)
{
    return FormatSize<std::uint64_t>(value, unit, decimals);
}

std::wstring GetFormatSize(std::int64_t value, std::int64_t unit, int decimals)
{
    return FormatSize<std::int64_t>(value, unit, decimals);
}

std::wstring AskSizeText(std::uint64_t size, const CStringTable& table)
{
    if (size < static_cast<std::uint64_t>(SIZE_UNITS[0].divisor))
        return ReplaceEveryPlaceholder(table.GetString(L"ID_ASK_BYTES"), std::to_wstring(size));
    return GetFormatSize(size, 0, 2);
}

std::wstring ShortenedFileName(const std::wstring& name, std::size_t extensionLength, int room, int nameWidth)
{
    if (nameWidth <= 0)
        return name;
    return Shortened(name, extensionLength + 5, static_cast<double>(room) / nameWidth,
                     static_cast<std::int64_t>(extensionLength) + 8);
}

std::wstring ShortenedAutoName(const std::wstring& autoName, std::size_t baseLength, int room, int nameWidth)
{
    if (nameWidth <= 0)
        return autoName;
    const std::int64_t tailLength =
        static_cast<std::int64_t>(autoName.size()) - static_cast<std::int64_t>(baseLength) + 4;
    return Shortened(autoName, static_cast<std::size_t>(std::max<std::int64_t>(tailLength, 0)),
                     static_cast<double>(room) / nameWidth, tailLength + 3);
}

std::wstring AskDateLine(const AskDateFields& date, const CStringTable& table)
{
    static const wchar_t* const WEEKDAYS[] = {L"ID_ASK_SUN", L"ID_ASK_MON", L"ID_ASK_TUE", L"ID_ASK_WED",
                                              L"ID_ASK_THU", L"ID_ASK_FRI", L"ID_ASK_SAT"};
    static const wchar_t* const MONTHS[] = {L"ID_ASK_JANUARY", L"ID_ASK_FEBRUARY", L"ID_ASK_MARCH",
                                            L"ID_ASK_APRIL",   L"ID_ASK_MAY",      L"ID_ASK_JUNE",
                                            L"ID_ASK_JULY",    L"ID_ASK_AUGUST",   L"ID_ASK_SEPTEMBER",
                                            L"ID_ASK_OCTOBER", L"ID_ASK_NOVEMBER", L"ID_ASK_DECEMBER"};
    const std::wstring weekday = table.GetString(WEEKDAYS[std::clamp(date.weekday, 0, 6)]);
    const std::wstring month = table.GetString(MONTHS[std::clamp(date.month, 1, 12) - 1]);
    const std::wstring half = table.GetString(date.hour < 12 ? L"ID_ASK_AM" : L"ID_ASK_PM");
    const std::wstring year = std::to_wstring(date.year);
    const std::wstring time =
        TwoDigits(date.hour) + L":" + TwoDigits(date.minute) + L":" + TwoDigits(date.second);
    if (boost::algorithm::to_lower_copy(table.GetLanguage()) == L"kr")
        return year + L"-" + month + L"-" + TwoDigits(date.day) + L" " + weekday + L", " + half + L" " + time;
    return weekday + L", " + month + L" " + TwoDigits(date.day) + L", " + year + L", " + time + L" " + half;
}

std::wstring ReplaceEveryPlaceholder(std::wstring text, const std::wstring& value)
{
    for (std::size_t at = text.find(L"%s"); at != std::wstring::npos;
         at = text.find(L"%s", at + value.size()))
        text.replace(at, 2, value);
    return text;
}

std::string AskResumeAnswer(int type, bool checkAll, const std::wstring& fileName)
{
    rapidjson::Document answer(rapidjson::kObjectType);
    auto& allocator = answer.GetAllocator();
    answer.AddMember("isCheckAll", checkAll, allocator);
    answer.AddMember("type", type, allocator);
    if (type == ASK_RESUME_SAVE_AS) {
        const boost::filesystem::path chosen(WideToUtf8(fileName));
        answer.AddMember("fileFullPath", rapidjson::Value(WideToUtf8(fileName).c_str(), allocator),
                         allocator);
        answer.AddMember("filePath", rapidjson::Value(chosen.parent_path().string().c_str(), allocator),
                         allocator);
        answer.AddMember("newFileName", rapidjson::Value(chosen.filename().string().c_str(), allocator),
                         allocator);
    }
    return WriteJson(answer);
}
