#include "engine/filemodel/FileInfo.h"

#include <algorithm>

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/filemodel/StoredColumnValue.h"

namespace {

// The name sent to upload servers: the id without "-", then ".tlv0".
std::string MakeUniqueFileName(const std::string& id)
{
    std::string name = id + ".tlv0";
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
}

} // namespace

std::string CFileInfo::GetUniqueId() const
{
    return m_uniqueIdentity.Read([](const UniqueIdentity& identity) { return identity.id; });
}

void CFileInfo::SetUniqueId(std::string id)
{
    std::string fileName = MakeUniqueFileName(id);
    m_uniqueIdentity.Update([&](UniqueIdentity& identity) {
        identity.id = std::move(id);
        identity.fileName = std::move(fileName);
    });
}

std::string CFileInfo::GetUniqueFileName() const
{
    return m_uniqueIdentity.Read([](const UniqueIdentity& identity) { return identity.fileName; });
}

void CFileInfo::SetUniqueFileName(std::string name)
{
    m_uniqueIdentity.Update([&](UniqueIdentity& identity) { identity.fileName = std::move(name); });
}

void CFileInfo::SetValue(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr) {
        return;
    }
    if (IsColumn(name, FILEINFO_UNIQUE_ID_COLUMN_NAME)) {
        SetUniqueId(value);
    } else if (IsColumn(name, FILEINFO_CONTROL_ID_COLUMN_NAME)) {
        SetControlId(value);
    } else if (IsColumn(name, FILEINFO_ROW_ID_COLUMN_NAME)) {
        SetRowId(value);
    } else if (IsColumn(name, FILEINFO_URL_COLUMN_NAME)) {
        SetURL(Utf8ToWide(value));
    } else if (IsColumn(name, FILEINFO_FILENAME_COLUMN_NAME)) {
        SetFileName(Utf8ToWide(value));
    } else if (IsColumn(name, FILEINFO_FILEPATH_COLUMN_NAME)) {
        SetFilePath(Utf8ToWide(value));
    } else if (IsColumn(name, FILEINFO_FILESIZE_COLUMN_NAME)) {
        SetFileSize(StoredUnsignedValue(name, value));
    } else if (IsColumn(name, FILEINFO_INTEGRITY_COLUMN_NAME)) {
        SetIntegrity(Utf8ToWide(value));
    } else if (IsColumn(name, FILEINFO_IS_FOLDER_COLUMN_NAME)) {
        SetFolder(StoredFlagValue(name, value));
    } else if (IsColumn(name, FILEINFO_IS_CRYPT_COLUMN_NAME)) {
        SetCrypt(StoredFlagValue(name, value));
    } else if (IsColumn(name, FILEINFO_POSTDATA_COLUMN_NAME)) {
        // The row's pairs replace whatever the record held.
        ClearPostData();
        SetPostData(Utf8ToWide(value));
    } else if (IsColumn(name, FILEINFO_YELINFO_COLUMN_NAME)) {
        ClearYelInfo();
        SetYelInfo(Utf8ToWide(value));
    }
}
