#include "tray/app/LaunchArguments.h"

#include <cerrno>
#include <climits>
#include <cwchar>

int LaunchPortNumber(const std::wstring& text)
{
    errno = 0;
    const long value = std::wcstol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool ParseTrayLaunchArguments(const std::vector<std::wstring>& arguments, TrayLaunchValues& values)
{
    if (arguments.size() != 8 && arguments.size() != 9)
        return false;
    const std::size_t first = arguments.size() - 8;
    auto field = [&](std::size_t index) -> const std::wstring& { return arguments[first + index]; };
    TrayLaunchValues parsed;
    parsed.agentFolder = field(0);
    parsed.databaseFolder = field(1);
    parsed.httpPort = LaunchPortNumber(field(2));
    if (!field(3).empty())
        parsed.httpsPort = LaunchPortNumber(field(3));
    parsed.userName = field(4);
    parsed.showIcon = field(5) == L"true";
    parsed.showMenu = field(6) == L"true";
    values = parsed;
    return true;
}
