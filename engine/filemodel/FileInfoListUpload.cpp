// Building an upload file list from local paths: one record per file, a walk
// of every chosen folder, folder records for empty folders and placeholder
// records (passed over by the engine) for entries that cannot be examined.

#include <exception>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/system/FileCheck.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/filemodel/EncryptFileInfo.h"
#include "engine/filemodel/FileInfoList.h"
#include "engine/filemodel/PathChecks.h"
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
    // The set the URL text names, read once per call.
    const CFileInfo::URLSet& urls;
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

// What the exclusion left of a path named as a file, before its record.
struct PlannedFile {
    std::wstring name;
    std::uint64_t size = 0;
    bool placeholder = false;
    std::wstring integrity;
};

// Makes the records of one call from its values. It changes nothing but
// the record it makes, so it may run on any thread; the record's id is the
// list's to give, in listing order.
class UploadRecordMaker {
public:
    UploadRecordMaker(const UploadValues& values, const fs::path& root) : m_values(values), m_root(root) {}

    std::wstring FolderNameOf(const fs::path& folder) const { return GetSubDirectory(m_root, folder); }

    // A record with the fields every kind of entry gets. A new record's texts
    // are empty, so only the others are set.
    std::shared_ptr<CUploadFileInfo> NewRecord(std::wstring name, const std::wstring& path,
                                               std::wstring integrity) const
    {
        auto record = CFileInfoList::CreateUploadRecord(m_values.mode, m_values.key, m_values.iv);
        record->AddURLs(m_values.urls);
        if (!m_values.viaUrl.empty()) {
            record->SetViaUrl(m_values.viaUrl);
        }
        record->SetFileName(std::move(name));
        record->SetFilePath(path);
        if (!integrity.empty()) {
            record->SetIntegrity(std::move(integrity));
        }
        if (!m_values.rowId.empty()) {
            record->SetRowId(m_values.rowId);
        }
        if (!m_values.controlId.empty()) {
            record->SetControlId(m_values.controlId);
        }
        if (!m_values.rootFolderName.empty()) {
            record->SetRootFolderName(m_values.rootFolderName);
        }
        record->SetPostData(m_values.postData);
        record->SetYelInfo(m_values.yelInfo);
        record->IsSliceTransfer(m_values.sliceTransfer);
        return record;
    }

    // The record of a path named as a file, once the file was found readable.
    std::shared_ptr<CUploadFileInfo> PlannedRecord(PlannedFile plan, const fs::path& path,
                                                   const std::wstring& localPath,
                                                   const std::wstring& newFileName, bool compress,
                                                   bool withFolderName) const
    {
        auto record = NewRecord(std::move(plan.name), localPath, std::move(plan.integrity));
        record->SetFileSize(plan.size);
        record->IsRemove(m_values.remove);
        record->SetCompress(compress);
        if (plan.placeholder) {
            record->IsShouldTransferPass(true);
        } else {
            if (!newFileName.empty()) {
                record->SetNewFileName(newFileName);
            }
            SetEncryptedSize(*record, plan.size);
        }
        if (withFolderName) {
            record->SetFolderName(FolderNameOf(path.parent_path()));
        }
        return record;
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
    const UploadValues& m_values;
    const fs::path& m_root;
};

// Gives a made record its id, the list's next one, and puts it in the list.
void InsertWithNewId(CFileInfoList& list, std::shared_ptr<CUploadFileInfo> record)
{
    record->SetUniqueId(list.NewRecordId());
    list.InsertFileInfo(std::move(record));
}

class UploadListBuilder {
public:
    UploadListBuilder(CFileInfoList& list, const UploadValues& values, const fs::path& root)
        : m_list(list), m_values(values), m_maker(values, root)
    {
    }

    std::wstring FolderNameOf(const fs::path& folder) const { return m_maker.FolderNameOf(folder); }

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
        auto record = m_maker.NewRecord(name, widePath, std::move(integrity));
        record->SetFolderName(folderName);
        record->SetFolder(true);
        if (placeholder) {
            record->IsShouldTransferPass(true);
        }
        InsertWithNewId(m_list, std::move(record));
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
        auto record = m_maker.NewRecord(name, widePath, std::move(integrity));
        record->SetFileSize(size);
        record->SetFolderName(folderName);
        record->IsRemove(m_values.remove);
        UploadRecordMaker::SetEncryptedSize(*record, size);
        InsertWithNewId(m_list, std::move(record));
    }

