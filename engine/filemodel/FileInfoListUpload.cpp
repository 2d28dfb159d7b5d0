// Building an upload file list from local paths: one record per file, a walk
// of every chosen folder, folder records for empty folders and placeholder
// records (passed over by the engine) for entries that cannot be examined.

#include <exception>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/UploadFileInfo.h"

namespace fs = boost::filesystem;

namespace {

std::wstring WidePath(const fs::path& path)
{
    return Utf8ToWide(path.string());
}

// The size as file_size gives it: only a regular file has one.
std::uint64_t RegularFileSize(const fs::path& path, const ListedPathState& state)
{
    if (state.type != fs::regular_file) {
        throw fs::filesystem_error("file_size", path,
                                   boost::system::errc::make_error_code(boost::system::errc::not_supported));
    }
    return state.size;
}

// Plaintext size padded to whole AES blocks; a full last block gains one
// block of padding.
std::uint64_t EncryptedSize(std::uint64_t size)
{
    return size + 16 - size % 16;
}

// Values every record of one call gets.
struct UploadValues {
    eTransferMode mode;
    const std::wstring& url;
    const std::wstring& viaUrl;
    const WValue& postData;
    const WValue& yelInfo;
    bool sliceTransfer;
    bool remove;
    const unsigned char* key;
    const unsigned char* iv;
    const std::wstring& rootFolderName;
    const std::string& rowId;
    const std::string& controlId;
};

class UploadListBuilder {
public:
    UploadListBuilder(CFileInfoList& list, const UploadValues& values, fs::path root)
        : m_list(list), m_values(values), m_root(std::move(root))
    {
    }

    std::wstring FolderNameOf(const fs::path& folder) const { return GetSubDirectory(m_root, folder); }

    // A record with the fields every kind of entry gets.
    std::shared_ptr<CUploadFileInfo> NewRecord(const std::wstring& name, const std::wstring& path,
                                               const std::wstring& integrity) const
    {
        auto record = std::dynamic_pointer_cast<CUploadFileInfo>(
            CFileInfoList::CreateUploadFileInfo(m_values.mode, m_values.key, m_values.iv));
        record->SetUniqueId(m_list.NewRecordId());
        record->SetURL(m_values.url);
        record->SetViaUrl(m_values.viaUrl);
        record->SetFileName(name);
        record->SetFilePath(path);
        record->SetIntegrity(integrity);
        record->SetRowId(m_values.rowId);
        record->SetControlId(m_values.controlId);
        record->SetRootFolderName(m_values.rootFolderName);
        record->SetPostData(m_values.postData);
        record->SetYelInfo(m_values.yelInfo);
        record->IsSliceTransfer(m_values.sliceTransfer);
        return record;
    }

    // A folder record: an empty folder, or (placeholder) an entry that could
    // not be examined, which the engine then passes over.
    void AddFolderRecord(const fs::path& path, const std::wstring& folderName, std::int64_t time,
                         bool callbackFolderFlag, bool placeholder) const
    {
        const std::wstring widePath = WidePath(path);
        const std::wstring name = WidePath(path.filename());
        std::wstring integrity;
        if (m_list.CallExcludeFile(m_values.url, widePath, name, folderName, 0, time, callbackFolderFlag,
                                   integrity)) {
            return;
        }
        if (placeholder && !IsReadable(widePath)) {
            return;
        }
        auto record = NewRecord(name, widePath, integrity);
        record->SetFolderName(folderName);
        record->SetFolder(true);
        if (placeholder) {
            record->IsShouldTransferPass(true);
        }
        m_list.InsertFileInfo(record);
    }

    void AddEmptyFolder(const fs::path& path) const
    {
        AddFolderRecord(path, FolderNameOf(path.parent_path()), 0, true, false);
    }

    // An entry the walk cannot examine, or one that is neither a folder nor
    // a regular file: a placeholder, if it can be read at all.
    void AddUnexaminedEntry(const fs::path& path) const
    {
        AddFolderRecord(path, FolderNameOf(path), 0, true, true);
    }

