/*
 * Keeps a file's id and unique name consistent and restores a record from its stored columns.
 * SetValue looks the column up in a table built once and shared by all records, and the matching
 * entry converts the text and calls the ordinary setter, so a restored value follows the same
 * rules as one set by the engine.
 */
#include "engine/filemodel/FileInfo.h"

#include <algorithm>

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredFields.h"

namespace {

// The name sent to upload servers: the id without "-", then ".tlv0".
std::string MakeUniqueFileName(const std::string& id)
{
    // The id "12-ab" gives "12ab.tlv0".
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
    // The name is built before the id is moved away and outside the lock. Both are then stored in
    // one update, so no reader finds the new id beside the old name.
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
    // Replaces the derived name only until the next SetUniqueId, which derives it again; set a
    // custom name after the id.
    m_uniqueIdentity.Update([&](UniqueIdentity& identity) { identity.fileName = std::move(name); });
}

std::string CFileInfo::GetFilePathUtf8() const
{
    return m_FilePath.Read([](const std::wstring& path) { return WideToUtf8(path); });
}

namespace {

const StoredFieldTable<CFileInfo>& FileInfoStoredFields()
{
    using R = CFileInfo;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::Read(FILEINFO_UNIQUE_ID_COLUMN_NAME, &R::SetUniqueId, StoredUtf8),
        F::Read(FILEINFO_CONTROL_ID_COLUMN_NAME, &R::SetControlId, StoredUtf8),
        F::Read(FILEINFO_ROW_ID_COLUMN_NAME, &R::SetRowId, StoredUtf8),
        F::Read(FILEINFO_URL_COLUMN_NAME, &R::SetURL, StoredWide),
        F::Read(FILEINFO_FILENAME_COLUMN_NAME, &R::SetFileName, StoredWide),
        F::Read(FILEINFO_FILEPATH_COLUMN_NAME, &R::SetFilePath, StoredWide),
        F::Read(FILEINFO_FILESIZE_COLUMN_NAME, &R::SetFileSize, StoredUnsigned),
        F::Read(FILEINFO_INTEGRITY_COLUMN_NAME, &R::SetIntegrity, StoredWide),
        F::Read(FILEINFO_IS_FOLDER_COLUMN_NAME, &R::SetFolder, StoredFlag),
        F::Read(FILEINFO_IS_CRYPT_COLUMN_NAME, &R::SetCrypt, StoredFlag),
        // The row's pairs replace whatever the record held.
        {FILEINFO_POSTDATA_COLUMN_NAME,
         [](R& r, const char*, const char* v) {
             // SetPostData with text merges into the pairs already held, so without the clear,
             // names absent from the row would survive. Text that is not a JSON object leaves the
             // record with no pairs.
             r.ClearPostData();
             r.SetPostData(Utf8ToWide(v));
         },
         {}},
        {FILEINFO_YELINFO_COLUMN_NAME,
         [](R& r, const char*, const char* v) {
             r.ClearYelInfo();
             r.SetYelInfo(Utf8ToWide(v));
         },
         {}},
    };
    return table;
}

} // namespace

void CFileInfo::SetValue(const char* name, const char* value)
{
    FileInfoStoredFields().Read(*this, name, value);
}
