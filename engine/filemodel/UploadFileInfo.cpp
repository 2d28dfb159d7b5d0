#include "engine/filemodel/UploadFileInfo.h"

#include <sys/stat.h>

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredFields.h"

namespace {

// Status of a regular file at the wide path; false when there is none.
bool StatRegularFile(const std::wstring& path, struct stat& status)
{
    const std::string narrow = WideToUtf8(path);
    return ::stat(narrow.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

std::int64_t ModificationNanoseconds(const struct stat& status)
{
    return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

} // namespace

namespace {

const StoredFieldTable<CUploadFileInfo>& UploadFileInfoStoredFields()
{
    using R = CUploadFileInfo;
    using F = StoredFields<R>;
    static const StoredFieldTable<R> table = {
        F::Read(UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, &R::SetServerFilePath, StoredWide),
        F::Read(UPLOADFILEINFO_DROPID_COLUMN_NAME, &R::SetDropId, StoredUtf8),
        F::Read(UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, &R::SetRootFolderName, StoredWide),
        F::Read(UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, &R::SetUploadId, StoredWide),
        F::Read(UPLOADFILEINFO_SOURCE_MODIFICATION_TIME_COLUMN_NAME, &R::SetLocalModificationTime,
                StoredSigned),
    };
    return table;
}

} // namespace

void CUploadFileInfo::SetValue(const char* name, const char* value)
{
    CTransferFileInfo::SetValue(name, value);
    UploadFileInfoStoredFields().Read(*this, name, value);
}

void CUploadFileInfo::ClearFileSlice()
{
    CTransferFileInfo::ClearFileSlice();
    m_partETags.Update([](auto& eTags) { eTags.clear(); });
}

bool CUploadFileInfo::CheckModifiedUploadFile() const
{
    if (IsFolder()) {
        return false;
    }
    struct stat status {};
    return !StatRegularFile(GetFilePath(), status) || DiffersFrom(status);
}

bool CUploadFileInfo::CheckModifiedUploadFile(int fd) const
{
    if (IsFolder()) {
        return false;
    }
    struct stat status {};
    return ::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) || DiffersFrom(status);
}

bool CUploadFileInfo::DiffersFrom(const struct stat& status) const
{
    if (static_cast<std::uint64_t>(status.st_size) != GetFileSize()) {
        return true;
    }
    // A rewrite that keeps the size would otherwise go unnoticed and the
    // server would get a file mixed from two versions.
    const std::int64_t remembered = GetLocalModificationTime();
    return remembered >= 0 && remembered != ModificationNanoseconds(status);
}

bool CUploadFileInfo::RememberLocalModificationTime()
{
    struct stat status {};
    if (!StatRegularFile(GetFilePath(), status)) {
        return false;
    }
    SetLocalModificationTime(ModificationNanoseconds(status));
    return true;
}
