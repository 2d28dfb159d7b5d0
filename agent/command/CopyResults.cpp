#include "agent/command/CopyResults.h"

#include "agent/command/CommandResultLog.h"
#include "common/file/FileListCopy.h"
#include "common/util/TextConversion.h"

std::wstring CopyFilesResult(const WValue& param)
{
    return LoggedResult(Utf8ToWide(CopyFileList(param)));
}

std::wstring CutFilesResult(const WValue& param)
{
    return LoggedResult(Utf8ToWide(CutFileList(param)));
}
