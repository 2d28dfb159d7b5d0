#include "agent/command/FileSystemResults.h"

#include "agent/command/CommandResultLog.h"
#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/system/FileCheck.h"
#include "common/system/PathChecks.h"
#include "common/text/CommandErrorMessages.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"
#include "engine/config/TolvagentConfig.h"

#include <boost/filesystem.hpp>

namespace fs = boost::filesystem;

namespace {

using ErrorCode = boost::system::error_code;

// A result object built member by member, in order.
class ResultObject {
public:
    ResultObject() : m_document(rapidjson::kObjectType) {}

    ResultObject& Add(const wchar_t* key, bool value) { return Add(key, WValue(value)); }
    ResultObject& Add(const wchar_t* key, std::int64_t value) { return Add(key, WValue(value)); }
    ResultObject& Add(const wchar_t* key, std::uint64_t value) { return Add(key, WValue(value)); }
    ResultObject& Add(const wchar_t* key, const std::wstring& value)
    {
        return Add(key, WValue(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), Allocator()));
    }
    ResultObject& Add(const wchar_t* key, WValue value)
    {
        m_document.AddMember(WValue(rapidjson::StringRef(key)), value, Allocator());
        return *this;
    }
    WAllocator& Allocator() { return m_document.GetAllocator(); }
    std::wstring Text() const { return WriteJson(m_document); }

private:
    WDocument m_document;
};

std::wstring WideText(const std::string& utf8)
{
    return Utf8ToWide(utf8);
}

// The folder a path is measured by: itself when it is a folder, else the
// folder that holds it.
fs::path MeasuredFolder(const fs::path& path, ErrorCode& error)
{
    if (PathIsFolder(path, error) || error)
        return path;
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The free bytes where a check looked, reserve included.
std::int64_t FreeBytes(const fs::path& folder, ErrorCode& error)
{
    std::uint64_t capacity = 0;
    std::uint64_t freeBytes = 0;
    FileSystemFreeSpace(folder, capacity, freeBytes, error);
    return static_cast<std::int64_t>(freeBytes);
}

// Read first, then write: the error word of an existing folder, or none.
const wchar_t* AccessProblem(const fs::path& path, bool needWrite)
{
    const std::wstring wide = WideText(path.string());
    if (!IsReadable(wide))
        return ERROR_READ_PERMISSION;
    if (needWrite && !IsWritable(wide))
        return ERROR_WRITE_PERMISSION;
    return nullptr;
}

void CheckOrigin(const fs::path& path, ExistDirOutcome& outcome, ErrorCode& error)
{
    if (!PathExists(path, error)) {
        if (!error)
            outcome.errorCode = ERROR_NOT_EXISTS_PATH;
        return;
    }
    if (const wchar_t* problem = AccessProblem(path, false)) {
        outcome.errorCode = problem;
        return;
    }
    const fs::path folder = MeasuredFolder(path, error);
    if (!error)
        outcome.freeDiskSpace = FreeBytes(folder, error);
    outcome.ok = !error;
}

void CheckWritableFolder(const fs::path& folder, ExistDirOutcome& outcome, ErrorCode& error)
{
    if (const wchar_t* problem = AccessProblem(folder, true)) {
        outcome.errorCode = problem;
        return;
    }
    outcome.freeDiskSpace = FreeBytes(folder, error);
    outcome.ok = !error;
}

void CheckDestination(const fs::path& path, ExistDirOutcome& outcome, ErrorCode& error)
{
    if (PathExists(path, error)) {
        if (!PathIsFolder(path, error)) {
            if (!error)
                outcome.errorCode = ERROR_INVALID_PATH;
            return;
        }
        return CheckWritableFolder(path, outcome, error);
    }
    if (error)
        return;
    // A folder still to be made: its nearest existing ancestor decides.
    fs::path ancestor = path.parent_path();
    while (!ancestor.empty() && !PathExists(ancestor, error) && !error)
        ancestor = ancestor.parent_path();
    if (error)
        return;
    if (ancestor.empty()) {
        outcome.errorCode = ERROR_NOT_EXISTS_PATH;
        return;
    }
    CheckWritableFolder(ancestor, outcome, error);
}

// "_param" of an HTTP command, parsed; false when it does not parse or its
// "action" is not the command's own.
bool ParseHttpParam(const std::wstring& paramText, const wchar_t* action, WDocument& document)
{
    return ParseJson(document, paramText) &&
           JsonValueToWideString(JsonMember(document, L"action"), L"") == action;
}

} // namespace