    // The path named by the caller when it is a file, in two steps: what
    // the exclusion leaves to list (false: left out), then, once the file was
    // found readable, its record. A size that cannot be read makes a
    // placeholder record. Only a call with a root path gives the record a
    // folder name.
    bool PlanSingleFile(const fs::path& path, const ListedPathState& state, const std::wstring& localPath,
                        std::uint64_t fileSize, bool readFileSize, PlannedFile& plan) const
    {
        plan.name = WidePath(path.filename());
        const std::int64_t time = state.modificationTime;
        plan.size = fileSize;
        plan.placeholder = false;
        plan.integrity.clear();
        try {
            if (readFileSize) {
                plan.size = RegularFileSize(path, state);
            }
            if (m_list.CallExcludeFile(m_values.url, localPath, plan.name, std::wstring(), plan.size, time,
                                       false, plan.integrity)) {
                return false;
            }
        } catch (const std::exception&) {
            plan.placeholder = true;
            plan.size = 0;
            plan.integrity.clear();
            if (m_list.CallExcludeFile(m_values.url, localPath, plan.name, std::wstring(), 0, time, false,
                                       plan.integrity)) {
                return false;
            }
        }
        return true;
    }

    void AddSingleFile(const fs::path& path, const ListedPathState& state, const std::wstring& localPath,
                       std::uint64_t fileSize, bool readFileSize, const std::wstring& newFileName,
                       bool compress, bool withFolderName) const
    {
        PlannedFile plan;
        if (!PlanSingleFile(path, state, localPath, fileSize, readFileSize, plan)) {
            return;
        }
        // By the bytes the path was examined by, not converted again.
        if (!IsReadable(path.string(), state.type)) {
            return;
        }
        InsertWithNewId(m_list, m_maker.PlannedRecord(std::move(plan), path, localPath, newFileName, compress,
                                                      withFolderName));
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

private:
    CFileInfoList& m_list;
    const UploadValues& m_values;
    const UploadRecordMaker m_maker;
};

// A named path as the listing reads it: the local path without a trailing
// "/", and the root its folder names are taken against. A listing of many
// paths keeps one per path, so neither is copied when it is the given path.
class NamedPath {
public:
    NamedPath() = default;
    NamedPath(const std::wstring& localPath, const std::wstring& rootPathArgument, bool parentAsRoot)
    {
        m_trimmed = !localPath.empty() && localPath.back() == L'/';
        if (m_trimmed) {
            m_trimmedPath.assign(localPath, 0, localPath.size() - 1);
        }
        std::wstring rootPath = rootPathArgument;
        if (!rootPath.empty() && rootPath.back() == L'/' && rootPath.find(L'/') < rootPath.size() - 1) {
            rootPath.pop_back();
        }
        path = fs::path(WideToUtf8(LocalPath(localPath)));
        m_ownRoot = !rootPath.empty() || parentAsRoot;
        if (!rootPath.empty()) {
            m_root = fs::path(WideToUtf8(rootPath));
        }
        if (parentAsRoot) {
            m_root = (rootPath.empty() ? path : m_root).parent_path();
        }
        withFolderName = !rootPath.empty();
    }

    // given: the local path this was made of.
    const std::wstring& LocalPath(const std::wstring& given) const
    {
        return m_trimmed ? m_trimmedPath : given;
    }
    const fs::path& Root() const { return m_ownRoot ? m_root : path; }

