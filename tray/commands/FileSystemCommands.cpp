#include "tray/commands/CommandKeys.h"
#include "tray/commands/TolvTrayWebsocketModule.h"

#include "common/file/TolvaneFile.h"
#include "common/json/JsonWriter.h"
#include "common/system/FileCheck.h"
#include "common/system/PathChecks.h"
#include "common/text/CommandErrorMessages.h"
#include "common/util/TextConversion.h"
#include "common/util/Utility.h"

#include <boost/filesystem.hpp>
#include <fcntl.h>

namespace fs = boost::filesystem;

namespace {

// A reply object, members in the order they are added.
class ReplyObject {
public:
    ReplyObject() : m_document(rapidjson::kObjectType) {}
    ReplyObject& Add(const char* key, bool value)
    {
        m_document.AddMember(rapidjson::StringRef(key), value, m_document.GetAllocator());
        return *this;
    }
    ReplyObject& Add(const char* key, std::uint64_t value)
    {
        m_document.AddMember(rapidjson::StringRef(key), value, m_document.GetAllocator());
        return *this;
    }
    ReplyObject& Add(const char* key, const std::wstring& value)
    {
        return Add(key, rapidjson::Value(WideToUtf8(value).c_str(), m_document.GetAllocator()));
    }
    ReplyObject& Add(const char* key, rapidjson::Value value)
    {
        m_document.AddMember(rapidjson::StringRef(key), value, m_document.GetAllocator());
        return *this;
    }
    rapidjson::Document::AllocatorType& Allocator() { return m_document.GetAllocator(); }
    std::string Text() const { return WriteJson(m_document); }

private:
    rapidjson::Document m_document;
};

fs::path PathOf(const std::wstring& path)
{
    return fs::path(WideToUtf8(path));
}

std::uint64_t AvailableSpace(const fs::path& path)
{
    std::uint64_t capacity = 0;
    std::uint64_t available = 0;
    FileSystemSpace(path, capacity, available);
    return available;
}

// The folder a path is measured by: itself when it is a folder, else its
// parent (the current folder for a bare name).
fs::path MeasuredFolder(const fs::path& path, boost::system::error_code& error)
{
    if (PathIsFolder(path, error))
        return path;
    const fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// The error word of an item that exists: read first, then write when asked.
const wchar_t* AccessWord(const fs::path& path, bool needWrite)
{
    const std::wstring wide = Utf8ToWide(path.string());
    if (!IsReadable(wide))
        return ERROR_READ_PERMISSION;
    if (needWrite && !IsWritable(wide))
        return ERROR_WRITE_PERMISSION;
    return nullptr;
}

} // namespace

std::vector<CTolvTrayWebsocketModule::Command> CTolvTrayWebsocketModule::FileSystemCommands()
{
    using Module = CTolvTrayWebsocketModule;
    return {
        {L"existFile",
         [](Module& m, const Call& call) {
             m.ExistFile(KeyText(call.request, L"filePath"), KeyBool(call.request, L"isOrigin", false),
                         KeyText(call.request, L"userId"), KeyText(call.request, L"password"));
         }},
        {L"sameFile",
         [](Module& m, const Call& call) {
             m.SameFile(KeyText(call.request, L"filePath"), KeyUInt64(call.request, L"fileSize"),
                        KeyText(call.request, L"userId"), KeyText(call.request, L"password"));
         }},
        {L"getDiskCapacity",
         [](Module& m, const Call& call) { m.GetDiskCapacity(KeyText(call.request, L"path")); }},
        {L"networkDrive",
         [](Module& m, const Call& call) { m.CheckNetworkDrive(KeyText(call.request, L"filePath")); }},
        {L"createFile",
         [](Module& m, const Call& call) {
             m.CreateFile(KeyText(call.request, L"filePath"), KeyBool(call.request, L"isTrunc", false));
         }},
        {L"createDirectories",
         [](Module& m, const Call& call) { m.CreateDirectories(KeyText(call.request, L"filePath")); }},
        {L"createFolder",
         [](Module& m, const Call& call) { m.CreateFolder(KeyText(call.request, L"param")); }},
        {L"getNumberingFileName",
         [](Module& m, const Call& call) {
             m.GetNumberingFileName(KeyText(call.request, L"filePath"), KeyText(call.request, L"fileName"));
         }},
        {L"renameFile",
         [](Module& m, const Call& call) {
             m.RenameFile(KeyText(call.request, L"src"), KeyText(call.request, L"rename"));
         }},
        {L"checkImageFile",
         [](Module& m, const Call& call) { m.CheckImageFile(KeyText(call.request, L"filePath")); }},
        {L"copyFiles", [](Module& m, const Call& call) { m.CopyFiles(KeyText(call.request, L"param")); }},
        {L"cutFiles", [](Module& m, const Call& call) { m.CutFiles(KeyText(call.request, L"param")); }},
        {L"removeFiles", [](Module& m, const Call& call) { m.RemoveFiles(KeyText(call.request, L"param")); }},
    };
}

void CTolvTrayWebsocketModule::ExistFile(const std::wstring& path, bool isOrigin, const std::wstring&,
                                         const std::wstring&)
{
    const fs::path target = PathOf(path);
    const wchar_t* word = nullptr;
    std::uint64_t freeSpace = 0;
    boost::system::error_code error;
    if (isOrigin) {
        if (!PathExists(target, error)) {
            word = ERROR_NOT_EXISTS_PATH;
        } else if (!error) {
            word = AccessWord(target, false);
            if (word == nullptr) {
                const fs::path folder = MeasuredFolder(target, error);
                freeSpace = AvailableSpace(folder);
            }
        }
    } else if (PathExists(target, error)) {
        if (!PathIsFolder(target, error))
            word = ERROR_INVALID_PATH;
        else if ((word = AccessWord(target, true)) == nullptr)
            freeSpace = AvailableSpace(target);
    } else if (!error) {
        // A destination still to be made is fine when its nearest existing
        // ancestor can be written.
        fs::path ancestor = target.parent_path();
        while (!ancestor.empty() && !PathExists(ancestor, error) && !error)
            ancestor = ancestor.parent_path();
        if (!error) {
            if (ancestor.empty())
                word = ERROR_NOT_EXISTS_PATH;
            else if ((word = AccessWord(ancestor, true)) == nullptr)
                freeSpace = AvailableSpace(ancestor);
        }
    }
    ReplyObject reply;
    if (error) {
        reply.Add("value", false).Add("errorMessage", GetErrorMessage(L"ExistDir", error));
    } else if (word != nullptr) {
        reply.Add("value", false).Add("errorMessage", std::wstring(word));
    } else {
        reply.Add("value", true).Add("freeDiskSpace", freeSpace);
    }
    m_reply = reply.Text();
}

void CTolvTrayWebsocketModule::SameFile(const std::wstring& path, std::uint64_t size, const std::wstring&,
                                        const std::wstring&)
{
    const fs::path target = PathOf(path);
    boost::system::error_code error;
    bool same = false;
    const fs::file_status status = fs::status(target, error);
    if (!error && fs::is_directory(status)) {
        same = true;
    } else if (!error && fs::exists(status)) {
        const std::uintmax_t fileSize = fs::file_size(target, error);
        same = !error && fileSize == size;
    }
    m_reply = GetJsonResult(same, 0);
}

void CTolvTrayWebsocketModule::GetDiskCapacity(const std::wstring& path)
{
    const fs::path target = PathOf(path);
    boost::system::error_code error;
    std::uint64_t capacity = 0;
    std::uint64_t available = 0;
    bool measured = false;
    if (PathExists(target, error) && !error) {
        const fs::path folder = MeasuredFolder(target, error);
        measured = !error && FileSystemSpace(folder, capacity, available);
    }
    ReplyObject reply;
    if (measured)
        reply.Add("value", true).Add("totalSize", capacity).Add("freeSize", available);
    else
        reply.Add("value", false).Add("error", true);
    m_reply = reply.Text();
}

void CTolvTrayWebsocketModule::CheckNetworkDrive(const std::wstring& path)
{
    std::wstring connectionName;
    std::wstring remainingPath;
    const std::wstring networkPath = GetUniversalName(path, remainingPath, connectionName);
    ReplyObject reply;
    reply.Add("_networkPath", networkPath)
        .Add("_connectionName", connectionName)
        .Add("_remainingPath", remainingPath);
    m_reply = reply.Text();
}

void CTolvTrayWebsocketModule::CreateFile(const std::wstring& path, bool truncate)
{
    // A link at the name is never followed: what it points to is not truncated.
    CTolvaneFile file(WideToUtf8(path),
                      O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0));
    const bool opened = file.IsOpen();
    if (opened)
        file.Close();
    m_reply = GetJsonResult(opened, 0);
}

