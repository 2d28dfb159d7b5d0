#include "agent/command/CommandResultLog.h"

#include "common/log/TolvLog.h"

std::wstring LoggedResult(const std::wstring& result)
{
    if (!result.empty())
        CTolvLog().Write(LOG_LEVEL_ERROR, result + L"\r\n", 1);
    return result;
}
