#include "engine/uploadjob/UploadPacking.h"

#include "common/file/PrivateFiles.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/ScopedFileUser.h"
#include "common/text/EntryRejections.h"
#include "common/text/LogExcerpt.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/archive/UploadArchive.h"
#include "engine/downloadjob/DownloadNames.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

void LogPacking(const std::wstring& text)
{
    LogErrorLine(L"UploadPacking\t" + text);
}

struct Element {
    bool isObject = false;
    std::wstring path;
    std::string rowId;
    std::string boxId;
    std::wstring yelInfo;
};

bool ReadElement(const WValue& value, Element& element)
{
    if (value.IsString()) {
        element.path = JsonValueToWideString(value, L"");
        return true;
    }
    if (!value.IsObject())
        return false;
    element.isObject = true;
    element.path = JsonValueToWideString(JsonMember(value, L"filePath"), L"");
    element.rowId = JsonValueToString(JsonMember(value, L"rowID"), "");
    element.boxId = JsonValueToString(JsonMember(value, L"boxId"), "");
    const WValue& yelInfo = JsonMember(value, L"yelInfo");
    if (!yelInfo.IsNull())
        element.yelInfo = WriteJson(yelInfo);
    return true;
}

// The walk root: the path less a trailing "/" when another "/" precedes it;
// a path without any "/" gets one.
fs::path WalkRoot(std::string path)
{
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos)
        return fs::path(path + "/");
    if (path.size() > 1 && path.back() == '/' && slash < path.size() - 1)
        path.pop_back();
    return fs::path(path);
}

class Packer {
public:
    Packer(CUploadArchive& archive, const UploadPackingHooks& hooks) : m_archive(archive), m_hooks(hooks) {}

    // The elements left out are told in one line, however many there are.
    void LeaveOut(const std::wstring& reason) { m_leftOut.Add(reason); }

    // False once the packing has ended (stopped or failed).
    bool PackElement(const Element& element)
    {
        const std::string path = WideToUtf8(element.path);
        // Sources are looked at and walked with their user's rights.
        CScopedFileUser asUser(m_hooks.sourceUser);
        if (!asUser.Ok()) {
            LeaveOut(L"cannot act for the user of " + LogExcerpt(element.path) + L", left out");
            return true;
        }
        boost::system::error_code error;
        const fs::file_status status = fs::status(path, error);
        if (error) {
            LeaveOut(L"cannot read the state of " + LogExcerpt(element.path) + L", left out");
            return true;
        }
        if (fs::is_directory(status)) {
            const bool empty = fs::is_empty(path, error);
            if (error) {
                LeaveOut(L"cannot read the folder " + LogExcerpt(element.path) + L", left out");
                return true;
            }
            if (!empty)
                return Walk(element, path);
        }
        const bool isFolder = fs::is_directory(status);
        std::uint64_t size = 0;
        if (!isFolder) {
            size = fs::file_size(path, error);
            if (error) {
                LeaveOut(L"cannot read the size of " + LogExcerpt(element.path) + L", left out");
                return true;
            }
        }
        std::string trimmed = path;
        while (trimmed.size() > 1 && trimmed.back() == '/')
            trimmed.pop_back();
        const fs::path asPath(trimmed);
        const std::string name = asPath.filename().string();
        return Pack(element, element.path, Utf8ToWide(name), size, isFolder, true,
                    Utf8ToWide(asPath.parent_path().string()));
    }

    eUploadPackResult Result() const { return m_result; }

private:
    bool Stop()
    {
        m_result = eUploadPackResult::Stopped;
        m_archive.Discard();
        return false;
    }

    bool Walk(const Element& element, const std::string& path)
    {
        const fs::path root = WalkRoot(path);
        boost::system::error_code error;
        fs::recursive_directory_iterator it(root, error), end;
        for (; !error && it != end; it.increment(error)) {
            if (m_hooks.isTerminate && m_hooks.isTerminate())
                return Stop();
            const fs::path item = it->path();
            const fs::file_status status = fs::status(item, error);
            if (error)
                break;
            std::string relative = item.lexically_relative(root).generic_string();
            const bool isFolder = fs::is_directory(status);
            std::uint64_t size = 0;
            if (isFolder) {
                const bool empty = fs::is_empty(item, error);
                if (error)
                    break;
                if (!empty)
                    continue;
            } else {
                size = fs::file_size(item, error);
                if (error)
                    break;
            }
            boost::replace_all(relative, "\\", "/");
            if (isFolder)
                relative += "/";
            if (!Pack(element, Utf8ToWide(item.string()), Utf8ToWide(relative), size, isFolder, false,
                      element.path))
                return false;
        }
        if (error)
            LogPacking(L"cannot walk " + LogExcerpt(element.path) + L" to the end: " +
                       Utf8ToWide(error.message()));
        return true;
    }