    fs::path path;
    bool withFolderName = false;

private:
    bool m_trimmed = false;
    std::wstring m_trimmedPath;
    bool m_ownRoot = false;
    fs::path m_root;
};

// A path that is not a single file: nothing for a missing one, a
// placeholder for one that cannot be examined, a folder walked or recorded
// as empty.
void ListOtherThanFile(const UploadListBuilder& builder, const fs::path& path, const ListedPathState& state)
{
    if (state.type == fs::file_not_found) {
        return;
    }
    if (state.type == fs::status_error) {
        builder.AddFolderRecord(path, builder.FolderNameOf(path), 0, false, true);
        return;
    }
    try {
        if (fs::is_empty(path)) {
            builder.AddEmptyFolder(path);
        } else {
            builder.Walk(path);
        }
    } catch (const std::exception&) {
        builder.AddFolderRecord(path, builder.FolderNameOf(path), state.modificationTime, false, true);
    }
}

bool IsSingleFile(const ListedPathState& state)
{
    return state.type != fs::file_not_found && state.type != fs::status_error &&
           state.type != fs::directory_file;
}

// The size InsertFileInfo counts for a path listed as a single file.
std::uint64_t ListedSize(const ListedPathState& state, std::uint64_t fileSize, bool readFileSize)
{
    if (!readFileSize) {
        return fileSize;
    }
    return state.type == fs::regular_file ? state.size : 0;
}

std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

// The files of a many-path listing whose readability is probed together.
constexpr std::size_t kFilesPerProbe = 2048;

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
    const NamedPath named(localPathArgument, rootPathArgument, parentAsRoot);
    const CFileInfo::URLSet urls = CFileInfo::URLsOfText(url);
    const UploadValues values{mode,   url, urls, viaUrl,         postData, yelInfo,  sliceTransfer,
                              remove, key, iv,   rootFolderName, rowId,    controlId};
    const UploadListBuilder builder(*this, values, named.Root());

    const ListedPathState state = ReadListedPathState(named.path.string());
    if (!IsSingleFile(state)) {
        ListOtherThanFile(builder, named.path, state);
        return;
    }
    builder.AddSingleFile(named.path, state, named.LocalPath(localPathArgument), fileSize, readFileSize,
                          newFileName, compress, named.withFolderName);
}