FixedFolders ConfiguredFixedFolders()
{
    const auto config = CTolvagentConfig::Instance();
    FixedFolders folders;
    folders.fixed = config->IsFixPath();
    if (folders.fixed) {
        folders.originFolder = config->GetOrigPath();
        folders.destinationFolder = config->GetDestPath();
    }
    return folders;
}

ExistDirOutcome CheckExistDir(const std::wstring& path, bool origin, const FixedFolders& folders)
{
    ExistDirOutcome outcome;
    if (path.empty())
        return outcome;
    const fs::path target(WideToUtf8(path));
    if (folders.fixed) {
        const fs::path allowed(WideToUtf8(origin ? folders.originFolder : folders.destinationFolder));
        if (target != allowed) {
            outcome.errorCode = ERROR_PERMISSION_DEFINED;
            return outcome;
        }
    }
    ErrorCode error;
    if (origin)
        CheckOrigin(target, outcome, error);
    else
        CheckDestination(target, outcome, error);
    if (error) {
        outcome.ok = false;
        if (outcome.errorCode.empty())
            outcome.errorCode = GetErrorMessage(L"ExistDir", error);
    }
    return outcome;
}

std::wstring ExistDirResult(const WValue& param, const std::wstring& platformVersion, bool origin,
                            const FixedFolders& folders)
{
    const ExistDirOutcome outcome =
        CheckExistDir(JsonValueToWideString(JsonMember(param, L"path"), L""), origin, folders);
    if (platformVersion.empty())
        return outcome.ok ? L"true" : L"false";
    ResultObject result;
    if (outcome.ok)
        result.Add(L"value", true).Add(L"freeDiskSpace", outcome.freeDiskSpace);
    else
        result.Add(L"value", false)
            .Add(L"errorMessage", outcome.errorCode)
            .Add(L"changeRelayTransfer", false);
    return result.Text();
}

bool ExistDirHttp(const std::wstring& paramText)
{
    WDocument document;
    if (!ParseHttpParam(paramText, L"existdir", document))
        return false;
    const std::wstring path = JsonValueToWideString(JsonMember(document, L"path"), L"");
    if (path.empty())
        return false;
    ErrorCode error;
    return PathExists(WideToUtf8(path), error) && !error;
}

std::int64_t CountRegularFiles(const std::wstring& path)
{
    std::int64_t count = 0;
    if (path.empty())
        return count;
    try {
        GetFileCount(path, count);
    } catch (const fs::filesystem_error&) {
        // A folder that may not be listed, or a file given for a folder,
        // ends the walk: what was counted stands.
    }
    return count;
}

std::wstring FileCountResult(const WValue& param)
{
    return std::to_wstring(CountRegularFiles(JsonValueToWideString(JsonMember(param, L"path"), L"")));
}

std::int64_t FileCountHttp(const std::wstring& paramText)
{
    WDocument document;
    if (!ParseHttpParam(paramText, L"fileCount", document))
        return 0;
    return CountRegularFiles(JsonValueToWideString(JsonMember(document, L"path"), L""));
}