void CTolvTrayWebsocketModule::CreateDirectories(const std::wstring& path)
{
    const fs::path target = PathOf(path);
    boost::system::error_code error;
    if (!PathExists(target, error) && !error)
        fs::create_directories(target, error);
    m_reply = GetJsonResult(!error, 0);
}

void CTolvTrayWebsocketModule::CreateFolder(const std::wstring& param)
{
    m_reply = "{\"value\": false, \"error\":\"not parsed param\"}";
    WDocument document;
    if (!ParseTrayJson(document, param))
        return;
    const std::string path = JsonValueToString(JsonMember(document, L"path"), std::string());
    boost::system::error_code error;
    bool made = PathExists(fs::path(path), error);
    if (!made && !error) {
        fs::create_directories(fs::path(path), error);
        made = !error && PathIsFolder(fs::path(path), error) && !error;
    }
    ReplyObject reply;
    reply.Add("value", made).Add("path", Utf8ToWide(path));
    if (!made)
        reply.Add("error", std::wstring(L"permission error"));
    m_reply = reply.Text();
}

void CTolvTrayWebsocketModule::GetNumberingFileName(const std::wstring& path, const std::wstring&)
{
    m_reply = GetJsonResult(false, 0);
    const fs::path target = PathOf(path);
    boost::system::error_code error;
    if (!PathExists(target, error) || error)
        return;
    const std::string name = target.filename().string();
    const std::string::size_type dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    const fs::path folder = target.parent_path();
    for (std::uint64_t n = 1;; ++n) {
        const std::string candidate = stem + "(" + std::to_string(n) + ")" + extension;
        const bool taken = PathExists(folder / candidate, error);
        if (error)
            return;
        if (!taken) {
            ReplyObject reply;
            reply.Add("value", true).Add("newFileName", Utf8ToWide(candidate));
            m_reply = reply.Text();
            return;
        }
    }
}

