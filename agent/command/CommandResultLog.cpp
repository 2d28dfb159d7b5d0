#include "agent/command/CommandResultLog.h"

#include "common/log/TolvLog.h"

std::wstring LoggedResult(const std::wstring& result)
{
    if (!result.empty())
        LogErrorLine(result);
    return result;
}