std::wstring CreateFolderResult(const WValue& param)
{
    const std::string path = JsonValueToString(JsonMember(param, L"path"), std::string());
    ErrorCode error;
    bool done = false;
    if (!path.empty()) {
        // An existing folder is already what was asked for; any other entry
        // of that name is in the way.
        if (PathExists(path, error))
            done = PathIsFolder(path, error) && !error;
        else if (!error)
            done = fs::create_directories(path, error) && !error;
    }
    ResultObject result;
    result.Add(L"value", done).Add(L"path", WideText(path));
    if (!done)
        result.Add(L"error", std::wstring(L"permission error"));
    return LoggedResult(result.Text());
}

std::wstring RenameFileResult(const WValue& param)
{
    const std::string source = JsonValueToString(JsonMember(param, L"src"), std::string());
    const std::string rename = JsonValueToString(JsonMember(param, L"rename"), std::string());
    const wchar_t* reason = nullptr;
    ErrorCode error;
    if (!PathExists(source, error)) {
        reason = error ? L"permission error src" : L"not exist src";
    } else {
        const std::string::size_type slash = source.rfind('/');
        const std::string target =
            slash == std::string::npos ? rename : AppendPathToString(source.substr(0, slash + 1), rename);
        if (PathExists(target, error) || error) {
            reason = error ? L"permission error src" : L"exist rename file";
        } else {
            fs::rename(source, target, error);
            if (error)
                reason = L"permission error rename file";
        }
    }
    ResultObject result;
    result.Add(L"value", reason == nullptr);
    if (reason != nullptr) {
        WValue detail(rapidjson::kObjectType);
        const std::wstring wideSource = WideText(source);
        const std::wstring wideRename = WideText(rename);
        detail.AddMember(L"src", WValue(wideSource.c_str(), result.Allocator()), result.Allocator());
        detail.AddMember(L"rename", WValue(wideRename.c_str(), result.Allocator()), result.Allocator());
        detail.AddMember(L"errorType", WValue(rapidjson::StringRef(reason)), result.Allocator());
        result.Add(L"error", std::move(detail));
    }
    return LoggedResult(result.Text());
}

std::optional<std::wstring> RemoveFilesResult(const WValue& param)
{
    const WValue& items = JsonMember(param, L"value");
    if (!items.IsArray())
        return std::nullopt;
    ResultObject result;
    WValue errors(rapidjson::kArrayType);
    for (const WValue& value : items.GetArray()) {
        const std::string item = JsonValueToString(value, std::string());
        ErrorCode error;
        // A dangling link counts as nothing there and stays; a link is
        // removed itself, never what it points to.
        if (item.empty() || (!PathExists(item, error) && !error))
            continue;
        if (!error)
            fs::remove_all(item, error);
        if (error) {
            const std::wstring wideItem = WideText(item);
            WValue entry(rapidjson::kObjectType);
            entry.AddMember(L"path", WValue(wideItem.c_str(), result.Allocator()), result.Allocator());
            entry.AddMember(L"errorType", L"permission error src", result.Allocator());
            errors.PushBack(entry, result.Allocator());
        }
    }
    const bool ok = errors.Empty();
    result.Add(L"value", ok);
    if (!ok)
        result.Add(L"error", std::move(errors));
    return LoggedResult(result.Text());
}

std::wstring DiskCapacityResult(const WValue& param)
{
    const fs::path path(WideToUtf8(JsonValueToWideString(JsonMember(param, L"path"), L"")));
    ErrorCode error;
    std::uint64_t capacity = 0;
    std::uint64_t freeBytes = 0;
    bool measured = false;
    if (!path.empty() && PathExists(path, error) && !error) {
        const fs::path folder = MeasuredFolder(path, error);
        measured = !error && FileSystemFreeSpace(folder, capacity, freeBytes, error);
    }
    ResultObject result;
    if (measured)
        result.Add(L"value", true).Add(L"totalSize", capacity).Add(L"freeSize", freeBytes);
    else
        result.Add(L"value", false).Add(L"error", true);
    return LoggedResult(result.Text());
}