    bool Pack(const Element& element, const std::wstring& source, const std::wstring& entryName,
              std::uint64_t size, bool isFolder, bool named, const std::wstring& monitoringPath)
    {
        // The archive and its records are the process's own; the archive
        // opens the source itself with the user's rights.
        CScopedProcessFiles processFiles;
        const std::string name = WideToUtf8(entryName);
        if (!isFolder && CDownloadNameRegistry::Instance()->IsBeingWritten(source)) {
            // Packed now, it would go out cut short, or empty.
            LogPacking(source + L": a download still writes it, nothing is packed");
            m_result = eUploadPackResult::Failed;
            return false;
        }
        const eArchiveEntryResult result =
            isFolder ? m_archive.AddFolderEntry(name, source) : m_archive.AddFileEntry(name, source, size);
        if (result == eArchiveEntryResult::Failed) {
            if (m_hooks.isTerminate && m_hooks.isTerminate())
                return Stop();
            m_result = eUploadPackResult::Failed;
            return false;
        }
        if (result == eArchiveEntryResult::Skipped)
            return true;
        if (m_hooks.recordEntry) {
            PackedUploadEntry entry;
            entry.fileId = CreateUUIDString();
            entry.rowId = named ? element.rowId : std::string();
            entry.boxId = element.boxId;
            entry.sourcePath = source;
            entry.entryName = entryName;
            entry.size = size;
            entry.isFolder = isFolder;
            entry.yelInfo = element.yelInfo;
            entry.fromObject = element.isObject;
            entry.monitoringPath = monitoringPath;
            m_hooks.recordEntry(entry);
        }
        return true;
    }

    CUploadArchive& m_archive;
    const UploadPackingHooks& m_hooks;
    CEntryRejections m_leftOut{L"files elements left out", LogPacking};
    eUploadPackResult m_result = eUploadPackResult::Packed;
};

} // namespace

std::wstring UploadArchiveFolder(const std::wstring& resumeInfoFolder)
{
    return AppendPath(resumeInfoFolder, std::wstring(L"compress"));
}

eUploadPackResult PackUploadEntries(const WValue& files, CUploadArchive& archive,
                                    const UploadPackingHooks& hooks)
{
    // The stop check also reaches into a large file being packed.
    archive.SetStopCheck(hooks.isTerminate);
    archive.SetSourceUser(hooks.sourceUser);
    Packer packer(archive, hooks);
    for (const WValue& value : files.GetArray()) {
        if (hooks.isTerminate && hooks.isTerminate()) {
            archive.Discard();
            return eUploadPackResult::Stopped;
        }
        Element element;
        if (!ReadElement(value, element)) {
            packer.LeaveOut(L"a files element that is neither a path nor an object, left out");
            continue;
        }
        if (!packer.PackElement(element))
            return packer.Result();
    }
    archive.SetStopCheck(nullptr);
    return eUploadPackResult::Packed;
}

eUploadPackResult PackUploadFiles(const WValue& files, const std::wstring& resumeInfoFolder,
                                  CUploadArchive& archive, const UploadPackingHooks& hooks)
{
    const std::wstring folder = UploadArchiveFolder(resumeInfoFolder);
    if (!MakePrivateFolders(WideToUtf8(folder))) {
        LogPacking(L"cannot make the archive folder " + folder);
        return eUploadPackResult::Failed;
    }
    if (!archive.Create(AppendPath(folder, CreateUUIDWideString() + L".zip")))
        return eUploadPackResult::Failed;
    if (!files.IsArray()) {
        LogPacking(L"the request's files are not a list");
        archive.Discard();
        return eUploadPackResult::Failed;
    }
    const eUploadPackResult packed = PackUploadEntries(files, archive, hooks);
    if (packed != eUploadPackResult::Packed)
        return packed;
    return archive.Finish() ? eUploadPackResult::Packed : eUploadPackResult::Failed;
}