    // One entry met by the walk.
    void AddWalkedEntry(const fs::path& path) const
    {
        const ListedPathState state = ReadListedPathState(path.string());
        if (state.type == fs::directory_file) {
            if (fs::is_empty(path)) {
                AddEmptyFolder(path);
            }
            return;
        }
        if (state.type != fs::regular_file) {
            AddUnexaminedEntry(path);
            return;
        }
        const std::wstring widePath = WidePath(path);
        const std::uint64_t size = state.size;
        const std::int64_t time = state.modificationTime;
        const std::wstring name = WidePath(path.filename());
        const std::wstring folderName = FolderNameOf(path.parent_path());
        std::wstring integrity;
        if (m_list.CallExcludeFile(m_values.url, widePath, name, folderName, size, time, false, integrity)) {
            return;
        }
        if (!IsReadable(widePath, state.type)) {
            return;
        }
        auto record = NewRecord(name, widePath, integrity);
        record->SetFileSize(size);
        record->SetFolderName(folderName);
        record->IsRemove(m_values.remove);
        SetEncryptedSize(*record, size);
        m_list.InsertFileInfo(record);
    }

    // The path named by the caller when it is a file. A size that cannot be
    // read makes a placeholder record. Only a call with a root path gives the
    // record a folder name.
    void AddSingleFile(const fs::path& path, const ListedPathState& state, const std::wstring& localPath,
                       std::uint64_t fileSize, bool readFileSize, const std::wstring& newFileName, bool compress,
                       bool withFolderName) const
    {
        const std::wstring name = WidePath(path.filename());
        const std::int64_t time = state.modificationTime;
        std::uint64_t size = fileSize;
        bool placeholder = false;
        std::wstring integrity;
        try {
            if (readFileSize) {
                size = RegularFileSize(path, state);
            }
            if (m_list.CallExcludeFile(m_values.url, localPath, name, std::wstring(), size, time, false,
                                       integrity)) {
                return;
            }
        } catch (const std::exception&) {
            placeholder = true;
            size = 0;
            integrity.clear();
            if (m_list.CallExcludeFile(m_values.url, localPath, name, std::wstring(), 0, time, false,
                                       integrity)) {
                return;
            }
        }
        // By the bytes the path was examined by, not converted again.
        if (!IsReadable(path.string(), state.type)) {
            return;
        }
        auto record = NewRecord(name, localPath, integrity);
        record->SetFileSize(size);
        record->IsRemove(m_values.remove);
        record->SetCompress(compress);
        if (placeholder) {
            record->IsShouldTransferPass(true);
        } else {
            if (!newFileName.empty()) {
                record->SetNewFileName(newFileName);
            }
            SetEncryptedSize(*record, size);
        }
        if (withFolderName) {
            record->SetFolderName(FolderNameOf(path.parent_path()));
        }
        m_list.InsertFileInfo(record);
    }

    void Walk(const fs::path& folder) const
    {
        fs::recursive_directory_iterator entry(folder);
        const fs::recursive_directory_iterator end;
        while (entry != end) {
            if (m_list.IsMaxFileError()) {
                return;
            }
            const fs::path path = entry->path();
            try {
                AddWalkedEntry(path);
            } catch (const std::exception&) {
                AddFolderRecord(path, FolderNameOf(path), 0, true, true);
            }
            // An error here (a sub-folder that cannot be opened) ends the walk.
            ++entry;
        }
    }

