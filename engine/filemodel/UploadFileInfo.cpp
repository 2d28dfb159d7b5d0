/*
 * Fills an upload record from stored name and value pairs, and tells whether the local source is
 * still the version that the record describes. Values go to the base class first and then through
 * a table that maps column names to setters. The change test compares a look at the source with
 * the record's size and remembered identity, so an identity has to be restored or remembered
 * before a rewrite of equal size can show.
 */
#include "engine/filemodel/UploadFileInfo.h"

#include "common/constants/FileRecordNames.h"
#include "common/util/TextConversion.h"
#include "engine/records/StoredFields.h"

namespace {

const StoredFieldTable<CUploadFileInfo>& UploadFileInfoStoredFields()
{
    using R = CUploadFileInfo;
    using F = StoredFields<R>;
    // Built on the first call and then shared by all records, which works because it holds setter
    // pointers and no record data. Times and inode are read as signed, since -1 stands for none
    // remembered.
    static const StoredFieldTable<R> table = {
        F::Read(UPLOADFILEINFO_SERVER_FILEPATH_COLUMN_NAME, &R::SetServerFilePath, StoredWide),
        F::Read(UPLOADFILEINFO_DROPID_COLUMN_NAME, &R::SetDropId, StoredUtf8),
        F::Read(UPLOADFILEINFO_ROOTFOLDERNAME_COLUMN_NAME, &R::SetRootFolderName, StoredWide),
        F::Read(UPLOADFILEINFO_UPLOAD_ID_COLUMN_NAME, &R::SetUploadId, StoredWide),
        F::Read(UPLOADFILEINFO_SOURCE_MODIFICATION_TIME_COLUMN_NAME, &R::SetLocalModificationTime,
                StoredSigned),
        F::Read(UPLOADFILEINFO_SOURCE_CHANGE_TIME_COLUMN_NAME, &R::SetSourceChangeTime, StoredSigned),
        F::Read(UPLOADFILEINFO_SOURCE_INODE_COLUMN_NAME, &R::SetSourceInode, StoredSigned),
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
    // ETags are keyed by part number, which comes from a slice's offset; kept after the slices are
    // gone, they could be paired with parts of a new slicing.
    m_partETags.Update([](auto& eTags) { eTags.clear(); });
}

bool CUploadFileInfo::CheckModifiedUploadFile() const
{
    return !IsFolder() && ChangedFrom(LookAtSource(GetFilePathUtf8()));
}

bool CUploadFileInfo::CheckModifiedUploadFile(int fd) const
{
    return !IsFolder() && ChangedFrom(LookAtSource(fd));
}

bool CUploadFileInfo::ChangedFrom(const SourceLook& look) const
{
    // A rewrite that keeps the size would otherwise go unnoticed and the
    // server would get a file mixed from two versions.
    return !look.found || look.size != GetFileSize() || GetSourceIdentity().Differs(look.identity);
}

void CUploadFileInfo::RememberSourceIdentity(const SourceLook& look)
{
    // A look that found no file leaves the remembered identity untouched.
    if (look.found)
        m_sourceIdentity.Update([&](SourceIdentity& identity) { identity.Fill(look.identity); });
}
