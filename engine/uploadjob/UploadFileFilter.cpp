#include "engine/uploadjob/UploadFileFilter.h"

#include "common/log/TolvLog.h"
#include "common/text/FileNameMatcher.h"
#include "common/util/Utility.h"
#include "engine/records/TransferInfo.h"
#include "engine/uploadjob/ScheduleFileStore.h"

#include <boost/regex.hpp>

bool NameMatchesPattern(const std::wstring& name, const std::wstring& pattern, bool ignoreCase)
{
    boost::wregex expression;
    try {
        expression.assign(pattern,
                          ignoreCase ? boost::regex::perl | boost::regex::icase : boost::regex::perl);
    } catch (const boost::regex_error&) {
        // Not an expression: the wildcard parts decide.
        for (const std::wstring& part : Split(pattern, L";")) {
            if (part.find_first_of(L"*?") == std::wstring::npos)
                continue;
            if (CCompareConditionFileName(name, part).Run())
                return true;
        }
        return false;
    }
    try {
        return boost::regex_search(name, expression);
    } catch (const std::runtime_error& error) {
        // An expression too complex for this name: nothing matched.
        LogErrorLine(std::string("file name pattern search failed: ") + error.what());
        return false;
    }
}

bool ExcludeUploadFile(const CTransferInfo& request, CScheduleFileStore& schedules, const std::wstring& path,
                       const std::wstring& name, std::uint64_t size)
{
    const eSpecificFile mode = request.GetSpecificFile();
    if (mode == SPECIFIC_FILE_NONE)
        return false;
    if (mode == SPECIFIC_FILE_NAME)
        return !NameMatchesPattern(name, request.GetRegularExpression(), request.GetIgnoreCase());
    const std::string scheduleId = request.GetScheduleId();
    if (scheduleId.empty())
        return false;
    if (mode == SPECIFIC_FILE_REALTIME)
        return !schedules.IsNewRealTimeFile(scheduleId, path, size);
    std::uint64_t storedSize = 0;
    if (!schedules.SelectFileSize(scheduleId, path, storedSize))
        return false;
    if (mode == SPECIFIC_FILE_SIZE)
        return storedSize == size;
    return mode == SPECIFIC_FILE_NEW;
}