    static void SetEncryptedSize(CUploadFileInfo& record, std::uint64_t size)
    {
        if (!record.IsCrypt() || size == 0) {
            return;
        }
        if (auto* encrypted = dynamic_cast<CEncryptFileInfo*>(&record)) {
            encrypted->SetEncryptFileSize(EncryptedSize(size));
        }
    }

private:
    CFileInfoList& m_list;
    const UploadValues& m_values;
    fs::path m_root;
};

} // namespace

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPathArgument,
                                         std::uint64_t fileSize, bool readFileSize,
                                         const std::wstring& newFileName, const WValue& postData,
                                         const WValue& yelInfo, bool parentAsRoot, bool compress,
                                         bool sliceTransfer, bool remove, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& rootPathArgument,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    if ((url.empty() && mode != TRANSFER_MODE_NAS) || localPathArgument.empty()) {
        return;
    }
    if (IsMaxFileError()) {
        return;
    }
    std::wstring localPath = localPathArgument;
    if (localPath.back() == L'/') {
        localPath.pop_back();
    }
    std::wstring rootPath = rootPathArgument;
    if (!rootPath.empty() && rootPath.back() == L'/' && rootPath.find(L'/') < rootPath.size() - 1) {
        rootPath.pop_back();
    }
    const fs::path path(WideToUtf8(localPath));
    fs::path root = rootPath.empty() ? path : fs::path(WideToUtf8(rootPath));
    if (parentAsRoot) {
        root = root.parent_path();
    }

    const UploadValues values{mode,   url, viaUrl, postData,       yelInfo, sliceTransfer,
                              remove, key, iv,     rootFolderName, rowId,   controlId};
    const UploadListBuilder builder(*this, values, root);

    const ListedPathState state = ReadListedPathState(path.string());
    if (state.type == fs::file_not_found) {
        return;
    }
    if (state.type == fs::status_error) {
        builder.AddFolderRecord(path, builder.FolderNameOf(path), 0, false, true);
        return;
    }
    if (state.type == fs::directory_file) {
        try {
            if (fs::is_empty(path)) {
                builder.AddEmptyFolder(path);
            } else {
                builder.Walk(path);
            }
        } catch (const std::exception&) {
            builder.AddFolderRecord(path, builder.FolderNameOf(path), state.modificationTime, false, true);
        }
        return;
    }

    builder.AddSingleFile(path, state, localPath, fileSize, readFileSize, newFileName, compress, !rootPath.empty());
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, bool parentAsRoot,
                                         bool sliceTransfer, bool remove, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& rootPath,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, WValue(), WValue(),
                         parentAsRoot, false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId,
                         controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, bool parentAsRoot, bool compress,
                                         bool sliceTransfer, bool remove, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& rootPath,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, WValue(), WValue(),
                         parentAsRoot, compress, sliceTransfer, remove, key, iv, rootPath, rootFolderName,
                         rowId, controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, const WValue& postData,
                                         bool parentAsRoot, bool sliceTransfer, bool remove,
                                         const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& rootPath, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, postData, WValue(),
                         parentAsRoot, false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId,
                         controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         std::uint64_t fileSize, const std::wstring& newFileName,
                                         const WValue& postData, bool parentAsRoot, bool sliceTransfer,
                                         bool remove, const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& rootPath, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, fileSize, false, newFileName, postData,
                         WValue(), parentAsRoot, false, sliceTransfer, remove, key, iv, rootPath,
                         rootFolderName, rowId, controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, const WValue& postData,
                                         const WValue& yelInfo, bool parentAsRoot, bool sliceTransfer,
                                         bool remove, const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& rootPath, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, postData, yelInfo, parentAsRoot,
                         false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId, controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, const WValue& postData,
                                         const WValue& yelInfo, bool parentAsRoot, bool compress,
                                         bool sliceTransfer, bool remove, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& rootPath,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, postData, yelInfo, parentAsRoot,
                         compress, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId,
                         controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         std::uint64_t fileSize, bool readFileSize,
                                         const std::wstring& newFileName, const WValue& postData,
                                         const WValue& yelInfo, bool parentAsRoot, bool sliceTransfer,
                                         bool remove, const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& rootPath, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, fileSize, readFileSize, newFileName, postData, yelInfo,
                         parentAsRoot, false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId,
                         controlId);
}

void CFileInfoList::InsertVirtualUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                                std::uint64_t fileSize, const unsigned char* key,
                                                const unsigned char* iv)
{
    const std::string uniqueId = CreateUUIDString();
    const std::wstring name = CreateUUIDWideString();
    auto record = CreateUploadFileInfo(mode, key, iv);
    record->SetUniqueId(uniqueId);
    record->SetURL(url);
    record->SetFileName(name);
    record->SetFilePath(name);
    record->SetFileSize(fileSize);
    InsertFileInfo(record);
}