void CTolvTrayWebsocketModule::RenameFile(const std::wstring& source, const std::wstring& newName)
{
    const fs::path from = PathOf(source);
    const auto refuse = [&](const wchar_t* errorType) {
        ReplyObject reply;
        rapidjson::Value detail(rapidjson::kObjectType);
        detail.AddMember("src", rapidjson::Value(WideToUtf8(source).c_str(), reply.Allocator()),
                         reply.Allocator());
        detail.AddMember("rename", rapidjson::Value(WideToUtf8(newName).c_str(), reply.Allocator()),
                         reply.Allocator());
        detail.AddMember("errorType", rapidjson::Value(WideToUtf8(errorType).c_str(), reply.Allocator()),
                         reply.Allocator());
        reply.Add("value", false).Add("error", std::move(detail));
        m_reply = reply.Text();
    };
    // The new name stays in the source's folder: one plain name, no path.
    if (!IsPlainFolderName(WideToUtf8(newName)))
        return refuse(L"permission error rename file");
    const fs::path to(AppendPathToString(from.parent_path().string(), WideToUtf8(newName)));
    boost::system::error_code error;
    const bool sourceExists = PathExists(from, error);
    if (error)
        return refuse(L"permission error src");
    if (!sourceExists)
        return refuse(L"not exist src");
    // Any entry of that name, even a dangling link, is kept: rename would
    // replace it silently.
    const fs::file_status entry = fs::symlink_status(to, error);
    if (entry.type() == fs::file_not_found)
        error.clear();
    const bool targetExists = !error && fs::exists(entry);
    if (error)
        return refuse(L"permission error src");
    if (targetExists)
        return refuse(L"exist rename file");
    fs::rename(from, to, error);
    if (error)
        return refuse(L"permission error rename file");
    m_reply = GetJsonResult(true, 0);
}

void CTolvTrayWebsocketModule::CheckImageFile(const std::wstring& path)
{
    m_reply = GetJsonResult(IsImageFile(path), 0);
}