void CFileInfoList::InsertUploadFileInfos(const UploadListShared& shared,
                                          const std::vector<UploadListEntry>& entries,
                                          const std::function<bool()>& stop)
{
    if ((shared.url.empty() && shared.mode != TRANSFER_MODE_NAS) || IsMaxFileError()) {
        return;
    }
    static const WValue kNone;
    const CFileInfo::URLSet urls = CFileInfo::URLsOfText(shared.url);
    const auto valuesOf = [&](const UploadListEntry& entry) {
        return UploadValues{shared.mode,
                            shared.url,
                            urls,
                            shared.viaUrl,
                            entry.postData ? *entry.postData : kNone,
                            entry.yelInfo ? *entry.yelInfo : kNone,
                            entry.sliceTransfer,
                            shared.remove,
                            shared.key,
                            shared.iv,
                            shared.rootFolderName,
                            entry.rowId,
                            entry.controlId};
    };

    // The states of all paths first, on a few threads: a status query
    // changes nothing a later step could see. A failed query is thrown
    // again where the path comes in turn.
    const std::size_t count = entries.size();
    std::vector<NamedPath> named(count);
    std::vector<ListedPathState> states(count);
    std::vector<std::exception_ptr> stateFailures(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!entries[i].localPath.empty()) {
            named[i] = NamedPath(entries[i].localPath, entries[i].rootPath, shared.parentAsRoot);
        }
    }
    RunPathChecks(count, [&](std::size_t i) {
        if (entries[i].localPath.empty()) {
            return;
        }
        try {
            states[i] = ReadListedPathState(named[i].path.string());
        } catch (...) {
            stateFailures[i] = std::current_exception();
        }
    });

    // Files the exclusion kept, waiting for their readability probe and
    // their record. Only while the limits have room for all of them does a
    // later path's exclusion come before their inserts: an insert refused by
    // a limit ends the listing before the next path is looked at.
    struct WaitingFile {
        std::size_t index;
        PlannedFile plan;
    };
    std::vector<WaitingFile> waiting;
    waiting.reserve(std::min(count, kFilesPerProbe));
    std::uint64_t waitingSize = 0;
    // Their probes, and the records of the readable ones, are made ahead on
    // the helpers; here the records get their ids and go in, in order.
    struct CheckedFile {
        bool readable = false;
        std::shared_ptr<CUploadFileInfo> record;
        // Thrown where the record would have been made: after the limits'
        // check of its turn.
        std::exception_ptr failure;
    };
    const auto addWaiting = [&] {
        std::vector<WaitingFile> files;
        files.swap(waiting);
        waiting.reserve(files.size());
        waitingSize = 0;
        bool goOn = true;
        TakePathChecksInOrder(
            files.size(),
            // Reads the waiting file only: an index may be checked twice at once.
            [&](std::size_t k) {
                const WaitingFile& file = files[k];
                const NamedPath& path = named[file.index];
                CheckedFile checked;
                checked.readable = IsReadable(path.path.string(), states[file.index].type);
                if (!checked.readable) {
                    return checked;
                }
                try {
                    const UploadListEntry& entry = entries[file.index];
                    const UploadValues values = valuesOf(entry);
                    const UploadRecordMaker maker(values, path.Root());
                    checked.record =
                        maker.PlannedRecord(file.plan, path.path, path.LocalPath(entry.localPath),
                                            entry.newFileName, shared.compress, path.withFolderName);
                } catch (...) {
                    checked.failure = std::current_exception();
                }
                return checked;
            },
            [&](std::size_t, CheckedFile checked) {
                if (IsMaxFileError()) {
                    goOn = false;
                    return false;
                }
                if (!checked.readable) {
                    return true;
                }
                if (checked.failure) {
                    std::rethrow_exception(checked.failure);
                }
                InsertWithNewId(*this, std::move(checked.record));
                return true;
            });
        return goOn && !IsMaxFileError();
    };

    for (std::size_t i = 0; i < count; ++i) {
        if (stop && stop()) {
            break;
        }
        if (IsMaxFileError()) {
            break;
        }
        const UploadListEntry& entry = entries[i];
        if (entry.localPath.empty()) {
            continue;
        }
        const ListedPathState& state = states[i];
        const bool singleFile = !stateFailures[i] && IsSingleFile(state);
        const std::uint64_t size = singleFile ? ListedSize(state, entry.fileSize, entry.readFileSize) : 0;
        if (!waiting.empty() &&
            (!singleFile || !HasRoomFor(waiting.size() + 1, SaturatingSum(waitingSize, size)))) {
            if (!addWaiting()) {
                return;
            }
        }
        if (stateFailures[i]) {
            std::rethrow_exception(stateFailures[i]);
        }
        const UploadValues values = valuesOf(entry);
        const UploadListBuilder builder(*this, values, named[i].Root());
        if (!singleFile) {
            ListOtherThanFile(builder, named[i].path, state);
            continue;
        }
        PlannedFile plan;
        bool kept = false;
        try {
            kept = builder.PlanSingleFile(named[i].path, state, named[i].LocalPath(entry.localPath),
                                          entry.fileSize, entry.readFileSize, plan);
        } catch (...) {
            // What was kept before goes in first, as it would have one by one.
            addWaiting();
            throw;
        }
        if (!kept) {
            continue;
        }
        waitingSize = SaturatingSum(waitingSize, plan.size);
        waiting.push_back(WaitingFile{i, std::move(plan)});
        if (waiting.size() >= kFilesPerProbe && !addWaiting()) {
            return;
        }
    }
    addWaiting();
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, bool parentAsRoot,
                                         bool sliceTransfer, bool remove, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& rootPath,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, WValue(), WValue(), parentAsRoot,
                         false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId, controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, bool parentAsRoot, bool compress,
                                         bool sliceTransfer, bool remove, const unsigned char* key,
                                         const unsigned char* iv, const std::wstring& rootPath,
                                         const std::wstring& rootFolderName, const std::string& rowId,
                                         const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, WValue(), WValue(), parentAsRoot,
                         compress, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId,
                         controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         const std::wstring& newFileName, const WValue& postData,
                                         bool parentAsRoot, bool sliceTransfer, bool remove,
                                         const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& rootPath, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, 0, true, newFileName, postData, WValue(), parentAsRoot,
                         false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId, controlId);
}

void CFileInfoList::InsertUploadFileInfo(eTransferMode mode, const std::wstring& url,
                                         const std::wstring& viaUrl, const std::wstring& localPath,
                                         std::uint64_t fileSize, const std::wstring& newFileName,
                                         const WValue& postData, bool parentAsRoot, bool sliceTransfer,
                                         bool remove, const unsigned char* key, const unsigned char* iv,
                                         const std::wstring& rootPath, const std::wstring& rootFolderName,
                                         const std::string& rowId, const std::string& controlId)
{
    InsertUploadFileInfo(mode, url, viaUrl, localPath, fileSize, false, newFileName, postData, WValue(),
                         parentAsRoot, false, sliceTransfer, remove, key, iv, rootPath, rootFolderName, rowId,
                         controlId);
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
