#include "common/text/CommandErrorMessages.h"

#include "common/log/TolvLog.h"

std::wstring GetErrorMessage(const std::wstring& name, const boost::system::error_code& code)
{
    if (code == boost::system::errc::permission_denied) {
        return ERROR_PERMISSION_DEFINED;
    }
    if (code == boost::system::errc::operation_not_permitted) {
        return ERROR_OPERATION_NOT_PERMITTED;
    }

    // Anything else is unexpected for a folder check; keep the raw number.
    CTolvLog log;
    log.WriteLine(LOG_LEVEL_ERROR, name + L" : error code (" + std::to_wstring(code.value()) + L")");
    return ERROR_INVALID_PATH;
}
