#include "tray/ui/PickerAnswers.h"

#include "common/json/JsonParse.h"
#include "common/json/JsonWriter.h"
#include "common/log/TolvLog.h"
#include "common/util/TextConversion.h"
#include "tray/ui/TrayFileList.h"

#include <sys/stat.h>

namespace {

WValue WideString(const std::wstring& text, WAllocator& allocator)
{
    return WValue(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), allocator);
}

void AddMember(WValue& item, const wchar_t* name, WValue value, WAllocator& allocator)
{
    item.AddMember(WValue(rapidjson::StringRef(name)), value, allocator);
}

std::wstring Patterns(const WValue& extensions)
{
    std::wstring patterns;
    for (const WValue& extension : extensions.GetArray()) {
        if (!patterns.empty())
            patterns += L";";
        patterns += L"*." + JsonValueToWideString(extension, std::wstring());
    }
    return patterns;
}

// basePath, filePath, fileSize, modificationTime; the caller adds the rest.
WValue LocalFileItem(const std::wstring& path, std::uint64_t size, WAllocator& allocator)
{
    WValue item(rapidjson::kObjectType);
    AddMember(item, L"basePath", WideString(FolderOfFile(path), allocator), allocator);
    AddMember(item, L"filePath", WideString(path, allocator), allocator);
    AddMember(item, L"fileSize", WValue(static_cast<std::int64_t>(size)), allocator);
    AddMember(item, L"modificationTime", WValue(FileModificationMilliseconds(WideToUtf8(path))), allocator);
    return item;
}

} // namespace

std::wstring AllowExtensionWildcard(const std::wstring& allowExtension)
{
    if (allowExtension.empty())
        return std::wstring();
    WDocument filters;
    if (!ParseJson(filters, allowExtension))
        return std::wstring();
    if (filters.IsArray())
        return filters.Empty() ? std::wstring() : L"|" + Patterns(filters);
    if (!filters.IsObject())
        return std::wstring();
    std::wstring wildcard;
    for (const auto& member : filters.GetObject()) {
        if (!wildcard.empty())
            wildcard += L"|";
        wildcard += std::wstring(member.name.GetString(), member.name.GetStringLength()) + L"|";
        if (member.value.IsArray())
            wildcard += Patterns(member.value);
    }
    return wildcard;
}

std::wstring OpenFileAnswer(const std::vector<std::wstring>& paths, bool addEmptyFile, bool useSignature,
                            bool websocket)
{
    WDocument answer;
    StartFileListAnswer(answer, websocket);
    WValue& list = FileListOf(answer, websocket);
    WAllocator& allocator = answer.GetAllocator();
    for (const std::wstring& path : paths) {
        struct stat facts {};
        const bool exists = lstat(WideToUtf8(path).c_str(), &facts) == 0;
        std::uint64_t size = 0;
        if (exists && stat(WideToUtf8(path).c_str(), &facts) == 0)
            size = static_cast<std::uint64_t>(facts.st_size);
        if (!addEmptyFile && size == 0)
            continue;
        WValue item = LocalFileItem(path, size, allocator);
        AddMember(item, L"exist", WValue(exists), allocator);
        AddFileDetailsToJson(item, allocator, path, useSignature);
        list.PushBack(item, allocator);
    }
    return WriteJson(answer);
}

std::wstring AddLocalFilesAnswer(const std::wstring& pathsText, bool useSignature, bool websocket)
{
    std::vector<std::wstring> paths;
    WDocument given;
    if (!ParseJson(given, pathsText)) {
        paths.push_back(pathsText);
    } else if (given.IsString()) {
        paths.emplace_back(given.GetString(), given.GetStringLength());
    } else if (given.IsArray()) {
        for (const WValue& element : given.GetArray())
            paths.push_back(JsonValueToWideString(element, std::wstring()));
    } else {
        CTolvLog().Write(LOG_LEVEL_ERROR, std::string("add local files: the paths text names no path"),
                         LOG_FLAG_TIME);
    }

    WDocument answer;
    StartFileListAnswer(answer, websocket);
    WValue& list = FileListOf(answer, websocket);
    WAllocator& allocator = answer.GetAllocator();
    for (const std::wstring& path : paths) {
        struct stat facts {};
        if (path.empty() || stat(WideToUtf8(path).c_str(), &facts) != 0 || !S_ISREG(facts.st_mode))
            continue;
        WValue item = LocalFileItem(path, static_cast<std::uint64_t>(facts.st_size), allocator);
        AddFileDetailsToJson(item, allocator, path, useSignature);
        list.PushBack(item, allocator);
    }
    return WriteJson(answer);
}

std::wstring FolderPickerAnswer(const std::wstring& chosen, const TrayFolderOptions& options)
{
    if (chosen.empty())
        return options.websocket ? L"[]" : L"{\"value\":[]}";
    return GetJsonDirPath(chosen, options);
}

std::wstring DownloadPathAnswer(const std::wstring& folder, bool chosen)
{
    WDocument answer;
    answer.SetObject();
    WAllocator& allocator = answer.GetAllocator();
    AddMember(answer, L"value", WideString(folder, allocator), allocator);
    AddMember(answer, L"result", WValue(chosen), allocator);
    return WriteJson(answer);
}

std::wstring RememberedOpenFolder(const std::wstring& firstPath)
{
    const auto slash = firstPath.rfind(L'/');
    return slash == std::wstring::npos ? std::wstring() : firstPath.substr(0, slash + 1);
}
