#include "engine/filemodel/NasDownloadFileInfo.h"

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/StoredColumnValue.h"

void CNasDownloadFileInfo::SetValue(const char* name, const char* value)
{
    CDownloadFileInfo::SetValue(name, value);
    if (name != nullptr && value != nullptr && IsColumn(name, DOWNLOADFILEINFO_NASDOWNLOADFILEPATH_COLUMN_NAME)) {
        SetNasDownloadFilePath(Utf8ToWide(value));
    }
}
