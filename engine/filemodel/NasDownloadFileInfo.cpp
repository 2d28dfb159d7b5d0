#include "engine/filemodel/NasDownloadFileInfo.h"

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredFields.h"

namespace {

const StoredFieldTable<CNasDownloadFileInfo>& NasDownloadFileInfoStoredFields()
{
    using R = CNasDownloadFileInfo;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::Read(DOWNLOADFILEINFO_NASDOWNLOADFILEPATH_COLUMN_NAME, &R::SetNasDownloadFilePath, StoredWide),
    };
    return table;
}

} // namespace

void CNasDownloadFileInfo::SetValue(const char* name, const char* value)
{
    CDownloadFileInfo::SetValue(name, value);
    NasDownloadFileInfoStoredFields().Read(*this, name, value);
}
